"""Small helpers over an ONNX graph: real inputs, shapes, fresh names, renaming, pruning."""

import onnx
from onnx import TensorProto, shape_inference

ELEMENT_NAMES = {value: name.lower() for name, value in TensorProto.DataType.items()}


def default_opset(model):
    for entry in model.opset_import:
        if entry.domain in ("", "ai.onnx"):
            return entry.version
    return 0


def set_default_opset(model, version):
    for entry in model.opset_import:
        if entry.domain in ("", "ai.onnx"):
            entry.version = version


def real_inputs(graph):
    """Graph inputs that are fed at run time (old exports also list their weights as inputs)."""
    weights = {init.name for init in graph.initializer}
    return [i for i in graph.input if i.name not in weights]


def element_type(value_info):
    return value_info.type.tensor_type.elem_type


def element_name(value_info):
    return ELEMENT_NAMES.get(element_type(value_info), "unknown")


def dims(value_info):
    """The declared shape: ints where fixed, None where symbolic or unknown; None if no shape."""
    tensor = value_info.type.tensor_type
    if not tensor.HasField("shape"):
        return None
    return [d.dim_value if d.HasField("dim_value") else None for d in tensor.shape.dim]


def shape_text(shape):
    if shape is None:
        return "of unknown shape"
    return "[" + ", ".join("?" if d is None else str(d) for d in shape) + "]"


def set_dims(value_info, shape):
    tensor = value_info.type.tensor_type
    tensor.ClearField("shape")
    for d in shape:
        tensor.shape.dim.add().dim_value = d


def fresh_name(graph, base):
    used = {i.name for i in graph.input} | {o.name for o in graph.output}
    used |= {i.name for i in graph.initializer}
    for node in graph.node:
        used.update(node.input)
        used.update(node.output)
    name, n = base, 0
    while name in used:
        n += 1
        name = "%s_%d" % (base, n)
    return name


def rename_uses(graph, old, new):
    """Every node input named `old` reads `new` instead."""
    for node in graph.node:
        for k, name in enumerate(node.input):
            if name == old:
                node.input[k] = new


def rename_value(graph, old, new):
    """The value `old` (a node output) is called `new` everywhere."""
    for node in graph.node:
        for k, name in enumerate(node.output):
            if name == old:
                node.output[k] = new
    rename_uses(graph, old, new)
    for info in graph.value_info:
        if info.name == old:
            info.name = new


def prune(graph):
    """Drops the nodes and weights that no graph output depends on."""
    needed = {o.name for o in graph.output}
    kept = []
    for node in reversed(graph.node):
        if any(name in needed for name in node.output):
            kept.append(node)
            needed.update(n for n in node.input if n)
    kept.reverse()
    del graph.node[:]
    graph.node.extend(kept)
    weights = [i for i in graph.initializer if i.name in needed]
    del graph.initializer[:]
    graph.initializer.extend(weights)
    inputs = [i for i in graph.input if i.name in needed]
    del graph.input[:]
    graph.input.extend(inputs)


def inferred_shapes(model):
    """Shapes of every value after ONNX shape inference: name -> dims (see dims())."""
    try:
        inferred = shape_inference.infer_shapes(model, data_prop=True)
    except Exception:  # shape inference is a help here, never a verdict
        return {}
    shapes = {}
    for info in list(inferred.graph.value_info) + list(inferred.graph.output) + list(
            inferred.graph.input):
        shapes[info.name] = dims(info)
    for init in inferred.graph.initializer:
        shapes[init.name] = list(init.dims)
    return shapes


def constant_values(graph):
    """name -> numpy array for weights and Constant node outputs."""
    values = {init.name: onnx.numpy_helper.to_array(init) for init in graph.initializer}
    for node in graph.node:
        if node.op_type == "Constant" and len(node.output) == 1:
            for attr in node.attribute:
                if attr.name == "value":
                    values[node.output[0]] = onnx.numpy_helper.to_array(attr.t)
    return values
