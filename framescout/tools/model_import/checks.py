"""Checks of a model against what the module reads. Each check returns a list of problems, plain
sentences a user can act on; an empty list means the model fits."""

import warnings

import onnx
from onnx import TensorProto

from . import contract
from .graph import (default_opset, dims, element_name, element_type, inferred_shapes,
                    real_inputs, shape_text)


def load(path):
    """Returns (model or None, problems)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        return None, ["cannot read %s: %s" % (path, error.strerror)]
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # protobuf's own note on the same bytes
            model = onnx.load_model_from_string(data)
    except Exception:  # protobuf's DecodeError and friends
        return None, ["not an ONNX model (the file does not parse)"]
    if not model.graph.node:
        return None, ["not an ONNX model (the file holds no graph)"]
    try:
        onnx.checker.check_model(model)
    except Exception as error:  # the checker's message names the offending node
        return None, ["fails the ONNX checker: %s" % str(error).strip()]
    return model, []


def _check_opset(model):
    version = default_opset(model)
    problems = []
    if not contract.OPSET_MIN <= version <= contract.OPSET_MAX:
        problems.append("opset %d; the runtimes read opsets %d to %d (the import tool converts it)"
                        % (version, contract.OPSET_MIN, contract.OPSET_MAX))
    foreign = sorted({e.domain for e in model.opset_import if e.domain not in ("", "ai.onnx")})
    if foreign:
        problems.append("uses the operator domain(s) %s, which neither runtime reads" %
                        ", ".join(foreign))
    return problems


def _check_input(model, role):
    inputs = real_inputs(model.graph)
    expected = [1, 3, role.side, role.side]
    if len(inputs) != 1:
        return ["has %d inputs (%s); the module feeds one, %r" % (
            len(inputs), ", ".join(i.name for i in inputs), contract.INPUT_NAME)]
    given = inputs[0]
    problems = []
    if given.name != contract.INPUT_NAME:
        problems.append("input is named %r; the module feeds %r" % (given.name,
                                                                     contract.INPUT_NAME))
    if element_type(given) != TensorProto.FLOAT:
        problems.append("input is %s; the module feeds float32" % element_name(given))
    if dims(given) != expected:
        problems.append("input is %s; the module feeds %s (RGB, 0..255)" % (
            shape_text(dims(given)), shape_text(expected)))
    return problems


def _check_output_shape(shape, role):
    if role is contract.DETECTOR:
        if shape is None or len(shape) != 3 or shape[0] not in (1, None):
            return ["output is %s; the decoding reads [1, N, 5 + classes]" % shape_text(shape)]
        if None not in shape and shape[1] < shape[2]:
            return ["output is %s: the values of a candidate must be the last axis "
                    "([1, N, 5 + classes], YOLOv5's layout); this looks like [1, 4 + classes, N] "
                    "(YOLOv8's layout, which has no objectness: import the export with the "
                    "import tool, which turns it into rows)" % shape_text(shape)]
        if shape[2] is not None and shape[2] < contract.BOX_VALUES + 1:
            return ["output has %d values per candidate; a detector gives centre x, centre y, "
                    "width, height, objectness and at least one class score (6 or more)"
                    % shape[2]]
        return []
    if shape is None or len(shape) != 2 or shape[0] not in (1, None):
        return ["output is %s; the module reads [1, classes]" % shape_text(shape)]
    return []


def output_shape(model):
    """The output's shape, from the declaration or else from shape inference."""
    declared = dims(model.graph.output[0])
    if declared is not None and None not in declared:
        return declared
    return inferred_shapes(model).get(model.graph.output[0].name, declared)


def _check_output(model, role):
    outputs = model.graph.output
    if len(outputs) != 1:
        return ["has %d outputs (%s); the module reads one, %r" % (
            len(outputs), ", ".join(o.name for o in outputs), role.output)]
    problems = []
    if outputs[0].name != role.output:
        problems.append("output is named %r; the module reads %r" % (outputs[0].name,
                                                                     role.output))
    if element_type(outputs[0]) != TensorProto.FLOAT:
        problems.append("output is %s; the module reads float32" % element_name(outputs[0]))
    return problems + _check_output_shape(output_shape(model), role)


def check_model(model, role):
    """Problems of a model that is meant to sit in the module's folder as `role`."""
    return _check_opset(model) + _check_input(model, role) + _check_output(model, role)
