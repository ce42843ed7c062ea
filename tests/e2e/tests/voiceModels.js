// The voice models the engine needs, planted as sparse files of their sizes
// in a bridge's local data folder, so that the models read as ready.
import { closeSync, ftruncateSync, mkdirSync, openSync } from "node:fs";
import { dirname, join } from "node:path";

export const VOICE_MODELS = {
  "parakeet-v3/decoder.int8.onnx": 11845275,
  "parakeet-v3/encoder.int8.onnx": 652184281,
  "parakeet-v3/joiner.int8.onnx": 6355277,
  "parakeet-v3/tokens.txt": 93939,
  "silero_vad.onnx": 643854,
  "hablantes/plda_lda.npy": 131200,
  "hablantes/plda_mean1.npy": 2176,
  "hablantes/plda_mean2.npy": 640,
  "hablantes/plda_mu.npy": 1152,
  "hablantes/plda_psi.npy": 1152,
  "hablantes/plda_tr.npy": 131200,
  "hablantes/segmentation-3.0.safetensors": 5897576,
  "hablantes/wespeaker-multimask-tail.safetensors": 26527656,
  "hablantes/wespeaker-voxceleb-resnet34.min_num_samples.txt": 4,
};

export function plantVoiceModels(home) {
  const models = join(home, ".config", "Savrun", "local", "modelos-voz");
  for (const [ruta, bytes] of Object.entries(VOICE_MODELS)) {
    mkdirSync(dirname(join(models, ruta)), { recursive: true });
    const fd = openSync(join(models, ruta), "w");
    ftruncateSync(fd, bytes);
    closeSync(fd);
  }
}
