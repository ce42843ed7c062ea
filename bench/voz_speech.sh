# Sourced by the voice benches: what they make alike.
# voz_models FOLDER: the tests' synthetic transducer and the Silero model.
voz_models() {
    /usr/bin/python3 "$ROOT/tests/voz/engine/make_transducer.py" "$1/parakeet-v3"
    cp "$ROOT/third_party/sherpa-onnx/node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx" "$1/silero_vad.onnx"
}
# voz_sentences WORK: four espeak-ng sentences made in WORK, their files
# left in VOZ_SENTENCES in order, for sox to join.
voz_sentences() {
    VOZ_SENTENCES=()
    for sentence in "Buenos días a todos, empecemos la junta" "Hoy revisamos el avance del proyecto" \
                    "La entrega se mueve al viernes por la tarde" "Quedan pendientes las pruebas del cliente"; do
        espeak-ng -v es -w "$1/p${#VOZ_SENTENCES[@]}.wav" "$sentence"
        VOZ_SENTENCES+=("$1/p${#VOZ_SENTENCES[@]}.wav")
    done
}
