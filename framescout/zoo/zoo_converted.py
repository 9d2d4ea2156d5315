"""Graphs shaped the way TensorFlow, Keras and TF.js converters write them, built with
onnx.helper and random weights: explicit Pad before convolutions (TensorFlow's asymmetric
"SAME"), BatchNormalization left unfused, NHWC transposes around the network, Identity nodes
on initializers, anchor grids concatenated from constant tensors.

Those converters give an NHWC input; the module takes [1, 3, H, W]. The zoo adapts it inside
the model: the graph opens with the Transpose to NHWC the export would have received, so the
converter's own NHWC-to-NCHW transpose follows it as in the original file.
"""

import numpy as np
from onnx import TensorProto, helper, numpy_helper


class Graph:
    def __init__(self, seed):
        self.nodes, self.inits = [], []
        self.rng = np.random.default_rng(seed)
        self.count = 0

    def name(self, stem):
        self.count += 1
        return "%s_%d" % (stem, self.count)

    def const(self, array, dtype=np.float32, identity=False):
        """An initializer; with identity, read through an Identity node as tf2onnx leaves."""
        name = self.name("const")
        self.inits.append(numpy_helper.from_array(np.asarray(array, dtype=dtype), name))
        if not identity:
            return name
        return self.op("Identity", [name])

    def op(self, kind, inputs, **attrs):
        out = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [out], name=out, **attrs))
        return out

    def conv_bn(self, x, cin, cout, k, stride, groups=1, relu6=True):
        """TensorFlow "SAME" convolution: explicit Pad (extra pixel on the bottom and right when
        strided), Conv without padding, BatchNormalization unfused, ReLU6 as Clip."""
        total = k - stride if k > stride else 0
        if total:
            lo, hi = total // 2, total - total // 2
            pads = self.const([0, 0, lo, lo, 0, 0, hi, hi], np.int64)
            x = self.op("Pad", [x, pads], mode="constant")
        w = self.const(self.rng.normal(0, (2.0 / (k * k * cin / groups)) ** 0.5,
                                       (cout, cin // groups, k, k)), identity=True)
        x = self.op("Conv", [x, w], kernel_shape=[k, k], strides=[stride, stride], group=groups)
        bn = [self.const(self.rng.uniform(0.5, 1.5, cout), identity=True),
              self.const(self.rng.normal(0, 0.1, cout), identity=True),
              self.const(self.rng.normal(0, 0.1, cout)),
              self.const(self.rng.uniform(0.5, 1.5, cout))]
        x = self.op("BatchNormalization", [x] + bn, epsilon=1e-3)
        if relu6:
            x = self.op("Clip", [x, self.const(0.0), self.const(6.0)])
        return x

    def save_model(self, inputs, outputs, opset):
        graph = helper.make_graph(self.nodes, "converted", inputs, outputs, self.inits)
        model = helper.make_model(graph, producer_name="tf2onnx-style",
                                  opset_imports=[helper.make_opsetid("", opset)])
        model.ir_version = 7
        return model


def nhwc_entry(g):
    """image [1,3,H,W] -> the NHWC tensor a converter's input would be -> its NCHW transpose."""
    nhwc = g.op("Transpose", ["image"], perm=[0, 2, 3, 1])
    return nhwc


def keras_classifier(opset, full):
    """A MobileNetV2-class Keras classifier: inverted residual blocks, Keras' scaling to -1..1
    in NHWC, global average pooling as ReduceMean, Dense as MatMul + Add, softmax."""
    side = 224 if full else 96
    alpha = 1.0 if full else 0.35
    classes = 1000 if full else 10
    g = Graph(23)
    x = nhwc_entry(g)
    x = g.op("Mul", [x, g.const(1.0 / 127.5)])
    x = g.op("Sub", [x, g.const(1.0)])
    x = g.op("Transpose", [x], perm=[0, 3, 1, 2])

    def ch(c):
        return max(8, int(c * alpha + 4) // 8 * 8)

    c = ch(32)
    x = g.conv_bn(x, 3, c, 3, 2)
    blocks = [(1, 16, 1, 1), (6, 24, 2, 2), (6, 32, 3, 2), (6, 64, 4, 2), (6, 96, 3, 1),
              (6, 160, 3, 2), (6, 320, 1, 1)]
    if not full:
        blocks = [(t, o, 1, s) for t, o, n, s in blocks]
    for t, out, n, s in blocks:
        for i in range(n):
            stride = s if i == 0 else 1
            y = x
            h = c * t
            if t != 1:
                y = g.conv_bn(y, c, h, 1, 1)
            y = g.conv_bn(y, h, h, 3, stride, groups=h)
            y = g.conv_bn(y, h, ch(out), 1, 1, relu6=False)
            if stride == 1 and c == ch(out):
                y = g.op("Add", [x, y])
            x, c = y, ch(out)
    last = 1280 if full else 128
    x = g.conv_bn(x, c, last, 1, 1)
    # Keras' GlobalAveragePooling2D runs on NHWC: back to NHWC, mean over H and W.
    x = g.op("Transpose", [x], perm=[0, 2, 3, 1])
    x = g.op("ReduceMean", [x], axes=[1, 2], keepdims=0)
    w = g.const(g.rng.normal(0, 0.05, (last, classes)), identity=True)
    x = g.op("MatMul", [x, w])
    x = g.op("Add", [x, g.const(g.rng.normal(0, 0.1, classes))])
    x = g.op("Softmax", [x], axis=-1)
    g.nodes.append(helper.make_node("Identity", [x], ["var_379"]))
    inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, side, side])]
    outputs = [helper.make_tensor_value_info("var_379", TensorProto.FLOAT, [1, classes])]
    return g.save_model(inputs, outputs, opset), side


def tfjs_face_detector(opset, full):
    """A BlazeFace-class detector converted from TF.js, already in the module's row layout:
    two head scales (strides 16 and 32, two anchors a cell), head outputs transposed to NHWC
    and reshaped to rows, anchor centres concatenated from constant tensors, boxes decoded
    against them; rows centre x, centre y, width, height, objectness, face score."""
    side = 640
    width = 1.0 if full else 0.5
    g = Graph(29)
    x = nhwc_entry(g)
    x = g.op("Div", [x, g.const(255.0)])
    x = g.op("Transpose", [x], perm=[0, 3, 1, 2])
    chans = [int(c * width) for c in (24, 32, 48, 64, 96)]
    c = 3
    taps = []
    for i, out in enumerate(chans):
        x = g.conv_bn(x, c, out, 3, 2)
        x = g.conv_bn(x, out, out, 3, 1, groups=out)
        x = g.conv_bn(x, out, out, 1, 1)
        c = out
        if i >= 3:
            taps.append((x, c, 2 ** (i + 1)))
    anchors_per_cell = 2
    regs, scores, grids = [], [], []
    for feat, cf, stride in taps:
        n = side // stride
        wr = g.const(g.rng.normal(0, 0.1, (anchors_per_cell * 4, cf, 1, 1)), identity=True)
        r = g.op("Conv", [feat, wr, g.const(g.rng.normal(0, 0.1, anchors_per_cell * 4))])
        r = g.op("Transpose", [r], perm=[0, 2, 3, 1])
        regs.append(g.op("Reshape", [r, g.const([1, -1, 4], np.int64)]))
        ws = g.const(g.rng.normal(0, 0.3, (anchors_per_cell, cf, 1, 1)), identity=True)
        s = g.op("Conv", [feat, ws, g.const(g.rng.normal(0, 0.5, anchors_per_cell))])
        s = g.op("Transpose", [s], perm=[0, 2, 3, 1])
        scores.append(g.op("Reshape", [s, g.const([1, -1, 1], np.int64)]))
        centres = np.zeros((1, n * n * anchors_per_cell, 2), np.float32)
        k = 0
        for y in range(n):
            for xx in range(n):
                for _ in range(anchors_per_cell):
                    centres[0, k] = [(xx + 0.5) * stride, (y + 0.5) * stride]
                    k += 1
        grids.append(g.const(centres))
    anchors = g.op("Concat", grids, axis=1)
    reg = g.op("Concat", regs, axis=1)
    score = g.op("Sigmoid", [g.op("Concat", scores, axis=1)])
    starts = {n: g.const(v, np.int64) for n, v in (("0", [0]), ("2", [2]), ("4", [4]))}
    axis = g.const([2], np.int64)
    offset = g.op("Slice", [reg, starts["0"], starts["2"], axis])
    size = g.op("Slice", [reg, starts["2"], starts["4"], axis])
    centre = g.op("Add", [anchors, g.op("Mul", [offset, g.const(16.0)])])
    wh = g.op("Mul", [g.op("Exp", [size]), g.const(48.0)])
    g.nodes.append(helper.make_node("Concat", [centre, wh, score, score], ["var_904"], axis=2))
    rows = sum((side // s) ** 2 * anchors_per_cell for _, _, s in taps)
    inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, side, side])]
    outputs = [helper.make_tensor_value_info("var_904", TensorProto.FLOAT, [1, rows, 6])]
    return g.save_model(inputs, outputs, opset), side


BUILDERS = {"keras_mobilenet_v2": ("classifier", keras_classifier),
            "tfjs_face_detector": ("detector", tfjs_face_detector)}
