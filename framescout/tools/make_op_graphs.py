#!/usr/bin/python3
"""Builds one small ONNX graph per operator (and fused pattern) that framescout's oneDNN
runtime compiles, for comparing its outputs with the OpenCV runtime's, plus the
MobileNet-style classifier of the benchmark.

    /usr/bin/python3 make_op_graphs.py OUT_DIR          # the operator graphs, OUT_DIR/<name>.onnx
    /usr/bin/python3 make_op_graphs.py --mobilenet FILE  # the depthwise-separable classifier
    /usr/bin/python3 make_op_graphs.py --fallback FILE   # an image model only OpenCV runs
    /usr/bin/python3 make_op_graphs.py --converted FILE  # the classifier as converters leave it
    /usr/bin/python3 make_op_graphs.py --reference-kernel FILE  # one step oneDNN serves only
                                                                 # with its reference kernel

Every graph has one input "image" [1, C, H, W] and one output "out". Graphs whose name starts
with "unsupported_" hold an operator outside the compiled set. A graph OpenCV cannot be the
reference for comes with OUT_DIR/<name>.expected: its input and its output as evaluated by
onnx_numpy_reference.py (int64 input count, int64 output count, then float32 input values and
float32 output values). Byte-for-byte the same on every run.
"""

import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import onnx_numpy_reference


class G:
    def __init__(self, shape, seed, opset=11):
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits, self.shape, self.opset, self.n = [], [], shape, opset, 0
        self.out_shape = None  # for outputs whose shape ONNX cannot infer
        self.numpy_reference = False  # checked against onnx_numpy_reference, not OpenCV

    def name(self, base):
        self.n += 1
        return "%s%d" % (base, self.n)

    def const(self, array, dtype=np.float32):
        name = self.name("k")
        self.inits.append(numpy_helper.from_array(np.asarray(array, dtype=dtype), name))
        return name

    def rand(self, *shape, scale=0.5, positive=False):
        values = self.rng.standard_normal(shape).astype(np.float32) * scale
        return self.const(np.abs(values) if positive else values)

    def op(self, op_type, inputs, outputs=1, **attrs):
        outs = [self.name(op_type.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, inputs, outs, **attrs))
        return outs[0] if outputs == 1 else outs

    def conv(self, x, cin, cout, k, group=1, bias=True, positive=False, **attrs):
        w = self.rand(cout, cin // group, k, k, scale=1.0 / np.sqrt(cin // group * k * k),
                      positive=positive)
        inputs = [x, w] + ([self.rand(cout, scale=0.1, positive=positive)] if bias else [])
        return self.op("Conv", inputs, kernel_shape=[k, k], group=group, **attrs)

    def constant_node(self, array, dtype=np.float32):
        name = self.name("constant")
        value = numpy_helper.from_array(np.asarray(array, dtype=dtype), name + "_value")
        self.nodes.append(helper.make_node("Constant", [], [name], value=value))
        return name

    def model(self, name, output):
        graph = helper.make_graph(
            self.nodes, name,
            [helper.make_tensor_value_info("image", TensorProto.FLOAT, self.shape)], [output],
            self.inits)
        return helper.make_model(graph, producer_name="framescout-models",
                                 opset_imports=[helper.make_opsetid("", self.opset)])

    def save(self, path):
        self.nodes[-1].output[0] = "out"
        name = os.path.basename(path)[:-5]
        # The output's shape as ONNX infers it: "out" as an inner value of a probe graph.
        probe = self.model(name, helper.make_tensor_value_info("probe", TensorProto.FLOAT, None))
        probe.graph.node.append(helper.make_node("Identity", ["out"], ["probe"]))
        inferred = onnx.shape_inference.infer_shapes(probe)
        outputs = [v for v in inferred.graph.value_info if v.name == "out"]
        if self.out_shape is not None:
            output = helper.make_tensor_value_info("out", TensorProto.FLOAT, self.out_shape)
        else:
            assert outputs, "no shape inferred for " + name
            output = outputs[0]
        model = self.model(name, output)
        model.ir_version = 7
        onnx.checker.check_model(model)
        with open(path, "wb") as f:
            f.write(model.SerializeToString())
        if self.numpy_reference:
            self.save_expected(model, path[:-5] + ".expected")

    def save_expected(self, model, path):
        image = self.rng.uniform(-2.0, 2.0, self.shape).astype(np.float32)
        out = onnx_numpy_reference.run(model, image)
        with open(path, "wb") as f:
            f.write(np.array([image.size, out.size], np.int64).tobytes())
            f.write(image.tobytes())
            f.write(out.astype(np.float32).tobytes())


def conv_graphs():
    def basic(g):
        return g.conv("image", 4, 8, 3, pads=[1, 1, 1, 1])

    def strided_dilated(g):
        return g.conv("image", 4, 6, 3, strides=[2, 2], dilations=[2, 2], pads=[2, 1, 2, 1])

    def grouped(g):
        return g.conv("image", 4, 8, 3, group=2, pads=[1, 1, 1, 1], bias=False)

    def depthwise(g):
        return g.conv("image", 4, 4, 3, group=4, strides=[2, 2], pads=[1, 1, 1, 1])

    def same_upper(g):
        return g.conv("image", 4, 5, 4, strides=[2, 2], auto_pad="SAME_UPPER")

    return {"conv_basic": basic, "conv_strided_dilated": strided_dilated,
            "conv_grouped": grouped, "conv_depthwise": depthwise, "conv_same_upper": same_upper}


def activation(g, kind, x):
    if kind == "relu":
        return g.op("Relu", [x])
    if kind == "leakyrelu":
        return g.op("LeakyRelu", [x], alpha=0.1)
    if kind == "clip":
        g.opset = 10  # the attribute form, the one OpenCV reads
        return g.op("Clip", [x], min=-0.5, max=0.75)
    if kind == "sigmoid":
        return g.op("Sigmoid", [x])
    if kind == "silu":
        return g.op("Mul", [x, g.op("Sigmoid", [x])])
    if kind == "hardswish":
        g.opset = 14  # HardSwish came with opset 14
        return g.op("HardSwish", [x])
    if kind == "abs":
        return g.op("Abs", [x])
    if kind in ("tanh", "exp"):
        return g.op(kind.capitalize(), [x])
    if kind == "elu":
        return g.op("Elu", [x], alpha=0.7)
    if kind == "sqrt":
        return g.op("Sqrt", [x])
    if kind == "hardsigmoid":
        return g.op("HardSigmoid", [x], alpha=0.3, beta=0.4)
    if kind == "neg":
        return g.op("Neg", [x])
    if kind == "reciprocal":
        return g.op("Reciprocal", [x])
    if kind == "pow":
        # An odd whole exponent over negative values as well as positive ones.
        return g.op("Pow", [x, g.const(3.0)])
    if kind == "gelu":
        return gelu(g, x)
    if kind == "prelu":  # one slope for all: a leaky ReLU
        return g.op("PRelu", [x, g.const([0.2])])
    raise ValueError(kind)


