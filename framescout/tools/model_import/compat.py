"""Rewrites for OpenCV 4.6's ONNX importer, which the module falls back to for any graph the
oneDNN runtime does not take. Each rewrite keeps the function the graph computes."""

import numpy as np
from onnx import helper, numpy_helper

from .graph import constant_values, fresh_name

ELEMENT_WISE = ("Add", "Sub", "Mul", "Div")


def _set_attribute(node, name, value):
    kept = [a for a in node.attribute if a.name != name]
    del node.attribute[:]
    node.attribute.extend(kept)
    node.attribute.append(helper.make_attribute(name, value))


def gemm_with_transposed_weights(graph):
    """OpenCV reads a Gemm's constant B only in the transB=1 layout."""
    values = constant_values(graph)
    for node in graph.node:
        if node.op_type != "Gemm" or len(node.input) < 2 or node.input[1] not in values:
            continue
        trans_b = next((helper.get_attribute_value(a) for a in node.attribute
                        if a.name == "transB"), 0)
        if trans_b:
            continue
        name = fresh_name(graph, node.input[1] + "_t")
        graph.initializer.append(numpy_helper.from_array(
            np.ascontiguousarray(values[node.input[1]].T), name))
        node.input[1] = name
        _set_attribute(node, "transB", 1)


def full_shape_constants_in_5d(graph, shapes):
    """OpenCV broadcasts a constant operand of an element-wise operation on a 5-D tensor wrongly
    unless the constant already has the full shape (YOLOv5's head multiplies by the stride, a
    scalar, in 5-D)."""
    values = constant_values(graph)
    for node in graph.node:
        if node.op_type not in ELEMENT_WISE:
            continue
        shape = shapes.get(node.output[0])
        if not shape or len(shape) != 5 or None in shape:
            continue
        for k, name in enumerate(node.input):
            if name not in values or values[name].size == 1 or list(values[name].shape) == shape:
                continue
            full = np.ascontiguousarray(np.broadcast_to(values[name], shape))
            expanded = fresh_name(graph, name + "_full")
            graph.initializer.append(numpy_helper.from_array(full.astype(values[name].dtype),
                                                             expanded))
            node.input[k] = expanded


def subtraction_from_constant(graph):
    """c - x with a constant c (YOLOv8's anchor points minus the left-top distances) becomes
    x * -1 + c: the oneDNN runtime takes a constant only as the second operand. Negation is
    exact and a + (-b) rounds as a - b, so the values stay the same to the bit."""
    values = constant_values(graph)
    nodes = []
    for node in graph.node:
        # Integer subtractions are shape arithmetic, which the runtimes fold as they stand.
        if (node.op_type == "Sub" and node.input[0] in values and node.input[1] not in values
                and values[node.input[0]].dtype.kind == "f"):
            minus_one = fresh_name(graph, "minus_one")
            graph.initializer.append(numpy_helper.from_array(
                np.array(-1, values[node.input[0]].dtype), minus_one))
            negated = fresh_name(graph, node.output[0] + "_negated")
            nodes.append(helper.make_node("Mul", [node.input[1], minus_one], [negated]))
            nodes.append(helper.make_node("Add", [negated, node.input[0]], list(node.output),
                                          name=node.name))
        else:
            nodes.append(node)
    del graph.node[:]
    graph.node.extend(nodes)


def identities_of_constants(graph):
    """torch's exporter puts an Identity on weights that several layers share; OpenCV 4.6's
    importer stops at an Identity whose input is a weight. Its readers read the weight itself."""
    values = constant_values(graph)
    outputs = {o.name for o in graph.output}
    dropped = {}
    for node in graph.node:
        if (node.op_type == "Identity" and node.input[0] in values and
                node.output[0] not in outputs):
            dropped[node.output[0]] = node.input[0]
    if not dropped:
        return
    kept = [n for n in graph.node if not (n.op_type == "Identity" and n.output[0] in dropped)]
    for node in kept:
        for k, name in enumerate(node.input):
            node.input[k] = dropped.get(name, name)
    del graph.node[:]
    graph.node.extend(kept)
