"""A plain numpy evaluation of the small ONNX graphs make_op_graphs.py writes, for operators
OpenCV 4.6 does not read (or reads differently): the expected outputs those graphs are checked
against. Written from the operators' definitions, one function each, no convolution."""

import numpy as np
from onnx import numpy_helper


def _attrs(node):
    out = {}
    for a in node.attribute:
        if a.type == a.FLOAT:
            out[a.name] = a.f
        elif a.type == a.INT:
            out[a.name] = a.i
        elif a.type == a.INTS:
            out[a.name] = list(a.ints)
        elif a.type == a.FLOATS:
            out[a.name] = list(a.floats)
        elif a.type == a.STRING:
            out[a.name] = a.s.decode()
        elif a.type == a.TENSOR:
            out[a.name] = numpy_helper.to_array(a.t)
    return out


def _layer_norm(x, scale, bias=None, axis=-1, epsilon=1e-5):
    axes = tuple(range(axis % x.ndim, x.ndim))
    mean = x.mean(axis=axes, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=axes, keepdims=True)
    y = (x - mean) / np.sqrt(var + epsilon) * scale
    return y + bias if bias is not None else y


def _softmax(x, axis, opset):
    if opset < 13:  # coerced to 2-D at the axis
        axis = axis % x.ndim
        flat = x.reshape(int(np.prod(x.shape[:axis])), -1)
        e = np.exp(flat - flat.max(axis=1, keepdims=True))
        return (e / e.sum(axis=1, keepdims=True)).reshape(x.shape)
    e = np.exp(x - x.max(axis=axis, keepdims=True))
    return e / e.sum(axis=axis, keepdims=True)


def _axes(a, inputs, index):
    if "axes" in a:
        return a["axes"]
    return [int(v) for v in inputs[index]] if len(inputs) > index and inputs[index] is not None \
        else None


def _unsqueeze(x, axes):
    rank = x.ndim + len(axes)
    for axis in sorted(v % rank for v in axes):
        x = np.expand_dims(x, axis)
    return x


def _split(x, a, inputs, outputs):
    axis = a.get("axis", 0)
    sizes = a.get("split") or (list(inputs[1]) if len(inputs) > 1 and inputs[1] is not None
                               else [x.shape[axis] // outputs] * outputs)
    return np.split(x, np.cumsum(sizes)[:-1], axis=axis)


def _slice(x, inputs):
    starts, ends = inputs[1], inputs[2]
    axes = inputs[3] if len(inputs) > 3 else range(len(starts))
    steps = inputs[4] if len(inputs) > 4 else [1] * len(starts)
    index = [slice(None)] * x.ndim
    for s, e, ax, st in zip(starts, ends, axes, steps):
        index[ax] = slice(int(s), int(e), int(st))
    return x[tuple(index)]


def _resize_nearest(x, inputs):
    sizes = inputs[3] if len(inputs) > 3 and inputs[3] is not None and inputs[3].size else None
    if sizes is None:
        sizes = np.floor(np.array(x.shape) * inputs[2]).astype(np.int64)
    out = x
    for axis, size in enumerate(sizes):
        # asymmetric, floor: source index floor(i * in / out)
        index = np.floor(np.arange(size) * x.shape[axis] / size).astype(np.int64)
        out = np.take(out, index, axis=axis)
    return out


def _clip(x, a, inputs):
    lo = inputs[1] if len(inputs) > 1 and inputs[1] is not None else a.get("min", -np.inf)
    hi = inputs[2] if len(inputs) > 2 and inputs[2] is not None else a.get("max", np.inf)
    return np.clip(x, lo, hi)


def _gemm(a, b, c, attrs):
    a = a.T if attrs.get("transA") else a
    b = b.T if attrs.get("transB") else b
    y = attrs.get("alpha", 1.0) * (a @ b)
    return y if c is None else y + attrs.get("beta", 1.0) * c


def _op(node, inputs, opset):
    a = _attrs(node)
    x = inputs[0] if inputs else None
    t = node.op_type
    simple = {
        "Add": np.add, "Sub": np.subtract, "Mul": np.multiply, "Div": np.divide,
        "Pow": np.power, "MatMul": np.matmul, "Equal": np.equal,
    }
    if t in simple:
        return [simple[t](inputs[0], inputs[1])]
    if t == "Sqrt":
        return [np.sqrt(x)]
    if t == "Relu":
        return [np.maximum(x, 0)]
    if t == "Sigmoid":
        return [1.0 / (1.0 + np.exp(-x))]
    if t == "Identity":
        return [x]
    if t == "Where":
        return [np.where(x, inputs[1], inputs[2])]
    if t == "ReduceMean":
        return [x.mean(axis=tuple(a["axes"]), keepdims=bool(a.get("keepdims", 1)))]
    if t == "LayerNormalization":
        return [_layer_norm(x, inputs[1], inputs[2] if len(inputs) > 2 else None,
                            a.get("axis", -1), a.get("epsilon", 1e-5))]
    if t == "Softmax":
        return [_softmax(x, a.get("axis", 1 if opset < 13 else -1), opset)]
    if t == "Transpose":
        return [np.transpose(x, a.get("perm"))]
    if t == "Gemm":
        return [_gemm(x, inputs[1], inputs[2] if len(inputs) > 2 else None, a)]
    if t == "Concat":
        return [np.concatenate(inputs, axis=a["axis"])]
    if t == "Shape":
        return [np.array(x.shape, np.int64)]
    if t == "Gather":
        return [np.take(x, inputs[1], axis=a.get("axis", 0))]
    if t == "Expand":
        return [x * np.ones(tuple(int(v) for v in inputs[1]), x.dtype)]
    if t == "ConstantOfShape":
        value = a.get("value", np.zeros(1, np.float32))
        return [np.full(tuple(int(v) for v in x), value.reshape(-1)[0], value.dtype)]
    if t == "Range":
        return [np.arange(x, inputs[1], inputs[2]).astype(x.dtype)]
    if t == "Cast":
        return [x.astype(np.int64 if a["to"] == 7 else np.float32)]
    if t == "Reshape":
        return [x.reshape(tuple(int(v) if v != 0 else x.shape[i]
                                for i, v in enumerate(inputs[1])))]
    if t == "Squeeze":
        axes = _axes(a, inputs, 1)
        return [np.squeeze(x, axis=tuple(axes) if axes is not None else None)]
    if t == "Unsqueeze":
        return [_unsqueeze(x, _axes(a, inputs, 1))]
    if t == "Split":
        return _split(x, a, inputs, len(node.output))
    if t == "Slice":
        return [_slice(x, inputs)]
    if t == "Clip":
        return [_clip(x, a, inputs)]
    if t == "Resize" and a.get("mode") == "nearest":
        return [_resize_nearest(x, inputs)]
    raise NotImplementedError(t)


def run(model, image):
    """The graph's output "out" for the input "image"."""
    values = {i.name: numpy_helper.to_array(i) for i in model.graph.initializer}
    values["image"] = image
    opset = model.opset_import[0].version
    for node in model.graph.node:
        if node.op_type == "Constant":
            values[node.output[0]] = _attrs(node)["value"]
            continue
        inputs = [values[i] if i else None for i in node.input]
        for name, value in zip(node.output, _op(node, inputs, opset)):
            values[name] = np.asarray(value)
    return values["out"].astype(np.float32)
