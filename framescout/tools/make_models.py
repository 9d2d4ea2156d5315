#!/usr/bin/python3
"""Builds the tiny deterministic ONNX models of framescout's tests and demo.

Run with Debian's interpreter (it has python3-onnx and python3-numpy):
    /usr/bin/python3 framescout/tools/make_models.py [--out DIR] [--fixtures DIR] [--bench FILE]

Without options it rewrites (inside framescout/) models/ImageDetection.mlmodelc/model.onnx and
models/ImageClassify.mlmodelc/model.onnx and the broken-model fixtures under
tests/pipeline/fixtures/. --bench FILE writes only the yolov5n-sized detector used by the
benchmark. The output is byte-for-byte the same on every run. models/README.md describes what
the tiny models compute.
"""

import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11
SIDE = 640
GRID = 10
CELL = SIDE // GRID
CLASSES = 9
VALUES = 5 + CLASSES
GREEN_STEP = 32.0
CLASSIFY_SIDE = 224
CLASSIFY_FIXED = [0.3, 0.4, 0.5, 0.6, 0.7, 0.8]


def const(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=np.float32), name)


def save(graph, path):
    model = helper.make_model(graph, producer_name="framescout-models",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def image_input(side):
    return helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, side, side])


def detector_graph(output_values=VALUES):
    """One candidate per cell of a 10 x 10 grid over the 640 x 640 input.

    Per cell (mean colour R, G, B in 0..255):
      box        = the cell itself: centre (64 col + 32, 64 row + 32), size 64 x 64
      objectness = R / 255
      class k    = max(0, 1 - |G / 32 - k|) + B / 255 - 1      (k = 0..8)
    """
    nodes, inits = [], []
    nodes.append(helper.make_node("AveragePool", ["image"], ["pooled"],
                                  kernel_shape=[CELL, CELL], strides=[CELL, CELL]))

    # Box and objectness: a 1x1 convolution gives R / 255 in channel 4, the cell geometry is
    # added as a constant of full shape.
    w_box = np.zeros((5, 3, 1, 1), np.float32)
    w_box[4, 0, 0, 0] = 1.0 / 255.0
    geometry = np.zeros((1, 5, GRID, GRID), np.float32)
    for row in range(GRID):
        for col in range(GRID):
            geometry[0, :4, row, col] = [col * CELL + CELL / 2, row * CELL + CELL / 2, CELL, CELL]
    inits += [const("w_box", w_box), const("b_box", np.zeros(5)), const("geometry", geometry)]
    nodes.append(helper.make_node("Conv", ["pooled", "w_box", "b_box"], ["box_lin"],
                                  kernel_shape=[1, 1]))
    nodes.append(helper.make_node("Add", ["box_lin", "geometry"], ["box"]))

    # Class scores: u_k = G / 32 - k and v_k = B / 255 - 1, then max(0, 1 - |u_k|) + v_k.
    w_u = np.zeros((CLASSES, 3, 1, 1), np.float32)
    w_u[:, 1, 0, 0] = 1.0 / GREEN_STEP
    b_u = -np.arange(CLASSES, dtype=np.float32)
    w_v = np.zeros((CLASSES, 3, 1, 1), np.float32)
    w_v[:, 2, 0, 0] = 1.0 / 255.0
    b_v = -np.ones(CLASSES, np.float32)
    w_flip = -np.eye(CLASSES, dtype=np.float32).reshape(CLASSES, CLASSES, 1, 1)
    b_flip = np.ones(CLASSES, np.float32)
    inits += [const("w_u", w_u), const("b_u", b_u), const("w_v", w_v), const("b_v", b_v),
              const("w_flip", w_flip), const("b_flip", b_flip)]
    nodes.append(helper.make_node("Conv", ["pooled", "w_u", "b_u"], ["u"], kernel_shape=[1, 1]))
    nodes.append(helper.make_node("Abs", ["u"], ["u_abs"]))
    nodes.append(helper.make_node("Conv", ["u_abs", "w_flip", "b_flip"], ["hat_lin"],
                                  kernel_shape=[1, 1]))
    nodes.append(helper.make_node("Relu", ["hat_lin"], ["hat"]))
    nodes.append(helper.make_node("Conv", ["pooled", "w_v", "b_v"], ["v"], kernel_shape=[1, 1]))
    nodes.append(helper.make_node("Add", ["hat", "v"], ["scores"]))

    nodes.append(helper.make_node("Concat", ["box", "scores"], ["cells"], axis=1))
    last = "cells"
    if output_values != VALUES:
        # A detector that breaks the output layout: only the first output_values channels.
        w_cut = np.eye(output_values, VALUES, dtype=np.float32).reshape(output_values, VALUES, 1, 1)
        inits += [const("w_cut", w_cut), const("b_cut", np.zeros(output_values))]
        nodes.append(helper.make_node("Conv", ["cells", "w_cut", "b_cut"], ["cut"],
                                      kernel_shape=[1, 1]))
        last = "cut"
    inits.append(numpy_helper.from_array(
        np.array([1, output_values, GRID * GRID], np.int64), "flat_shape"))
    nodes.append(helper.make_node("Reshape", [last, "flat_shape"], ["flat"]))
    nodes.append(helper.make_node("Transpose", ["flat"], ["var_904"], perm=[0, 2, 1]))
    out = helper.make_tensor_value_info("var_904", TensorProto.FLOAT,
                                        [1, GRID * GRID, output_values])
    return helper.make_graph(nodes, "ImageDetection", [image_input(SIDE)], [out], inits)


