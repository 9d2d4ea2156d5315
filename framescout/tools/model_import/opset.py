"""Brings a graph to an opset both runtimes read (10 to 12).

Newer exports (opset 13 to 17) are rewritten node by node: ONNX's own version converter has
no downgrade path for most operators, and between opset 12 and 17 the common operators changed
only in the types they accept or in taking an attribute as an input instead. Anything else is
refused by name rather than converted into something that computes another function.
"""

import numpy as np
import onnx
from onnx import defs, helper, numpy_helper

from . import contract
from .graph import constant_values, default_opset, fresh_name, set_default_opset

TARGET = contract.OPSET_MAX

# Operators whose versions after 12 only widened the accepted types (bfloat16, more integers).
SAME_MEANING = {
    "Abs", "Add", "ArgMax", "ArgMin", "Cast", "Ceil", "Clip", "Concat", "Constant",
    "ConstantOfShape", "DepthToSpace", "Div", "Dropout", "Equal", "Erf", "Exp", "Expand", "Flatten",
    "Floor", "Gather", "GatherElements", "GatherND", "Gemm", "Greater", "GreaterOrEqual",
    "Identity", "IsNaN", "LeakyRelu", "Less", "LessOrEqual", "Log", "LRN", "MatMul", "Max", "Mean",
    "MeanVarianceNormalization", "Min", "Mod", "Mul", "Neg", "NonZero", "Not", "Pad", "Pow",
    "PRelu", "Reciprocal", "ReduceL1", "ReduceL2", "ReduceLogSum", "ReduceLogSumExp", "ReduceMax",
    "ReduceMean", "ReduceMin", "ReduceProd", "ReduceSumSquare", "Relu", "Round",
    "ScatterElements", "Sigmoid", "Sign", "Size", "Slice", "SpaceToDepth", "Sqrt", "Sub", "Sum",
    "Tanh", "Tile", "TopK", "Transpose", "Where", "CumSum",
}


def _attribute(node, name):
    for attr in node.attribute:
        if attr.name == name:
            return helper.get_attribute_value(attr)
    return None


def _drop_attribute(node, name):
    kept = [a for a in node.attribute if a.name != name]
    del node.attribute[:]
    node.attribute.extend(kept)


def _input_to_attribute(node, index, attr_name, values):
    """Split, Squeeze, Unsqueeze, ReduceSum: a constant list input becomes an attribute."""
    if len(node.input) <= index or not node.input[index]:
        return None
    if node.input[index] not in values:
        return "%s %s takes its %s from a computed value" % (node.op_type, node.name, attr_name)
    node.attribute.append(helper.make_attribute(
        attr_name, [int(v) for v in np.asarray(values[node.input[index]]).reshape(-1)]))
    del node.input[index:]
    return None


def _must_be_default(node, name, default=0):
    value = _attribute(node, name)
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    if value not in (None, default):
        return "%s %s sets %s=%s, which opset %d has no form of" % (
            node.op_type, node.name, name, value, TARGET)
    _drop_attribute(node, name)
    return None


def _softmax(graph, node, shapes):
    """From opset 13 on, Softmax normalises along its one axis; up to 12 it flattens from the
    axis on. Along the last axis the two agree; along another one (YOLOv8's box distributions)
    that axis is swapped to the end and back. Returns (replacement nodes, problem)."""
    axis = _attribute(node, "axis")
    axis = -1 if axis is None else axis
    rank = len(shapes.get(node.input[0]) or [])
    if not rank or not -rank <= axis < rank:
        return [node], "%s %s over axis %d of a tensor of unknown rank has no opset %d form" % (
            node.op_type, node.name, axis, TARGET)
    axis %= rank
    _drop_attribute(node, "axis")
    node.attribute.append(helper.make_attribute("axis", rank - 1))
    if axis == rank - 1:
        return [node], None
    perm = list(range(rank))
    perm[axis], perm[-1] = perm[-1], perm[axis]
    moved = fresh_name(graph, node.output[0] + "_axis_moved")
    normalised = fresh_name(graph, node.output[0] + "_axis_last")
    source, result = node.input[0], node.output[0]
    node.input[0], node.output[0] = moved, normalised
    return [helper.make_node("Transpose", [source], [moved], perm=perm), node,
            helper.make_node("Transpose", [normalised], [result], perm=perm)], None


def _resize(graph, node):
    # Up to opset 12 the roi input must be present, even when the mode ignores it.
    if len(node.input) > 1 and not node.input[1]:
        name = fresh_name(graph, "resize_roi")
        graph.initializer.append(numpy_helper.from_array(np.zeros(0, np.float32), name))
        node.input[1] = name
    return None


def _hard_swish(graph, node):
    """HardSwish (opset 14) is x * HardSigmoid(x) with alpha 1/6 and beta 0.5."""
    gate = fresh_name(graph, node.output[0] + "_gate")
    return [
        helper.make_node("HardSigmoid", [node.input[0]], [gate], alpha=1.0 / 6.0, beta=0.5),
        helper.make_node("Mul", [node.input[0], gate], [node.output[0]]),
    ]


def _mean_nodes(graph, source, output, axes, shape):
    """The mean over `axes`, kept as size 1. Over the last axis alone (transformers normalise
    each token over its channels) it is a product with a column of 1/C: both runtimes multiply
    matrices natively, while neither reduces along the last axis of a 3-D tensor."""
    width = shape[-1] if shape else None
    if axes == [len(shape) - 1] and width:
        column = fresh_name(graph, output + "_column")
        graph.initializer.append(numpy_helper.from_array(
            np.full((width, 1), 1.0 / width, np.float32), column))
        return [helper.make_node("MatMul", [source, column], [output])]
    return [helper.make_node("ReduceMean", [source], [output], axes=axes, keepdims=1)]


