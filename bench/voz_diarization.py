#!/usr/bin/python3
"""Full-size reference of the speaker-separation engine (bench/voz_diarization.sh).

Usage: voz_diarization.py MODELS_FOLDER AUDIO.wav OUT_FOLDER [pass]

Writes random weights of the published shapes under MODELS_FOLDER with the
catalogue's file names, laid out as the published files are (so each file
has the catalogue's size), the outputs of both networks on the audio's first
window into OUT_FOLDER/reference.safetensors, and the audio's length, its
windows and the files' sizes into OUT_FOLDER/reference.json. With "pass" it
writes nothing and prints the PyTorch reference's cost of one full pass
(segmentation of every 10-s window every second, one embedding per active
speaker of each window as the published pipeline computes them, PLDA,
clustering and VBx) as one JSON line, with the same weights (same seeds).
"""
import json
import math
import os
import resource
import sys
import time
import wave

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "voz", "engine", "diarization"))
import make_diarization_fixtures as ref  # noqa: E402


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main(models, audio_path, out, mode="prepare"):
    torch.set_num_threads(int(os.environ.get("THREADS", "2")))
    torch.manual_seed(7)
    rng = np.random.default_rng(7)
    os.makedirs(out, exist_ok=True)
    seg = ref.Segmentation().eval()
    emb = ref.ResNet34()
    arrays = ref.random_plda(rng, 256, 128)
    arrays["lda"] = arrays["lda"] / 16
    if mode != "pass":
        ref.write_models(models, seg, emb, arrays)
    plda = ref.plda_setup(**arrays)

    with wave.open(audio_path) as w:
        samples = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float32) / 32768
    audio = torch.from_numpy(samples)
    window, step = 160000, 16000
    min_frames = math.ceil(589 * 400 / window)
    chunks = max(0, (len(samples) - window) // step + 1)
    chunks += 1 if len(samples) < window or (len(samples) - window) % step else 0
    powerset = torch.tensor([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [1, 0, 1], [0, 1, 1]],
                            dtype=torch.float32)

    wall, cpu = time.perf_counter(), cpu_seconds()
    embeddings, active, first = [], [], {}
    with torch.inference_mode():
        for c in range(chunks if mode == "pass" else 1):
            piece = torch.zeros(window)
            part = audio[c * step:c * step + window]
            piece[:len(part)] = part
            log_probs = seg(piece.view(1, 1, -1))[0]
            masks = powerset[log_probs.argmax(dim=1)].T  # speakers × frames
            clean = masks * (masks.sum(dim=0, keepdim=True) < 2)
            _, features = ref.features(piece)
            batch = features.unsqueeze(0).repeat(3, 1, 1)  # one waveform per speaker, as published
            trunk = emb.trunk(batch)
            used = torch.stack([clean[s] if clean[s].sum() > min_frames else masks[s] for s in range(3)])
            vectors = torch.stack([emb.embed(trunk[s:s + 1], used[s:s + 1])[0] for s in range(3)])
            embeddings.append(vectors.numpy())
            active.append((masks.sum(dim=1) > 0).numpy())
            if c == 0:
                first = {"input": piece, "log_probs": log_probs, "trunk": trunk[0].reshape(trunk.shape[1], -1),
                         "weights": used, "embeddings": vectors}
    if mode == "pass":
        embeddings = np.concatenate(embeddings).astype(np.float64)
        active = np.concatenate(active)
        clusters, _, _, _ = ref.cluster(embeddings, active, plda, threshold=0.6)
        wall, cpu = time.perf_counter() - wall, cpu_seconds() - cpu
        print(json.dumps({"wall_s": wall, "cpu_s": cpu, "speakers": int(clusters.max() + 1)}))
        return
    sizes = {name: os.path.getsize(f"{models}/{name}") for name in sorted(os.listdir(models))}
    ref.write_safetensors(f"{out}/reference.safetensors", first)
    with open(f"{out}/reference.json", "w") as f:
        json.dump({"seconds": len(samples) / 16000, "chunks": chunks, "threads": torch.get_num_threads(),
                   "sizes": sizes}, f)


if __name__ == "__main__":
    main(*sys.argv[1:5])