def classifier_graph():
    """Nine values: mean R / 255, mean G / 255, mean B / 255, then 0.3, 0.4, ... 0.8."""
    w = np.zeros((9, 3), np.float32)
    w[0, 0] = w[1, 1] = w[2, 2] = 1.0 / 255.0
    b = np.array([0, 0, 0] + CLASSIFY_FIXED, np.float32)
    nodes = [
        helper.make_node("GlobalAveragePool", ["image"], ["pooled"]),
        helper.make_node("Flatten", ["pooled"], ["means"], axis=1),
        helper.make_node("Gemm", ["means", "w", "b"], ["var_379"], transB=1),
    ]
    out = helper.make_tensor_value_info("var_379", TensorProto.FLOAT, [1, 9])
    return helper.make_graph(nodes, "ImageClassify", [image_input(CLASSIFY_SIDE)], [out],
                             [const("w", w), const("b", b)])


def wrong_input_graph():
    """A detector built for 320 x 320 input: its fixed reshape fails on a 640 x 640 image."""
    inits = [numpy_helper.from_array(np.array([1, 3 * 320 * 320, 1], np.int64), "shape")]
    nodes = [helper.make_node("Reshape", ["image", "shape"], ["var_904"])]
    out = helper.make_tensor_value_info("var_904", TensorProto.FLOAT, [1, 3 * 320 * 320, 1])
    return helper.make_graph(nodes, "WrongInput", [image_input(320)], [out], inits)


def silu(nodes, name):
    nodes.append(helper.make_node("Sigmoid", [name], [name + "_sig"]))
    nodes.append(helper.make_node("Mul", [name, name + "_sig"], [name + "_silu"]))
    return name + "_silu"


