#!/usr/bin/python3
"""Writes a tiny NeMo-style transducer (random weights) into the folder given:
encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx and tokens.txt, with
the inputs, outputs and metadata the speech runtime's NeMo loader reads. Its
text means nothing; loading and decoding run for real."""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEATURES = 80
ENCODER_DIM = 16
PRED_HIDDEN = 8
PRED_LAYERS = 1
JOINER_DIM = 16
TOKENS = ["▁hola", "▁a", "▁todos", ",", "▁qué", "▁tal", "s"]  # the blank comes last
VOCAB = len(TOKENS)  # without the blank, as NeMo counts
SUBSAMPLING = 8
OPSET = [helper.make_opsetid("", 13)]

rng = np.random.default_rng(7)


def weight(name, *shape, scale=0.5):
    return numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name)


def const(name, values, dtype):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="savrun-tests")
    model.ir_version = 7
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, str(value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(path):
    nodes = [
        # every 8th frame: (B, 80, T) -> (B, 80, T')
        helper.make_node("Slice", ["audio_signal", "starts", "ends", "axes", "steps"], ["picked"]),
        helper.make_node("Transpose", ["picked"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "w"], ["projected"]),
        helper.make_node("Tanh", ["projected"], ["squashed"]),
        helper.make_node("Transpose", ["squashed"], ["outputs"], perm=[0, 2, 1]),
        helper.make_node("Add", ["length", "seven"], ["rounded"]),
        helper.make_node("Div", ["rounded", "eight"], ["encoded_lengths"]),
    ]
    init = [
        const("starts", [0], np.int64), const("ends", [2**62], np.int64), const("axes", [2], np.int64),
        const("steps", [SUBSAMPLING], np.int64), weight("w", FEATURES, ENCODER_DIM, scale=0.2),
        const("seven", [SUBSAMPLING - 1], np.int64), const("eight", [SUBSAMPLING], np.int64),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", FEATURES, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", ENCODER_DIM, "U"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])],
        init)
    save(graph, path, {
        "vocab_size": VOCAB, "subsampling_factor": SUBSAMPLING, "normalize_type": "per_feature",
        "pred_rnn_layers": PRED_LAYERS, "pred_hidden": PRED_HIDDEN, "feat_dim": FEATURES,
        "model_type": "EncDecRNNTBPEModel", "url": "synthetic",
    })


def decoder(path):
    nodes = [
        helper.make_node("Gather", ["embedding", "targets"], ["embedded"]),          # (B, 1, H)
        helper.make_node("Transpose", ["embedded"], ["outputs"], perm=[0, 2, 1]),  # (B, H, 1)
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["states.1"], ["states"]),
        helper.make_node("Identity", ["onnx::Slice_3"], ["cell"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, ["B", 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["B"]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [PRED_LAYERS, "B", PRED_HIDDEN]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [PRED_LAYERS, "B", PRED_HIDDEN])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", PRED_HIDDEN, 1]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["B"]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [PRED_LAYERS, "B", PRED_HIDDEN]),
         helper.make_tensor_value_info("cell", TensorProto.FLOAT, [PRED_LAYERS, "B", PRED_HIDDEN])],
        [weight("embedding", VOCAB + 1, PRED_HIDDEN)])
    save(graph, path)


def joiner(path):
    # After a token the decoder's output leans toward the blank, so that each
    # frame gives at most a token or two.
    out = rng.standard_normal((JOINER_DIM, VOCAB + 1)).astype(np.float32)
    nodes = [
        helper.make_node("Transpose", ["encoder_outputs"], ["enc"], perm=[0, 2, 1]),
        helper.make_node("Transpose", ["decoder_outputs"], ["dec"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["enc", "we"], ["enc_j"]),
        helper.make_node("MatMul", ["dec", "wd"], ["dec_j"]),
        helper.make_node("Add", ["enc_j", "dec_j"], ["sum"]),
        helper.make_node("Tanh", ["sum"], ["hidden"]),
        helper.make_node("MatMul", ["hidden", "wo"], ["scores"]),
        helper.make_node("Add", ["scores", "bias"], ["biased"]),
        helper.make_node("Unsqueeze", ["biased", "one"], ["logits"]),
    ]
    bias = np.zeros(VOCAB + 1, dtype=np.float32)
    bias[VOCAB] = 1.5
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["B", ENCODER_DIM, 1]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["B", PRED_HIDDEN, 1])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["B", 1, 1, VOCAB + 1])],
        [weight("we", ENCODER_DIM, JOINER_DIM), weight("wd", PRED_HIDDEN, JOINER_DIM),
         numpy_helper.from_array(out, "wo"), numpy_helper.from_array(bias, "bias"), const("one", [1], np.int64)])
    save(graph, path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    encoder(os.path.join(folder, "encoder.int8.onnx"))
    decoder(os.path.join(folder, "decoder.int8.onnx"))
    joiner(os.path.join(folder, "joiner.int8.onnx"))
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as out:
        for i, token in enumerate(TOKENS + ["<blk>"]):
            out.write(f"{token} {i}\n")


if __name__ == "__main__":
    main()
