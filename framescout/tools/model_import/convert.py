"""Turns one export into the model the module loads for a role (detector or classifier)."""

from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from . import compat, contract, folding, layouts, opset
from .checks import check_model, output_shape
from .graph import (dims, element_name, element_type, fresh_name, inferred_shapes, prune,
                    real_inputs, rename_uses, rename_value, set_dims, shape_text)


@dataclass
class Scaling:
    """What the export expects of its input, given the raw RGB value x in 0..255:
    (x * scale - mean[c]) / std[c] for channel c (R, G, B)."""
    scale: float
    mean: Sequence[float] = (0.0, 0.0, 0.0)
    std: Sequence[float] = (1.0, 1.0, 1.0)

    def factors(self):
        """Per-channel a and b with a x + b equal to the expression above."""
        std = np.asarray(self.std, np.float64)
        a = self.scale / std
        b = -np.asarray(self.mean, np.float64) / std
        return a.astype(np.float32), b.astype(np.float32)


@dataclass
class Request:
    role: contract.Role
    scaling: Scaling
    output: Optional[str] = None
    softmax: bool = False
    # The detector output's layout (layouts.ROWS or layouts.CHANNELS); None: told by its shape.
    layout: Optional[str] = None


def _input_problems(graph, role):
    inputs = real_inputs(graph)
    if len(inputs) != 1:
        return ["has %d inputs (%s); a %s export takes one image" % (
            len(inputs), ", ".join(i.name for i in inputs), role.kind)]
    given = inputs[0]
    if element_type(given) != TensorProto.FLOAT:
        return ["input %r is %s; export the model in float32 (not half precision)" % (
            given.name, element_name(given))]
    shape = dims(given)
    if layouts.input_layout(shape, role.side) is None:
        return ["input %r is %s; the %s takes %s or %s (RGB): export it for %d x %d input" % (
            given.name, shape_text(shape), role.kind,
            shape_text(layouts.input_shape(layouts.NCHW, role.side)),
            shape_text(layouts.input_shape(layouts.NHWC, role.side)), role.side, role.side)]
    return []


def _choose_output(graph, request):
    names = [o.name for o in graph.output]
    if request.output:
        if request.output not in names:
            return None, ["has no output %r (outputs: %s)" % (request.output, ", ".join(names))]
        return request.output, []
    if len(names) != 1:
        return None, ["has %d outputs (%s); name the one to keep with --output" % (
            len(names), ", ".join(names))]
    return names[0], []


def _free_name(graph, name, keep=None):
    """Renames an inner value that happens to carry one of the module's names."""
    inner = {n for node in graph.node for n in node.output}
    if name in inner and name != keep:
        rename_value(graph, name, fresh_name(graph, name + "_inner"))


def _add_prelude(graph, scaling, layout, side):
    """The export's input scaling as the graph's first operations, fed by the raw "image";
    a channels-last export gets the scaled image transposed to its layout. A model that scales
    its input itself (a Keras rescaling layer) is given the image as it is."""
    _free_name(graph, contract.INPUT_NAME)
    old = real_inputs(graph)[0]
    a, b = scaling.factors()
    identity = not np.any(a != 1) and not np.any(b != 0)
    scaled = contract.INPUT_NAME if identity else fresh_name(graph, "image_scaled")
    channels_last = fresh_name(graph, "image_nhwc") if layout == layouts.NHWC else None
    rename_uses(graph, old.name, channels_last or scaled)
    old.name = contract.INPUT_NAME
    set_dims(old, layouts.input_shape(layouts.NCHW, side))
    nodes = []
    if not identity:
        nodes += _scaling_nodes(graph, a, b, scaled)
    if channels_last:
        nodes += layouts.channels_last_input(graph, scaled, channels_last)
    for node in reversed(nodes):
        graph.node.insert(0, node)


def _scaling_nodes(graph, a, b, scaled):
    """image * a (+ b) per channel into `scaled`."""
    a_name = fresh_name(graph, "input_scale")
    graph.initializer.append(numpy_helper.from_array(a.reshape(1, 3, 1, 1), a_name))
    if not np.any(b != 0):
        return [helper.make_node("Mul", [contract.INPUT_NAME, a_name], [scaled])]
    b_name = fresh_name(graph, "input_shift")
    graph.initializer.append(numpy_helper.from_array(b.reshape(1, 3, 1, 1), b_name))
    product = fresh_name(graph, "image_product")
    return [helper.make_node("Mul", [contract.INPUT_NAME, a_name], [product]),
            helper.make_node("Add", [product, b_name], [scaled])]