def gelu(g, x, half_first=False, divisor=np.sqrt(2.0)):
    """x * 0.5 * (1 + Erf(x / sqrt 2)) as PyTorch exports it, or with x * 0.5 first."""
    one_plus = g.op("Add", [g.op("Erf", [g.op("Div", [x, g.const(divisor)])]), g.const(1.0)])
    if half_first:
        return g.op("Mul", [g.op("Mul", [x, g.const(0.5)]), one_plus])
    return g.op("Mul", [g.op("Mul", [x, one_plus]), g.const(0.5)])


# One graph of each alone (eltwise_<kind>) and one fused into a convolution (conv_fused_<kind>).
ACTIVATIONS = ["relu", "leakyrelu", "clip", "sigmoid", "silu", "hardswish", "abs", "tanh", "exp",
               "elu", "sqrt", "hardsigmoid", "neg", "reciprocal", "pow", "gelu", "prelu"]
# Activations defined for non-negative values only, or that magnify a rounding difference near
# zero (1 / x): they read magnitudes, and the convolution before them has non-negative weights
# and bias.
NON_NEGATIVE = ["sqrt", "reciprocal"]


def activation_graphs(kind):
    positive = kind in NON_NEGATIVE

    def source(g):
        return g.op("Abs", ["image"]) if positive else "image"

    def alone(g):
        return activation(g, kind, source(g))

    def fused(g):
        return activation(g, kind, g.conv(source(g), 4, 8, 3, pads=[1, 1, 1, 1],
                                          positive=positive))
    return {"eltwise_" + kind: alone, "conv_fused_" + kind: fused}


