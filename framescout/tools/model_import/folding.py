"""Folds the shape arithmetic exporters leave (Shape, Gather, integer arithmetic on the result,
Slice bounds computed from it) into constants once the input size is fixed, so that shape
inference follows the graph to its output. Only integer values and shapes are folded: a float
computation keeps the arithmetic the export wrote."""

import numpy as np
from onnx import helper, numpy_helper

from .graph import constant_values, inferred_shapes

PASSES = 8  # each pass can give shape inference the sizes the next one folds


def _attribute(node, name, default=None):
    for attr in node.attribute:
        if attr.name == name:
            return helper.get_attribute_value(attr)
    return default


def _integer(array):
    return array is not None and array.dtype.kind in "iu"


def _divide(a, b):
    """Integer division as ONNX defines it: truncated toward zero."""
    if np.any(b == 0):
        return None
    quotient = np.abs(a) // np.abs(b)
    return (np.sign(a) * np.sign(b) * quotient).astype(np.result_type(a, b))


def _shape(node, shapes):
    shape = shapes.get(node.input[0])
    if shape is None or None in shape:
        return None
    start, end = _attribute(node, "start", 0), _attribute(node, "end", len(shape))
    return np.array(shape[start:end], np.int64)


def _slice(inputs):
    data, starts, ends = inputs[0], inputs[1], inputs[2]
    axes = inputs[3] if len(inputs) > 3 and inputs[3] is not None else range(len(starts))
    steps = inputs[4] if len(inputs) > 4 and inputs[4] is not None else [1] * len(starts)
    index = [slice(None)] * data.ndim
    for axis, start, end, step in zip(axes, starts, ends, steps):
        index[int(axis)] = slice(int(start), int(end), int(step))
    return data[tuple(index)]


def _axes(node, inputs):
    if len(inputs) > 1 and inputs[1] is not None:
        return [int(a) for a in inputs[1]]
    return list(_attribute(node, "axes", []))


def _unsqueeze(node, inputs):
    result = inputs[0]
    axes = _axes(node, inputs)
    rank = result.ndim + len(axes)
    for axis in sorted(a % rank for a in axes):
        result = np.expand_dims(result, axis)
    return result


def _squeeze(node, inputs):
    axes = _axes(node, inputs)
    return np.squeeze(inputs[0], axis=tuple(axes) if axes else None)


ARITHMETIC = {"Add": np.add, "Sub": np.subtract, "Mul": np.multiply}


def _evaluate(node, values, shapes):
    """The node's single output as a numpy array when it is integer shape arithmetic on
    known values, else None."""
    op = node.op_type
    if op == "Shape":
        return _shape(node, shapes)
    if len(node.output) != 1 or not node.input:
        return None
    inputs = [values.get(name) if name else None for name in node.input]
    if inputs[0] is None or not all(v is not None for v, n in zip(inputs, node.input) if n):
        return None
    if op in ARITHMETIC and _integer(inputs[0]) and _integer(inputs[1]):
        return ARITHMETIC[op](inputs[0], inputs[1])
    if op == "Div" and _integer(inputs[0]) and _integer(inputs[1]):
        return _divide(inputs[0], inputs[1])
    if not _integer(inputs[0]):
        return None
    if op == "Gather":
        return np.take(inputs[0], inputs[1], axis=_attribute(node, "axis", 0))
    if op == "Concat":
        return np.concatenate(inputs, axis=_attribute(node, "axis", 0))
    if op == "Unsqueeze":
        return _unsqueeze(node, inputs)
    if op == "Squeeze":
        return _squeeze(node, inputs)
    if op == "Slice":
        return _slice(inputs)
    if op == "Cast" and _attribute(node, "to") == 7:  # INT64
        return inputs[0].astype(np.int64)
    return None


def fold_shape_arithmetic(model):
    """Replaces the nodes that compute integers from fixed shapes by constants, in place."""
    graph = model.graph
    outputs = {o.name for o in graph.output}
    for _ in range(PASSES):
        shapes = inferred_shapes(model)
        values = constant_values(graph)
        kept, folded = [], False
        for node in graph.node:
            try:
                result = None if node.output[0] in outputs else _evaluate(node, values, shapes)
            except (ValueError, IndexError, TypeError):  # malformed: left to the checks
                result = None
            if result is None:
                kept.append(node)
                continue
            result = np.asarray(result)
            values[node.output[0]] = result
            graph.initializer.append(numpy_helper.from_array(result, node.output[0]))
            folded = True
        if not folded:
            return
        del graph.node[:]
        graph.node.extend(kept)