def _layer_normalization(graph, node, shapes):
    """LayerNormalization (opset 17, transformers and ConvNeXt) in the operations it is defined
    by: (x - mean) / sqrt(variance + epsilon) * scale + bias over the axes from `axis` on.
    Returns (replacement nodes, problem)."""
    shape = shapes.get(node.input[0]) or []
    rank = len(shape)
    axis = _attribute(node, "axis")
    axis = -1 if axis is None else axis
    if not rank or not -rank <= axis < rank:
        return [node], "LayerNormalization %s over axis %d of a tensor of unknown rank" % (
            node.name, axis)
    if any(node.output[1:]):
        return [node], ("LayerNormalization %s also gives its mean or deviation, which opset %d "
                        "has no single operator for" % (node.name, TARGET))
    axes = list(range(axis % rank, rank))
    epsilon = _attribute(node, "epsilon")
    epsilon = 1e-5 if epsilon is None else epsilon
    out = node.output[0]
    name = {k: fresh_name(graph, "%s_%s" % (out, k)) for k in (
        "mean", "centred", "square", "variance", "epsilon", "padded", "deviation", "normalised",
        "scaled")}
    graph.initializer.append(numpy_helper.from_array(np.array(epsilon, np.float32),
                                                     name["epsilon"]))
    nodes = _mean_nodes(graph, node.input[0], name["mean"], axes, shape)
    nodes += [
        helper.make_node("Sub", [node.input[0], name["mean"]], [name["centred"]]),
        helper.make_node("Mul", [name["centred"], name["centred"]], [name["square"]]),
    ]
    nodes += _mean_nodes(graph, name["square"], name["variance"], axes, shape)
    nodes += [
        helper.make_node("Add", [name["variance"], name["epsilon"]], [name["padded"]]),
        helper.make_node("Sqrt", [name["padded"]], [name["deviation"]]),
        helper.make_node("Div", [name["centred"], name["deviation"]], [name["normalised"]]),
    ]
    has_bias = len(node.input) > 2 and node.input[2]
    nodes.append(helper.make_node("Mul", [name["normalised"], node.input[1]],
                                  [name["scaled"] if has_bias else out]))
    if has_bias:
        nodes.append(helper.make_node("Add", [name["scaled"], node.input[2]], [out]))
    return nodes, None


def _rewrite(graph, node, values, shapes):
    """Returns (replacement nodes, problem)."""
    op = node.op_type
    if op == "HardSwish":
        return _hard_swish(graph, node), None
    if op == "Split":
        return [node], _input_to_attribute(node, 1, "split", values)
    if op in ("Squeeze", "Unsqueeze", "ReduceSum"):
        return [node], _input_to_attribute(node, 1, "axes", values)
    if op == "Reshape":
        return [node], _must_be_default(node, "allowzero")
    if op == "BatchNormalization":
        return [node], _must_be_default(node, "training_mode")
    if op == "Shape":
        return [node], _shape(node)
    if op in ("Softmax", "LogSoftmax", "Hardmax"):
        return _softmax(graph, node, shapes)
    if op == "Resize":
        return [node], _resize(graph, node)
    if op == "LayerNormalization":
        return _layer_normalization(graph, node, shapes)
    if op == "ScatterND":
        return [node], _must_be_default(node, "reduction", "none")
    if op in SAME_MEANING:
        return [node], None
    return [node], "operator %s (%s) has no opset %d form that the import knows" % (
        op, node.name or "unnamed", TARGET)


def _shape(node):
    if _attribute(node, "start") is None and _attribute(node, "end") is None:
        return None
    return "Shape %s takes a slice of the shape, which opset %d has no form of" % (
        node.name, TARGET)


def _changed_after_target(op, version):
    try:
        return defs.get_schema(op, version).since_version != defs.get_schema(
            op, TARGET).since_version
    except Exception:  # not defined at the target opset, or not at all
        return True


def bring_to_target(model, shapes):
    """Rewrites `model` in place to opset 12 when it is newer, and to 11 when older than 10.
    Returns the problems found (an empty list when the graph now reads in opset 10 to 12)."""
    version = default_opset(model)
    foreign = sorted({e.domain for e in model.opset_import if e.domain not in ("", "ai.onnx")})
    if foreign:
        return ["uses operators of the domain(s) %s, which neither runtime reads" %
                ", ".join(foreign)]
    if version < contract.OPSET_MIN:
        try:
            converted = onnx.version_converter.convert_version(model, 11)
        except Exception as error:  # the converter's own assertion text says which operator
            return ["cannot convert opset %d to 11: %s" % (version, str(error).strip())]
        model.CopyFrom(converted)
        return []
    if version <= contract.OPSET_MAX:
        return []
    graph = model.graph
    values = constant_values(graph)
    problems, nodes = [], []
    for node in graph.node:
        if _changed_after_target(node.op_type, version):
            replacement, problem = _rewrite(graph, node, values, shapes)
        else:
            replacement, problem = [node], None
        if problem:
            problems.append(problem)
        nodes.extend(replacement)
    del graph.node[:]
    graph.node.extend(nodes)
    set_default_opset(model, TARGET)
    model.ir_version = min(model.ir_version, 7)
    return problems