def graphs():
    table = {}
    for name, body in conv_graphs().items():
        table[name] = (lambda body: lambda g: body(g))(body)
    for kind in ACTIVATIONS:
        table.update(activation_graphs(kind))

    table["maxpool"] = lambda g: g.op("MaxPool", ["image"], kernel_shape=[3, 3],
                                      strides=[2, 2], pads=[1, 1, 1, 1])
    table["maxpool_ceil"] = lambda g: g.op("MaxPool", ["image"], kernel_shape=[2, 2],
                                           strides=[2, 2], ceil_mode=1)
    table["avgpool_exclude_pad"] = lambda g: g.op("AveragePool", ["image"], kernel_shape=[3, 3],
                                                  strides=[2, 2], pads=[1, 1, 1, 1])
    table["avgpool_include_pad"] = lambda g: g.op("AveragePool", ["image"], kernel_shape=[3, 3],
                                                  strides=[1, 1], pads=[1, 1, 1, 1],
                                                  count_include_pad=1)
    table["global_avgpool"] = lambda g: g.op("GlobalAveragePool", ["image"])
    table["global_maxpool"] = lambda g: g.op("GlobalMaxPool", ["image"])

    table["concat_channels"] = lambda g: g.op("Concat", [
        g.conv("image", 4, 3, 1), g.op("Relu", [g.conv("image", 4, 5, 3, pads=[1, 1, 1, 1])]),
        "image"], axis=1)

    def heads_concatenated(g):
        # Detector heads: each a 1 x 1 convolution whose [1, 6, H, W] output is reshaped and
        # transposed to rows of 2, the rows of all heads concatenated.
        heads = []
        for stride, side in [(1, 12), (2, 6)]:
            h = g.op("Sigmoid", [g.conv("image", 4, 6, 1, strides=[stride, stride])])
            h = g.op("Transpose", [g.op("Reshape", [h, g.const([1, 6, side * side], np.int64)])],
                     perm=[0, 2, 1])
            heads.append(g.op("Reshape", [h, g.const([1, 3 * side * side, 2], np.int64)]))
        return g.op("Concat", heads, axis=1)
    table["concat_heads_in_place"] = heads_concatenated

    # Along the innermost axis: each part reordered into its place, from the layout its
    # producer wrote (a convolution's, an activation's) and of a width that is no vector's.
    table["concat_innermost"] = lambda g: g.op("Concat", [
        g.conv("image", 4, 4, 3, pads=[1, 1, 1, 1]), g.op("Relu", ["image"]),
        g.op("Slice", ["image", g.const([3], np.int64), g.const([12], np.int64),
                       g.const([3], np.int64)])], axis=3)

    def concat_part_made_first(g):
        # The second part is computed before the first, with larger values made and dropped
        # in between: the output's memory must be held from the earliest part on.
        def rows(x):
            return g.op("Reshape", [x, g.const([1, 2, 144], np.int64)])
        early = rows(g.conv("image", 4, 2, 1))
        wide = g.op("Relu", [g.conv("image", 4, 16, 3, pads=[1, 1, 1, 1])])
        wider = g.op("Relu", [g.conv(wide, 16, 16, 3, pads=[1, 1, 1, 1])])
        late = rows(g.conv(wider, 16, 2, 1))
        return g.op("Concat", [late, early], axis=1)
    table["concat_part_made_first"] = concat_part_made_first

    def concat_part_read_later(g):
        # A part of one concatenation read again after it, and that concatenation itself a
        # part of the next.
        a = g.op("Relu", [g.conv("image", 4, 4, 3, pads=[1, 1, 1, 1])])

        def flat(x):
            return g.op("Reshape", [x, g.const([1, 576], np.int64)])
        first = g.op("Concat", [flat(a), flat(g.conv("image", 4, 4, 1))], axis=1)
        return g.op("Concat", [first, g.op("Mul", [flat(a), g.const(2.0)])], axis=1)
    table["concat_in_place_part_read_later"] = concat_part_read_later

    def dense_block_concats(g):
        # DenseNet's growing joins: each layer's features concatenated to all before them, the
        # parts read again by the next join. On AVX2 and SSE4.1 the parts are whole blocks of
        # eight channels but the last one, which is four.
        first = g.op("Relu", [g.conv("image", 4, 16, 3, pads=[1, 1, 1, 1])])
        second = g.conv(first, 16, 8, 3, pads=[1, 1, 1, 1])
        joined = g.op("Concat", [first, second], axis=1)
        third = g.conv(g.op("Relu", [joined]), 24, 8, 1)
        grown = g.op("Concat", [first, second, third], axis=1)
        last = g.op("Concat", [grown, g.conv(grown, 32, 4, 1)], axis=1)
        return g.conv(last, 36, 8, 1)
    table["dense_block_concats"] = dense_block_concats

    def winograd_residual(g):
        # ResNet's basic block, wide enough for Winograd's kernels where the CPU has them: a
        # plain 3 x 3 layer, one with the shortcut added before its ReLU, and
        # one of 40 channels, not a whole number of 16-channel blocks.
        first = g.op("Relu", [g.conv("image", 4, 32, 3, pads=[1, 1, 1, 1])])
        second = g.conv(first, 32, 32, 3, pads=[1, 1, 1, 1])
        joined = g.op("Relu", [g.op("Add", [second, first])])
        last = g.conv(joined, 32, 40, 3, pads=[1, 1, 1, 1])
        # Pooled: the graph's output itself is written channels-last, which Winograd's
        # kernels do not write.
        return g.op("MaxPool", [last], kernel_shape=[2, 2], strides=[2, 2])
    table["conv3x3_winograd_residual"] = winograd_residual

    def winograd_swish(g):
        # YOLO's 3 x 3 layers: the swish, which Winograd's kernels cannot apply as they write,
        # runs after them in place.
        x = g.conv("image", 4, 32, 3, pads=[1, 1, 1, 1])
        x = g.conv(g.op("Mul", [x, g.op("Sigmoid", [x])]), 32, 32, 3, pads=[1, 1, 1, 1])
        x = g.op("Mul", [x, g.op("Sigmoid", [x])])
        return g.op("MaxPool", [x], kernel_shape=[2, 2], strides=[2, 2])
    table["conv3x3_winograd_swish"] = winograd_swish

    def wide_first_layer(g):
        # A first layer wider than one channel block, then depthwise and pointwise layers: the
        # MobileNet stem, whose channel blocks carry through the separable layers until a
        # pointwise layer wider than its 3 x 3 image leaves them.
        x = g.op("Relu", [g.conv("image", 4, 32, 3, strides=[2, 2], pads=[1, 1, 1, 1])])
        x = g.op("Relu", [g.conv(x, 32, 32, 3, group=32, pads=[1, 1, 1, 1])])
        x = g.op("Relu", [g.conv(x, 32, 32, 1)])
        x = g.op("Relu", [g.conv(x, 32, 32, 3, group=32, strides=[2, 2], pads=[1, 1, 1, 1])])
        x = g.op("Relu", [g.conv(x, 32, 48, 1)])
        return g.conv(x, 48, 48, 3, group=48, pads=[1, 1, 1, 1])
    table["conv_wide_first_layer_depthwise"] = wide_first_layer

    def gemm_over_blocks(g):
        # The classifier's tail over channel blocks: pooled to 1 x 1, the blocks lie as dense
        # channels and the Gemm reads them in place.
        x = g.op("Relu", [g.conv("image", 4, 32, 3, strides=[2, 2], pads=[1, 1, 1, 1])])
        x = g.op("Relu", [g.conv(x, 32, 32, 3, group=32, pads=[1, 1, 1, 1])])
        x = g.op("Flatten", [g.op("GlobalAveragePool", [x])])
        return g.op("Gemm", [x, g.rand(7, 32), g.rand(7)], transB=1)
    table["gemm_pooled_channel_blocks"] = gemm_over_blocks

    table["resize_nearest"] = lambda g: g.op("Resize", [
        g.conv("image", 4, 4, 1), g.const([]), g.const([1, 1, 2, 2])],
        mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor")
    table["resize_linear"] = lambda g: g.op("Resize", [
        "image", g.const([]), g.const([1, 1, 2, 2])], mode="linear",
        coordinate_transformation_mode="half_pixel")

    def upsample(g):
        g.opset = 9  # Upsample before Resize replaced it
        return g.op("Upsample", [g.conv("image", 4, 4, 1), g.const([1, 1, 2, 3])], mode="nearest")
    table["resize_upsample_opset9"] = upsample
    # A constant broadcast along channels and rows but not columns: written out in full, as
    # oneDNN has only its reference kernel for that broadcast. (Not straight after a
    # convolution: OpenCV 4.6 would fold it into one as if per channel.)
    table["mul_channel_row_constant"] = lambda g: g.op("Mul", [
        g.op("Tanh", [g.conv("image", 4, 16, 3, pads=[1, 1, 1, 1])]), g.rand(1, 16, 12, 1)])
    table["add_channel_constant"] = lambda g: g.op("Add", [
        g.conv("image", 4, 6, 3, pads=[1, 1, 1, 1]), g.rand(1, 6, 1, 1)])
    table["mul_channel_activation"] = lambda g: g.op("Mul", [
        g.op("Sigmoid", [g.conv(g.op("GlobalAveragePool", ["image"]), 4, 4, 1)]), "image"])

    def squeeze_excitation(channels):
        # The block of EfficientNet and RegNet: features scaled per channel by a gate computed
        # from their own mean, [1, C, H, W] * [1, C, 1, 1], with C both a multiple of the AVX2
        # channel block and not one.
        def body(g):
            x = g.conv("image", 4, channels, 3, pads=[1, 1, 1, 1])
            x = g.op("Mul", [x, g.op("Sigmoid", [x])])
            s = g.op("Relu", [g.conv(g.op("GlobalAveragePool", [x]), channels, 8, 1)])
            s = g.op("Sigmoid", [g.conv(s, 8, channels, 1)])
            return g.conv(g.op("Mul", [x, s]), channels, 16, 1)
        return body
    table["mul_squeeze_excitation_40"] = squeeze_excitation(40)
    table["mul_squeeze_excitation_36"] = squeeze_excitation(36)
    table["mul_channel_constant_over_blocks"] = lambda g: g.op("Mul", [
        g.conv("image", 4, 40, 3, pads=[1, 1, 1, 1]), g.rand(1, 40, 1, 1)])

    def head_odd_channels(g):
        # A detector head: 42 output channels (3 anchors of 14 values), not a multiple of any
        # vector width, written channels-last for the reshape and transpose into rows.
        x = g.op("Relu", [g.conv("image", 4, 64, 3, pads=[1, 1, 1, 1])])
        h = g.op("Sigmoid", [g.conv(x, 64, 42, 1)])
        h = g.op("Transpose", [g.op("Reshape", [h, g.const([1, 42, 144], np.int64)])],
                 perm=[0, 2, 1])
        return g.op("Reshape", [h, g.const([1, 3 * 144, 14], np.int64)])
    table["conv_head_odd_channels"] = head_odd_channels

    # Activations behind reshapes: Pow (its exponent an input) after a Flatten of a sum, which
    # the Add's primitive then applies; and x * Sigmoid(x) of a transposed x, whose Sigmoid
    # must stay where it is, as x is read twice.
    table["add_pow_after_flatten"] = lambda g: g.op("Pow", [g.op("Flatten", [g.op("Add", [
        g.conv("image", 4, 4, 3, pads=[1, 1, 1, 1]), "image"])]), g.const(3.0)])

    def swish_after_transpose(g):
        t = g.op("Transpose", [g.op("Reshape", [g.conv("image", 4, 6, 1),
                                                g.const([1, 6, 144], np.int64)])], perm=[0, 2, 1])
        return g.op("Mul", [t, g.op("Sigmoid", [t])])
    table["mul_swish_after_transpose"] = swish_after_transpose
    # A transposed channels-last head read by arithmetic: gathered in one reorder.
    table["add_after_strided_transpose"] = lambda g: g.op("Add", [g.op("Transpose", [g.op(
        "Reshape", [g.conv("image", 4, 6, 1), g.const([1, 2, 3, 144], np.int64)])],
        perm=[0, 2, 3, 1]), g.rand(1, 3, 144, 2)])
    table["add_residual"] = lambda g: g.op("Add", [
        "image", g.op("Relu", [g.conv("image", 4, 4, 3, pads=[1, 1, 1, 1])])])
    table["sub_scalar"] = lambda g: g.op("Sub", [g.conv("image", 4, 4, 1), g.const(0.25)])
    table["div_channel_constant"] = lambda g: g.op("Div", [
        "image", g.const(g.rng.uniform(0.5, 2.0, (1, 4, 1, 1)))])

    table["gemm_flatten"] = lambda g: g.op("Gemm", [
        g.op("Flatten", [g.op("GlobalAveragePool", ["image"])]), g.rand(7, 4), g.rand(7)],
        transB=1)
    table["gemm_relu"] = lambda g: g.op("Relu", [g.op("Gemm", [
        g.op("Flatten", ["image"]), g.rand(10, 4 * 12 * 12, scale=0.05), g.rand(10)], transB=1)])
    table["matmul_constant"] = lambda g: g.op("MatMul", [
        g.op("Reshape", ["image", g.const([1, 48, 12], np.int64)]), g.rand(12, 5)])
    # A linear layer with its activation: without AVX-512 a 1 x 1 convolution over the rows,
    # the ReLU its post-op.
    table["matmul_constant_relu"] = lambda g: g.op("Relu", [g.op("MatMul", [
        g.op("Reshape", ["image", g.const([1, 24, 24], np.int64)]), g.rand(24, 20)])])
    table["matmul_activations"] = lambda g: g.op("MatMul", [
        g.op("Reshape", ["image", g.const([1, 48, 12], np.int64)]),
        g.op("Transpose", [g.op("Reshape", ["image", g.const([1, 48, 12], np.int64)])],
             perm=[0, 2, 1])])
    table["softmax_coerced"] = lambda g: g.op("Softmax", [
        g.op("Flatten", [g.conv("image", 4, 3, 3, strides=[3, 3])])], axis=1)

    table["reshape_transpose_head"] = lambda g: g.op("Transpose", [g.op("Reshape", [
        g.op("Sigmoid", [g.conv("image", 4, 6, 1)]), g.const([1, 6, 144], np.int64)])],
        perm=[0, 2, 1])
    table["identity_dropout"] = lambda g: g.op("Identity", [g.op("Dropout", [
        g.conv("image", 4, 6, 3, pads=[1, 1, 1, 1])])])
    table["transpose_4d"] = lambda g: g.op("Transpose", ["image"], perm=[0, 2, 3, 1])
    table["squeeze_unsqueeze"] = lambda g: g.op("Unsqueeze", [g.op("Squeeze", [
        g.op("GlobalMaxPool", ["image"])], axes=[2, 3])], axes=[1])
    table["slice_channels_rows"] = lambda g: g.op("Slice", [
        g.conv("image", 4, 6, 1), g.const([1, 2], np.int64), g.const([5, -1], np.int64),
        g.const([1, 2], np.int64)])
    table["split_concat"] = lambda g: g.op("Concat", g.op(
        "Split", [g.conv("image", 4, 6, 3, pads=[1, 1, 1, 1])], outputs=3, axis=1,
        split=[1, 2, 3])[::-1], axis=1)

    def shape_arithmetic(g):
        x = g.conv("image", 4, 6, 1)
        shape = g.op("Shape", [x])
        c = g.op("Gather", [shape, g.const(1, np.int64)], axis=0)
        hw = g.op("Mul", [g.op("Gather", [shape, g.const(2, np.int64)], axis=0),
                          g.op("Gather", [shape, g.const(3, np.int64)], axis=0)])
        target = g.op("Concat", [g.const([1], np.int64), g.op("Unsqueeze", [c], axes=[0]),
                                 g.op("Unsqueeze", [hw], axes=[0])], axis=0)
        g.out_shape = [1, 6, 144]
        return g.op("Reshape", [x, target])
    table["shape_arithmetic"] = shape_arithmetic

    def shape_constants(g):
        # Constants made by nodes: a Constant, a Cast of it, a ConstantOfShape fill.
        x = g.conv("image", 4, 6, 1)
        target = g.op("Cast", [g.constant_node([1, 6, 144], np.int64)], to=TensorProto.INT64)
        fill = g.op("ConstantOfShape", [g.constant_node([1, 6, 1, 1], np.int64)],
                    value=numpy_helper.from_array(np.array([0.5], np.float32), "fill"))
        g.out_shape = [1, 6, 144]
        return g.op("Reshape", [g.op("Add", [x, fill]), target])
    table["shape_constants"] = shape_constants

    def scaling_folded(g):
        x = g.op("Div", ["image", g.const(255.0)])
        x = g.op("Sub", [x, g.const(np.array([0.4, 0.5, 0.6, 0.3]).reshape(1, 4, 1, 1))])
        x = g.op("Div", [x, g.const(np.array([0.2, 0.3, 0.25, 0.5]).reshape(1, 4, 1, 1))])
        return g.conv(x, 4, 6, 3)
    table["input_scaling_folded"] = scaling_folded
    table["input_scaling_padded"] = lambda g: g.conv(g.op("Sub", [g.op(
        "Mul", ["image", g.const(1.0 / 255.0)]), g.const(0.5)]), 4, 6, 3, pads=[1, 1, 1, 1])

    table.update(exporter_graphs())

    table["unsupported_lrn"] = lambda g: g.op("LRN", [g.conv("image", 4, 4, 1)], size=3)
    table.update(structure_graphs())
    table["unsupported_instancenormalization"] = lambda g: g.op("InstanceNormalization", [
        "image", g.const(np.ones(4)), g.const(np.zeros(4))])
    return table


def exporter_graphs():
    """The elementwise, normalisation, reduction and padding operators exporters leave, with
    the edge cases of each."""
    t = {}

    def power(exponent, positive=False):
        def body(g):
            x = g.op("Abs", ["image"]) if positive else "image"
            return g.op("Pow", [x, g.const(exponent)])
        return body
    t["pow_square"] = power(2.0)
    t["pow_sqrt"] = power(0.5, positive=True)
    t["pow_negative_exponent"] = power(-2.0)
    # A fractional power of a negative value is NaN.
    t["pow_fractional_of_negatives"] = power(1.5)

    t["gelu_half_first"] = lambda g: gelu(g, g.conv("image", 4, 6, 3, pads=[1, 1, 1, 1]),
                                          half_first=True)
    t["gelu_of_the_input"] = lambda g: gelu(g, "image", half_first=True)
    # x / 1.5 instead of x / sqrt 2 is no GELU: its Erf stays, which the runtime leaves to
    # OpenCV.
    t["fallback_erf_not_gelu"] = lambda g: gelu(g, g.conv("image", 4, 6, 1), divisor=1.5)

    # OpenCV takes no constant into Min or Max: the test computes these two itself.
    def gated(g, x, alpha=1.0 / 6.0):
        # x * HardSigmoid(x): hard swish as exporters write it before opset 14, when alpha is 1/6.
        return g.op("Mul", [x, g.op("HardSigmoid", [x], alpha=alpha, beta=0.5)])
    t["eltwise_hardswish_spelled_out"] = lambda g: gated(g, "image")
    t["conv_fused_hardswish_spelled_out"] = lambda g: gated(
        g, g.conv("image", 4, 6, 3, pads=[1, 1, 1, 1]))
    t["hardsigmoid_gate_not_hardswish"] = lambda g: gated(g, g.conv("image", 4, 6, 1), alpha=0.25)

    t["max_channel_constant"] = lambda g: g.op("Max", [
        "image", g.const(np.array([-0.5, 0.0, 0.5, 1.0]).reshape(1, 4, 1, 1))])
    t["min_constant_first"] = lambda g: g.op("Min", [g.const(0.25), "image"])
    t["max_of_one_input"] = lambda g: g.op("Max", [g.op("Relu", ["image"])])
    t["min_activations_relu"] = lambda g: g.op("Relu", [g.op("Min", [
        g.conv("image", 4, 6, 1), g.conv("image", 4, 6, 3, pads=[1, 1, 1, 1])])])
    t["prelu_channel_slope"] = lambda g: g.op("PRelu", [
        g.conv("image", 4, 6, 3, pads=[1, 1, 1, 1]), g.rand(6, 1, 1)])
    t["prelu_channel_slope_plain"] = lambda g: g.op("PRelu", ["image", g.rand(4, 1, 1)])

    def batchnorm(g, x, c):
        return g.op("BatchNormalization", [
            x, g.rand(c), g.rand(c), g.rand(c), g.rand(c, positive=True)], epsilon=1e-3)
    t["batchnorm_folded_into_conv"] = lambda g: g.op("Relu", [
        batchnorm(g, g.conv("image", 4, 6, 3, pads=[1, 1, 1, 1]), 6)])
    t["batchnorm_folded_conv_without_bias"] = lambda g: batchnorm(
        g, g.conv("image", 4, 6, 3, bias=False, pads=[1, 1, 1, 1]), 6)
    t["batchnorm_of_the_input"] = lambda g: batchnorm(g, "image", 4)

    def batchnorm_conv_read_twice(g):
        # The convolution's output is read by another node too: it cannot take the scaling.
        x = g.conv("image", 4, 6, 1)
        return g.op("Add", [batchnorm(g, x, 6), x])
    t["batchnorm_conv_read_twice"] = batchnorm_conv_read_twice

    def batchnorm_relu_of_concat(g):
        # DenseNet's pre-activation: the concatenated features normalised, ReLU, convolution.
        both = g.op("Concat", [g.conv("image", 4, 6, 1), g.conv("image", 4, 2, 1)], axis=1)
        return g.conv(g.op("Relu", [batchnorm(g, both, 8)]), 8, 4, 3, pads=[1, 1, 1, 1])
    t["batchnorm_relu_of_concat"] = batchnorm_relu_of_concat

    def batchnorm_relu_read_twice(g):
        # The normalised values are read besides the ReLU: the ReLU stays a step of its own.
        y = batchnorm(g, "image", 4)
        return g.op("Add", [g.op("Relu", [y]), y])
    t["batchnorm_relu_read_twice"] = batchnorm_relu_read_twice

    def reduce(op, axes=None, keepdims=1, axes_input=False):
        def body(g):
            attrs = {"keepdims": keepdims}
            inputs = [g.conv("image", 4, 6, 3, pads=[1, 1, 1, 1])]
            if axes_input:
                g.opset = 13
                inputs.append(g.const(axes, np.int64))
            elif axes is not None:
                attrs["axes"] = axes
            return g.op(op, inputs, **attrs)
        return body
    t["reduce_mean_spatial"] = reduce("ReduceMean", [2, 3])
    t["reduce_mean_last_axis_dropped"] = reduce("ReduceMean", [-1], keepdims=0)
    t["reduce_max_channels_dropped"] = reduce("ReduceMax", [1], keepdims=0)
    t["reduce_sum_axes_attribute"] = reduce("ReduceSum", [1, 3])
    # OpenCV reads ReduceSum of opset 13 (axes as an input) not at all: the test sums itself.
    t["reduce_sum_axes_input"] = lambda g: (setattr(g, "opset", 13), g.op(
        "ReduceSum", ["image", g.const([1, 3], np.int64)], keepdims=0))[1]
    t["reduce_l2_all_axes"] = reduce("ReduceL2")

    def pad(mode, pads, value=None, opset=11):
        def body(g):
            g.opset = opset
            x = g.conv("image", 4, 3, 1)
            if opset < 11:
                attrs = {"pads": pads, "mode": mode}
                if value is not None:
                    attrs["value"] = value
                return g.op("Pad", [x], **attrs)
            inputs = [x, g.const(pads, np.int64)]
            if value is not None:
                inputs.append(g.const(value))
            return g.op("Pad", inputs, mode=mode)
        return body
    t["pad_constant_value_every_axis"] = pad("constant", [0, 1, 2, 0, 0, 2, 1, 3], value=0.5)
    t["pad_constant_attributes"] = pad("constant", [0, 0, 1, 2, 0, 0, 3, 0], value=-1.0, opset=10)
    # Reflection widths from 1 to 11 (the most a side of 12 allows) and none.
    t["pad_reflect_widths"] = pad("reflect", [0, 0, 1, 11, 0, 0, 3, 0])
    t["pad_edge"] = pad("edge", [0, 0, 4, 2, 0, 0, 1, 5])
    # OpenCV pads only the spatial axes by reflection or edge: the test pads these itself.
    t["pad_reflect_channels"] = lambda g: g.op("Pad", [
        "image", g.const([0, 2, 0, 1, 0, 1, 3, 0], np.int64)], mode="reflect")
    t["pad_edge_channels"] = lambda g: g.op("Pad", [
        "image", g.const([0, 1, 2, 0, 0, 3, 0, 1], np.int64)], mode="edge")

    def zero_pad(pads):
        return lambda g, x: g.op("Pad", [x, g.const(pads, np.int64)], mode="constant")
    t["pad_zero_into_conv"] = lambda g: g.conv(
        zero_pad([0, 0, 1, 0, 0, 0, 2, 1])(g, "image"), 4, 6, 3, strides=[2, 2],
        pads=[1, 1, 0, 0])
    t["pad_zero_into_conv_and_avgpool"] = lambda g: g.op("Add", [
        g.conv(zero_pad([0, 0, 1, 1, 0, 0, 1, 1])(g, "image"), 4, 4, 3),
        g.op("AveragePool", [g.op("Relu", [g.conv(zero_pad([0, 0, 1, 1, 0, 0, 1, 1])(
            g, "image"), 4, 4, 3)])], kernel_shape=[1, 1])])

    def avgpool_after_pad(g):
        p = zero_pad([0, 0, 1, 0, 0, 0, 2, 1])(g, "image")
        return g.op("AveragePool", [p], kernel_shape=[3, 3], strides=[2, 2])
    t["pad_zero_into_avgpool"] = avgpool_after_pad

    def avgpool_own_pads(g):
        # Its own padding excluded from the count while the Pad's zeros are counted: no fold.
        p = zero_pad([0, 0, 1, 1, 0, 0, 1, 1])(g, "image")
        return g.op("AveragePool", [p], kernel_shape=[3, 3], pads=[1, 1, 1, 1])
    t["pad_zero_avgpool_own_pads"] = avgpool_own_pads

    def maxpool(nonnegative):
        def body(g):
            x = g.conv("image", 4, 4, 1)
            if nonnegative == "relu6":
                g.opset = 10  # Clip and Pad with attributes, the forms OpenCV reads
                x = g.op("Clip", [x], min=0.0, max=6.0)
                p = g.op("Pad", [x], pads=[0, 0, 1, 1, 0, 0, 1, 1], mode="constant")
            else:
                if nonnegative:
                    x = g.op("Relu", [x])
                p = zero_pad([0, 0, 1, 1, 0, 0, 1, 1])(g, x)
            return g.op("MaxPool", [p], kernel_shape=[3, 3], strides=[2, 2])
        return body
    # Over values >= 0 the zeros never win where a value lies: foldable. Over negative values
    # a zero of the padding is the maximum of a border window: not foldable.
    t["pad_zero_into_maxpool_after_relu"] = maxpool(True)
    t["pad_zero_maxpool_over_negatives"] = maxpool(False)

    def converted_small(g):
        g.opset = 10
        return converted_body(g, "image", 4, [(8, 2), (16, 2), (16, 1)], 5)
    t["converted_classifier_unfolded"] = converted_small
    t["pad_zero_into_maxpool_after_relu6"] = maxpool("relu6")
    return t


def structure_graphs():
    """Transformer blocks, batched and transposed products, constant parts and the shape
    arithmetic exporters leave, and operators across opsets 11 to 17: checked against numpy."""
    table = {}

    def numpy_checked(opset):
        def wrap(body):
            def build(g):
                g.opset, g.numpy_reference = opset, True
                return body(g)
            return build
        return wrap

    def layer_norm(g):
        return g.op("LayerNormalization", ["image", g.rand(12, scale=1.0), g.rand(12)],
                    axis=-1, epsilon=1e-5)
    table["layernorm"] = numpy_checked(17)(layer_norm)

    def layer_norm_two_axes(g):
        # Over H and W together, with a scale of one value per element and no bias.
        return g.op("LayerNormalization", ["image", g.rand(12, 12, scale=1.0)], axis=2,
                    epsilon=1e-3)
    table["layernorm_two_axes"] = numpy_checked(17)(layer_norm_two_axes)

    def decomposed(g, scale=True, bias=True, eps_node=False):
        # As exporters before opset 17 write it: every step a node of its own.
        x = g.op("Relu", ["image"])
        mean = g.op("ReduceMean", [x], axes=[-1])
        d = g.op("Sub", [x, mean])
        var = g.op("ReduceMean", [g.op("Pow", [d, g.const(2.0)])], axes=[-1])
        eps = g.constant_node(1e-5) if eps_node else g.const(1e-5)
        y = g.op("Div", [d, g.op("Sqrt", [g.op("Add", [var, eps])])])
        if scale:
            y = g.op("Mul", [y, g.rand(12, scale=1.0)])
        if bias:
            y = g.op("Add", [y, g.rand(12)])
        return y
    table["layernorm_decomposed"] = numpy_checked(13)(decomposed)
    table["layernorm_decomposed_no_affine"] = numpy_checked(11)(
        lambda g: decomposed(g, scale=False, bias=False, eps_node=True))

    def attention(g):
        # One self-attention head over the 12 rows of each of the 4 channels: batched products
        # of activations, broadcast over a leading batch of one.
        q = g.op("MatMul", ["image", g.rand(12, 12)])
        k = g.op("MatMul", ["image", g.rand(1, 4, 12, 12)])
        scores = g.op("Softmax", [g.op("Div", [
            g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]), g.const(3.0)])],
            axis=-1)
        return g.op("MatMul", [scores, g.op("Relu", ["image"])])
    table["matmul_batched_attention"] = numpy_checked(13)(attention)

    def batched_rank3(g):
        # [4, 12, 12] (a batch of 4) times a constant [4, 12, 5], then a rank-2 right operand
        # broadcast over the batch.
        x = g.op("Reshape", ["image", g.const([4, 12, 12], np.int64)])
        y = g.op("MatMul", [x, g.rand(4, 12, 5)])
        return g.op("MatMul", [y, g.rand(5, 3)])
    table["matmul_batched_rank3"] = numpy_checked(13)(batched_rank3)

    def broadcast_left(g):
        # The left operand's batch of one broadcast over the right one's four channels.
        first = g.op("Slice", ["image", g.const([0], np.int64), g.const([1], np.int64),
                               g.const([1], np.int64)])
        return g.op("MatMul", [first, g.op("Relu", ["image"])])
    table["matmul_batched_broadcast_left"] = numpy_checked(13)(broadcast_left)

    def flatten_by_shape(g):
        # torch's flatten at opset 13: the batch from Shape and Gather, Unsqueeze with its axes
        # as an input, a target made by Concat.
        batch = g.op("Gather", [g.op("Shape", ["image"]), g.const(0, np.int64)], axis=0)
        target = g.op("Concat", [g.op("Unsqueeze", [batch, g.const([0], np.int64)]),
                                 g.const([-1], np.int64)], axis=0)
        g.out_shape = [1, 576]
        return g.op("Relu", [g.op("Reshape", ["image", target])])
    table["shape_flatten_opset13"] = numpy_checked(13)(flatten_by_shape)

    def class_token_picked(g):
        # A transformer's x[:, 0]: the first token by a scalar index, then the last two rows
        # by a list of indices.
        tokens = g.op("Reshape", ["image", g.const([1, 48, 12], np.int64)])
        first = g.op("Gather", [tokens, g.const(0, np.int64)], axis=1)
        last = g.op("Gather", [tokens, g.const([-2, -1], np.int64)], axis=1)
        return g.op("Add", [g.op("Unsqueeze", [first, g.const([1], np.int64)]), last])
    table["gather_activation_tokens"] = numpy_checked(13)(class_token_picked)

    def yolo_head_rows(g):
        # YOLOv5's head after its 1 x 1 convolution (here a product): [1, anchors * values,
        # H * W] reshaped to [1, anchors, values, H * W], transposed to values last, the
        # Sigmoid there, then centre and size against a grid and anchor sizes, and the parts
        # concatenated again into rows.
        x = g.op("Reshape", ["image", g.const([1, 4, 144], np.int64)])
        x = g.op("MatMul", [g.op("Transpose", [x], perm=[0, 2, 1]), g.rand(4, 21)])
        h = g.op("Reshape", [g.op("Transpose", [x], perm=[0, 2, 1]),
                             g.const([1, 3, 7, 144], np.int64)])
        s = g.op("Sigmoid", [g.op("Transpose", [h], perm=[0, 1, 3, 2])])
        xy, wh, rest = g.op("Split", [s, g.const([2, 2, 3], np.int64)], outputs=3, axis=3)
        grid = g.const(g.rng.uniform(0.0, 12.0, (1, 1, 144, 2)))
        xy = g.op("Mul", [g.op("Add", [g.op("Mul", [xy, g.const(2.0)]), grid]), g.const(8.0)])
        wh = g.op("Pow", [g.op("Mul", [wh, g.const(2.0)]), g.const(2.0)])
        wh = g.op("Mul", [wh, g.const(g.rng.uniform(1.0, 40.0, (1, 3, 1, 2)))])
        rows = g.op("Concat", [xy, wh, rest], axis=3)
        return g.op("Reshape", [rows, g.const([1, 3 * 144, 7], np.int64)])
    table["yolo_head_sigmoid_after_transpose"] = numpy_checked(13)(yolo_head_rows)

    def transposed_constants(g):
        # Weights stored [out, in] and transposed by a node, as converters write them.
        x = g.op("Reshape", ["image", g.const([48, 12], np.int64)])
        y = g.op("MatMul", [x, g.op("Transpose", [g.rand(6, 12)], perm=[1, 0])])
        return g.op("Gemm", [y, g.op("Transpose", [g.rand(7, 6)]), g.rand(7)])
    table["matmul_gemm_transposed_constant"] = numpy_checked(13)(transposed_constants)

    # A constant block of channels beside a convolution's (which may lie channel-blocked):
    # checked against OpenCV, which reads the convolution.
    table["concat_constant_channels"] = lambda g: g.op("Concat", [
        g.op("Relu", [g.conv("image", 4, 8, 3, pads=[1, 1, 1, 1])]), g.rand(1, 3, 12, 12)],
        axis=1)

    def concat_constant(g):
        # An anchor grid concatenated with computed rows, between two computed parts.
        x = g.op("Reshape", ["image", g.const([1, 48, 12], np.int64)])
        rows = g.op("Relu", [x])
        grid = g.const(np.arange(12 * 12, dtype=np.float32).reshape(1, 12, 12) / 10)
        return g.op("Concat", [rows, g.op("Identity", [grid]), x], axis=1)
    table["concat_constant_part"] = numpy_checked(13)(concat_constant)

    def constant_parts_folded(g):
        # Concat, Transpose and Identity of initialisers only: folded to one constant.
        a = g.rand(1, 2, 12, 12)
        b = g.op("Transpose", [g.rand(1, 2, 12, 12)], perm=[0, 1, 3, 2])
        return g.op("Add", ["image", g.op("Concat", [g.op("Identity", [a]), b], axis=1)])
    table["concat_constants_folded"] = numpy_checked(13)(constant_parts_folded)

    def class_token(g):
        # A class token expanded over the batch as a transformer's exporter writes it, then
        # put before the tokens: Shape, Gather, Concat, Equal, Where, ConstantOfShape, Expand.
        tokens = g.op("Reshape", ["image", g.const([1, 48, 12], np.int64)])
        batch = g.op("Gather", [g.op("Shape", [tokens]), g.const([0], np.int64)], axis=0)
        shape = g.op("Concat", [batch, g.const([-1, -1], np.int64)], axis=0)
        ones = g.op("ConstantOfShape", [g.op("Shape", [shape])],
                    value=numpy_helper.from_array(np.array([1], np.int64), "one"))
        fixed = g.op("Where", [g.op("Equal", [shape, g.const([-1], np.int64)]), ones, shape])
        token = g.op("Expand", [g.rand(1, 1, 12), fixed])
        return g.op("Concat", [token, tokens], axis=1)
    table["shape_class_token_expand"] = numpy_checked(13)(class_token)

    def range_positions(g):
        # Positions made by Range and gathered along the second axis of a constant table.
        positions = g.op("Range", [g.const(0, np.int64), g.const(12, np.int64),
                                   g.const(1, np.int64)])
        table_ = g.rand(12, 12, scale=1.0)
        g.out_shape = [1, 4, 12, 12]
        picked = g.op("Gather", [table_, g.op("Sub", [g.const(11, np.int64), positions])],
                      axis=1)
        return g.op("Add", ["image", g.op("Unsqueeze", [picked], axes=[0])])
    table["shape_range_gather_axis1"] = numpy_checked(11)(range_positions)

    # A stored mask (bool) picking between two constants, added to the input.
    table["where_bool_mask_constants"] = numpy_checked(13)(lambda g: g.op("Add", [
        "image", g.op("Where", [g.const(np.arange(12) % 3 == 0, np.bool_), g.rand(12),
                                g.const(np.zeros(12))])]))

    table["expand_activation"] = numpy_checked(13)(lambda g: g.op("Expand", [
        g.op("Slice", ["image", g.const([0], np.int64), g.const([1], np.int64),
                       g.const([2], np.int64)]), g.const([2, 4, 3, 12], np.int64)]))

    # Inputs that were attributes before opset 13 (axes, split sizes) and 11 (Clip bounds).
    table["squeeze_unsqueeze_axes_input"] = numpy_checked(13)(lambda g: g.op("Unsqueeze", [
        g.op("Squeeze", [g.op("Slice", ["image", g.const([0], np.int64), g.const([1], np.int64),
                                        g.const([2], np.int64)]), g.const([2], np.int64)]),
        g.const([1], np.int64)]))
    table["split_sizes_input"] = numpy_checked(13)(lambda g: g.op("Concat", g.op(
        "Split", ["image", g.const([3, 1], np.int64)], outputs=2, axis=1)[::-1], axis=1))
    table["clip_bounds_input"] = numpy_checked(12)(lambda g: g.op("Clip", [
        "image", g.const(-0.5), g.const(0.75)]))
    table["clip_max_only"] = numpy_checked(13)(lambda g: g.op("Clip", [
        "image", "", g.const(0.25)]))
    table["resize_sizes_input"] = numpy_checked(13)(lambda g: g.op("Resize", [
        "image", "", "", g.const([1, 4, 24, 36], np.int64)], mode="nearest",
        coordinate_transformation_mode="asymmetric", nearest_mode="floor"))
    table["slice_negative_axes_opset13"] = numpy_checked(13)(lambda g: g.op("Slice", [
        "image", g.const([1, -5], np.int64), g.const([3, 100], np.int64),
        g.const([1, -1], np.int64), g.const([1, 1], np.int64)]))
    # A constant minus an activation (anchor points minus distances, 1 minus a background
    # score): the difference the other way round, negated, then the fused Relu.
    table["sub_constant_first_opset13"] = numpy_checked(13)(lambda g: g.op("Relu", [
        g.op("Sub", [g.rand(1, 4, 1, 12, scale=1.0), "image"])]))
    # Bounds "to the end" as torch writes them: INT64_MAX (and INT64_MIN) as inputs.
    table["slice_to_the_end_opset13"] = numpy_checked(13)(lambda g: g.op("Slice", [
        "image", g.const([2, np.iinfo(np.int64).min], np.int64),
        g.const([np.iinfo(np.int64).max, 5], np.int64), g.const([2, 3], np.int64),
        g.const([1, 1], np.int64)]))
    # Softmax over axis 1 of a 4-D input: up to opset 12 over everything from axis 1 on, from
    # opset 13 over the channels alone.
    table["softmax_4d_axis1_opset11"] = numpy_checked(11)(
        lambda g: g.op("Softmax", ["image"], axis=1))
    table["softmax_4d_axis1_opset13"] = numpy_checked(13)(
        lambda g: g.op("Softmax", ["image"], axis=1))
    table["softmax_4d_default_axis_opset13"] = numpy_checked(13)(
        lambda g: g.op("Softmax", ["image"]))
    return table