def bench_detector_graph():
    """About the size of a YOLOv5n at 640 x 640 (1.9 M weights, 4.5 GFLOPs), random weights:
    a strided convolution backbone with heads at strides 8, 16 and 32 giving [1, 25200, 14]."""
    rng = np.random.default_rng(5)
    nodes, inits = [], []
    state = {"n": 0}

    def conv(x, cin, cout, k, s, input_scale=1.0):
        state["n"] += 1
        name = "c%d" % state["n"]
        fan_in = cin * k * k
        w = rng.standard_normal((cout, cin, k, k)).astype(np.float32) * np.sqrt(1.0 / fan_in)
        w *= np.float32(input_scale)
        inits.extend([const(name + "_w", w), const(name + "_b", np.zeros(cout))])
        nodes.append(helper.make_node("Conv", [x, name + "_w", name + "_b"], [name],
                                      kernel_shape=[k, k], strides=[s, s],
                                      pads=[(k - 1) // 2 if s == 1 else k // 2 - (k % 2 == 0)] * 4))
        return silu(nodes, name)

    # The first convolution also takes the input from 0..255 to 0..1.
    x = conv("image", 3, 16, 6, 2, input_scale=1.0 / 255.0)
    x = conv(x, 16, 32, 3, 2)
    x = conv(conv(x, 32, 32, 3, 1), 32, 32, 3, 1)
    p3 = conv(conv(conv(x, 32, 64, 3, 2), 64, 64, 3, 1), 64, 64, 3, 1)
    p4 = conv(conv(conv(p3, 64, 128, 3, 2), 128, 128, 3, 1), 128, 128, 3, 1)
    p5 = conv(conv(conv(p4, 128, 256, 3, 2), 256, 256, 3, 1), 256, 256, 3, 1)

    heads = []
    for i, (feature, channels, side) in enumerate([(p3, 64, 80), (p4, 128, 40), (p5, 256, 20)]):
        w = rng.standard_normal((3 * VALUES, channels, 1, 1)).astype(np.float32) * 0.05
        inits += [const("h%d_w" % i, w), const("h%d_b" % i, np.zeros(3 * VALUES))]
        inits.append(numpy_helper.from_array(
            np.array([1, 3 * VALUES, side * side], np.int64), "h%d_s1" % i))
        inits.append(numpy_helper.from_array(
            np.array([1, 3 * side * side, VALUES], np.int64), "h%d_s2" % i))
        nodes += [
            helper.make_node("Conv", [feature, "h%d_w" % i, "h%d_b" % i], ["h%d" % i],
                             kernel_shape=[1, 1]),
            helper.make_node("Sigmoid", ["h%d" % i], ["h%d_sig" % i]),
            helper.make_node("Reshape", ["h%d_sig" % i, "h%d_s1" % i], ["h%d_flat" % i]),
            helper.make_node("Transpose", ["h%d_flat" % i], ["h%d_t" % i], perm=[0, 2, 1]),
            helper.make_node("Reshape", ["h%d_t" % i, "h%d_s2" % i], ["h%d_out" % i]),
        ]
        heads.append("h%d_out" % i)
    nodes.append(helper.make_node("Concat", heads, ["var_904"], axis=1))
    out = helper.make_tensor_value_info("var_904", TensorProto.FLOAT, [1, 25200, VALUES])
    return helper.make_graph(nodes, "BenchDetection", [image_input(SIDE)], [out], inits)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=os.path.join(root, "models"))
    parser.add_argument("--fixtures", default=os.path.join(root, "tests", "pipeline", "fixtures"))
    parser.add_argument("--bench", help="write only the benchmark detector to this file")
    args = parser.parse_args()

    if args.bench:
        save(bench_detector_graph(), args.bench)
        return
    save(detector_graph(), os.path.join(args.out, "ImageDetection.mlmodelc", "model.onnx"))
    save(classifier_graph(), os.path.join(args.out, "ImageClassify.mlmodelc", "model.onnx"))
    save(detector_graph(output_values=4),
         os.path.join(args.fixtures, "ShortRowDetection.mlmodelc", "model.onnx"))
    save(wrong_input_graph(), os.path.join(args.fixtures, "WrongInputDetection.mlmodelc",
                                           "model.onnx"))
    broken = os.path.join(args.fixtures, "BrokenDetection.mlmodelc", "model.onnx")
    os.makedirs(os.path.dirname(broken), exist_ok=True)
    with open(broken, "wb") as f:
        f.write(b"this folder holds no loadable network\n")


if __name__ == "__main__":
    main()