def _finish_output(graph, chosen, request, layout, shape):
    """Keeps the chosen output alone, flattens or adds softmax for a classifier, turns a
    detector's channels layout into rows, renames."""
    keep = [o for o in graph.output if o.name == chosen]
    del graph.output[:]
    graph.output.extend(keep)
    prune(graph)
    last = chosen
    if layout == layouts.CHANNELS:
        last = layouts.rows_from_channels(graph, last, shape)
    if request.role is contract.CLASSIFIER:
        shape = dims(keep[0])
        if shape is not None and len(shape) > 2:
            flat = fresh_name(graph, "flat_scores")
            graph.node.append(helper.make_node("Flatten", [last], [flat], axis=1))
            last = flat
        if request.softmax:
            probabilities = fresh_name(graph, "probabilities")
            graph.node.append(helper.make_node("Softmax", [last], [probabilities], axis=1))
            last = probabilities
    if any(i.name == chosen for i in graph.input):
        return ["output %r is the input itself" % chosen]
    _free_name(graph, request.role.output, keep=last)
    rename_value(graph, last, request.role.output)
    out = graph.output[0]
    out.name = request.role.output
    out.type.tensor_type.ClearField("shape")
    return []


def _declare_output_shape(model, known):
    """The output's shape from inference or else `known` (what the export declared, in the
    rows the module reads): shape inference cannot follow the shape arithmetic that torch
    leaves around Slice and Reshape, though both runtimes fold it."""
    shape = output_shape(model)
    if shape is None or None in shape:
        shape = known
    if shape is not None and None not in shape:
        set_dims(model.graph.output[0], shape)


def _output_layout(graph, chosen, request, shapes):
    """(layout, shape) of the chosen output, or (None, problem)."""
    declared = next(dims(o) for o in graph.output if o.name == chosen)
    shape = declared if declared is not None and None not in declared else shapes.get(
        chosen, declared)
    if request.role is not contract.DETECTOR:
        return layouts.ROWS, shape
    layout = layouts.detector_layout(shape, request.layout)
    if layout == layouts.CHANNELS:
        problem = layouts.channels_problem(shape)
        if problem:
            return None, problem
        print("note: detector output %s read as YOLOv8's layout [1, 4 + classes, N]; it becomes "
              "rows [1, %d, %d] whose objectness is the best class score" % (
                  shape_text(shape), shape[2], shape[1] + 1))
    return layout, shape


def prepare(model, request):
    """Rewrites the export `model` in place. Returns the problems; none means it now fits."""
    graph = model.graph
    problems = _input_problems(graph, request.role)
    if problems:
        return problems
    chosen, problems = _choose_output(graph, request)
    if problems:
        return problems
    side = request.role.side
    given = real_inputs(graph)[0]
    symbolic = None in dims(given)
    layout = layouts.input_layout(dims(given), side)
    set_dims(given, layouts.input_shape(layout, side))
    del graph.value_info[:]
    folding.fold_shape_arithmetic(model)
    shapes = inferred_shapes(model)
    problems = opset.bring_to_target(model, shapes)
    if problems:
        return problems
    output_layout, shape = _output_layout(graph, chosen, request, shapes)
    if output_layout is None:
        return [shape]
    _add_prelude(graph, request.scaling, layout, side)
    problems = _finish_output(graph, chosen, request, output_layout, shape)
    if problems:
        return problems
    compat.gemm_with_transposed_weights(graph)
    compat.subtraction_from_constant(graph)
    compat.identities_of_constants(graph)
    compat.full_shape_constants_in_5d(graph, inferred_shapes(model))
    _declare_output_shape(model, layouts.final_shape(output_layout, shape)
                          if request.role is contract.DETECTOR else None)
    problems = check_model(model, request.role)
    if symbolic and None in (output_shape(model) or [None]):
        problems.append("the export's input has symbolic dimensions and its output's shape "
                        "follows from them through computations the import does not fold: "
                        "export it for a fixed %d x %d input" % (side, side))
    return problems
