"""The tensor layouts exporters give that differ from the module's, and the subgraphs that adapt
them: channels-last image inputs (TensorFlow, Keras, TF.js) and detector outputs with one row
per value instead of one row per candidate (YOLOv8 and later, which have no objectness)."""

import numpy as np
from onnx import helper, numpy_helper

from .graph import fresh_name, rename_uses

NCHW = "nchw"
NHWC = "nhwc"
# Detector outputs: [1, N, 5 + C] (YOLOv5, the module's) or [1, 4 + C, N] (YOLOv8).
ROWS = "yolov5"
CHANNELS = "yolov8"
DETECTOR_LAYOUTS = (ROWS, CHANNELS)

TO_NHWC = [0, 2, 3, 1]
TO_NCHW = [0, 3, 1, 2]
V8_BOX_VALUES = 4  # centre x, centre y, width, height; no objectness


def _fits(shape, expected):
    return shape is not None and len(shape) == len(expected) and all(
        d is None or d == e for d, e in zip(shape, expected))


def input_layout(shape, side):
    """NCHW or NHWC for an image input of `side` x `side`, or None when it is neither."""
    if _fits(shape, [1, 3, side, side]):
        return NCHW
    if _fits(shape, [1, side, side, 3]):
        return NHWC
    return None


def input_shape(layout, side):
    return [1, 3, side, side] if layout == NCHW else [1, side, side, 3]


def _consumers(graph, name):
    return [node for node in graph.node if name in node.input]


def _perm(node):
    for attr in node.attribute:
        if attr.name == "perm":
            return list(helper.get_attribute_value(attr))
    return None


def channels_last_input(graph, nchw, nhwc):
    """Feeds the export's channels-last value `nhwc` from the module's NCHW value `nchw`.
    Converters mostly begin with a Transpose back to NCHW; those consumers are then dropped and
    their readers take `nchw` directly instead of transposing twice. Returns the nodes to put
    first in the graph."""
    readers = _consumers(graph, nhwc)
    outputs = {o.name for o in graph.output}
    cancels = readers and nhwc not in outputs and all(
        n.op_type == "Transpose" and _perm(n) == TO_NCHW and n.output[0] not in outputs
        for n in readers)
    if not cancels:
        return [helper.make_node("Transpose", [nchw], [nhwc], perm=TO_NHWC)]
    dropped = {reader.output[0] for reader in readers}
    for name in dropped:
        rename_uses(graph, name, nchw)
    kept = [n for n in graph.node if n.output[0] not in dropped]
    del graph.node[:]
    graph.node.extend(kept)
    return []


def detector_layout(shape, forced=None):
    """The layout of a detector output shape; `forced` is the user's choice. Exports give far
    more candidates than values per candidate, so the shorter axis holds the values."""
    if shape is None or len(shape) != 3 or shape[0] not in (1, None):
        return ROWS  # the contract check names what is wrong with it
    if forced:
        return forced
    if None not in shape[1:] and shape[1] < shape[2]:
        return CHANNELS
    return ROWS


def channels_problem(shape):
    if shape[1] is None or shape[2] is None:
        return ("output is [1, ?, ?]: a YOLOv8-style output needs a fixed number of values and "
                "candidates; export it with a fixed input size")
    if shape[1] <= V8_BOX_VALUES:
        return ("output is [1, %d, %d] (YOLOv8's layout): %d values per candidate leave no class "
                "score after the box" % (shape[1], shape[2], shape[1]))
    return None


def final_shape(layout, shape):
    """The rows [1, N, 5 + C] a detector output of `shape` in `layout` becomes."""
    if shape is None or len(shape) != 3:
        return None
    return [1, shape[2], shape[1] + 1] if layout == CHANNELS else list(shape)


def _constant(graph, base, values):
    name = fresh_name(graph, base)
    graph.initializer.append(numpy_helper.from_array(np.asarray(values, np.int64), name))
    return name


def rows_from_channels(graph, last, shape):
    """Appends the subgraph that turns [1, 4 + C, N] (box, then C class scores per candidate)
    into the module's [1, N, 5 + C] rows. The objectness column is the best class score, taken
    by a max pooling over the class axis (both runtimes pool natively): the decoding reports the
    objectness as a row's score, which is then YOLOv8's own score for the candidate, and it keeps
    the candidates whose best class score is at least the objectness threshold. Returns the name
    of the rows."""
    values, count = shape[1], shape[2]
    classes = values - V8_BOX_VALUES
    box, scores = fresh_name(graph, "v8_box"), fresh_name(graph, "v8_scores")
    planes, pooled = fresh_name(graph, "v8_score_planes"), fresh_name(graph, "v8_best_plane")
    best, stacked = fresh_name(graph, "v8_best_score"), fresh_name(graph, "v8_values")
    rows = fresh_name(graph, "v8_rows")
    graph.node.extend([
        helper.make_node("Split", [last], [box, scores], axis=1, split=[V8_BOX_VALUES, classes]),
        helper.make_node("Reshape", [scores, _constant(graph, "v8_planes_shape",
                                                       [1, 1, classes, count])], [planes]),
        helper.make_node("MaxPool", [planes], [pooled], kernel_shape=[classes, 1]),
        helper.make_node("Reshape", [pooled, _constant(graph, "v8_best_shape", [1, 1, count])],
                         [best]),
        helper.make_node("Concat", [box, best, scores], [stacked], axis=1),
        helper.make_node("Transpose", [stacked], [rows], perm=[0, 2, 1]),
    ])
    return rows