def mobilenet(path):
    """A MobileNet-style classifier over 224 x 224: depthwise-separable blocks with ReLU6,
    global average pooling and a 1000-way Gemm, about 1.3 M weights."""
    g = G([1, 3, 224, 224], seed=11, opset=10)

    def relu6(x):
        return g.op("Clip", [x], min=0.0, max=6.0)

    x = relu6(g.conv(g.op("Mul", ["image", g.const(1.0 / 127.5)]), 3, 32, 3, strides=[2, 2],
                     pads=[1, 1, 1, 1]))
    cin = 32
    for cout, stride in [(64, 1), (128, 2), (128, 1), (256, 2), (256, 1), (512, 2), (512, 1),
                         (512, 1), (1024, 2)]:
        x = relu6(g.conv(x, cin, cin, 3, group=cin, strides=[stride, stride], pads=[1, 1, 1, 1]))
        x = relu6(g.conv(x, cin, cout, 1))
        cin = cout
    x = g.op("Flatten", [g.op("GlobalAveragePool", [x])])
    g.op("Softmax", [g.op("Gemm", [x, g.rand(1000, cin, scale=0.03), g.rand(1000, scale=0.01)],
                          transB=1)], axis=1)
    g.save(path)


def converted_body(g, x, cin, widths, classes):
    """Depthwise-separable units as TensorFlow and Keras converters leave them: an explicit Pad
    before every strided convolution (TensorFlow's SAME padding, more at the end than at the
    start), BatchNormalization after every convolution, ReLU6 as Clip; then ReduceMean over
    the image and a Gemm."""
    def unit(x, cin, cout, k, stride=1, group=1):
        if stride == 2:
            x = g.op("Pad", [x], pads=[0, 0, 0, 0, 0, 0, 1, 1], mode="constant")
            pads = [0, 0, 0, 0]
        else:
            pads = [k // 2] * 4
        x = g.conv(x, cin, cout, k, group=group, bias=False, strides=[stride, stride], pads=pads)
        x = g.op("BatchNormalization", [x, g.rand(cout, scale=0.2), g.rand(cout, scale=0.1),
                                        g.rand(cout, scale=0.1), g.rand(cout, positive=True)],
                 epsilon=1e-3)
        return g.op("Clip", [x], min=0.0, max=6.0)

    x = unit(x, cin, widths[0][0], 3, stride=2)
    cin = widths[0][0]
    for cout, stride in widths[1:]:
        x = unit(x, cin, cin, 3, stride=stride, group=cin)
        x = unit(x, cin, cout, 1)
        cin = cout
    x = g.op("Flatten", [g.op("ReduceMean", [x], axes=[2, 3], keepdims=1)])
    return g.op("Gemm", [x, g.rand(classes, cin, scale=0.03), g.rand(classes, scale=0.01)],
                transB=1)


def converted(path):
    """The MobileNet-style classifier over 224 x 224 as converters leave it (converted_body)."""
    g = G([1, 3, 224, 224], seed=13, opset=10)  # the attribute forms, which OpenCV reads too
    widths = [(32, 2), (64, 1), (128, 2), (128, 1), (256, 2), (256, 1), (512, 2), (512, 1),
              (512, 1), (1024, 2)]
    x = converted_body(g, g.op("Mul", ["image", g.const(1.0 / 127.5)]), 3, widths, 1000)
    g.op("Softmax", [x], axis=1)
    g.save(path)


def fallback(path):
    """An image model with Erf, which OpenCV runs and the oneDNN runtime does not compile."""
    g = G([1, 3, 32, 32], seed=12)
    g.op("Erf", [g.conv(g.op("Mul", ["image", g.const(1.0 / 255.0)]), 3, 4, 3)])
    g.save(path)


def reference_kernel(path):
    """The image plus its own first column, [1, 4, 12, 12] + [1, 4, 12, 1]: a broadcast along
    the last axis alone, of a computed value, for which oneDNN has only its reference kernel."""
    g = G([1, 4, 12, 12], seed=13)
    column = g.op("Slice", ["image", g.const([0], np.int64), g.const([1], np.int64),
                            g.const([3], np.int64)])
    g.op("Add", ["image", column])
    g.save(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out", nargs="?")
    parser.add_argument("--mobilenet")
    parser.add_argument("--fallback")
    parser.add_argument("--converted")
    parser.add_argument("--reference-kernel")
    args = parser.parse_args()
    if args.mobilenet:
        mobilenet(args.mobilenet)
    if args.fallback:
        fallback(args.fallback)
    if args.converted:
        converted(args.converted)
    if args.reference_kernel:
        reference_kernel(args.reference_kernel)
    if not args.out:
        return
    os.makedirs(args.out, exist_ok=True)
    for i, (name, body) in enumerate(sorted(graphs().items())):
        g = G([1, 4, 12, 12], seed=100 + i)
        body(g)
        g.save(os.path.join(args.out, name + ".onnx"))


if __name__ == "__main__":
    main()
