// Reading model.onnx with the ONNX protobuf classes into the runtime's own graph structures.

#include "runtime/onednn/model_graph.h"

#include <cstring>
#include <set>

#include <onnx/onnx_pb.h>

namespace framescout::platform::onednn {

// No dims give 1, since a scalar holds one element, and a zero dim gives 0. The product must fit
// 64 bits, as nothing here checks it; countWithin is the one that does.
std::int64_t elementCount(const Dims& dims) {
    std::int64_t n = 1;
    for (std::int64_t d : dims) n *= d;
    return n;
}

bool countWithin(const Dims& dims, std::int64_t cap, std::int64_t& count) {
    // A zero dim empties the tensor but leaves the others to be multiplied by the shape rules:
    // they too must multiply to at most cap.
    std::int64_t nonZero = 1;
    // Remembered apart from the product, so that {0, 5} counts 0 elements while the 5 is still
    // held against the cap.
    bool empty = false;
    for (std::int64_t d : dims) {
        if (d < 0) return false;
        if (d == 0) {
            empty = true;
            continue;
        }
        // Dividing the cap instead of multiplying first keeps the test itself from overflowing:
        // with cap 10, nonZero 4 and d 3, 10 / 3 is 3 and 4 > 3 refuses the 12.
        if (nonZero > cap / d) return false;
        nonZero *= d;
    }
    // Written only once every dim has passed; the early returns above leave the caller's count as
    // it was.
    count = empty ? 0 : nonZero;
    // The loop already keeps each product within the cap, so this matters only for a cap below 1
    // when nothing was multiplied and nonZero is still 1.
    return nonZero <= cap;
}

// The fallback stands for a missing key only. The attribute's type is not looked at: one stored
// with another type gives whatever its i holds, so types must be checked elsewhere. The float and
// string getters work the same way.
std::int64_t Node::intAttr(const std::string& key, std::int64_t fallback) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? fallback : it->second.i;
}

float Node::floatAttr(const std::string& key, float fallback) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? fallback : it->second.f;
}

std::string Node::stringAttr(const std::string& key, const std::string& fallback) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? fallback : it->second.s;
}

// A missing key and an empty list look alike here; has() tells them apart.
std::vector<std::int64_t> Node::intsAttr(const std::string& key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::vector<std::int64_t>{} : it->second.ints;
}

// Returns a reference, so the empty string must be static to outlive the call. A reference to a
// real input lasts only while the node's inputs stay unchanged.
const std::string& Node::input(std::size_t index) const {
    static const std::string none;
    return index < inputs.size() ? inputs[index] : none;
}

namespace {

// Copies with memcpy because the bytes of a string need not be aligned for T. The division drops a
// tail too short for one value: 10 bytes read as float give 2 values.
template <class T>
std::vector<T> rawValues(const std::string& raw) {
    std::vector<T> values(raw.size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), raw.data(), values.size() * sizeof(T));
    return values;
}

// Raw bytes win over the typed field when both are set; without them each element of the field is
// converted to T.
template <class T, class Field>
std::vector<T> valuesOf(const onnx::TensorProto& proto, const Field& field) {
    if (proto.has_raw_data()) return rawValues<T>(proto.raw_data());
    return std::vector<T>(field.begin(), field.end());
}

// The stored values, widened to the runtime's two kinds; false for another element type.
bool readValues(const onnx::TensorProto& proto, Tensor& tensor) {
    switch (proto.data_type()) {
        case onnx::TensorProto::FLOAT:
            tensor.floats = valuesOf<float>(proto, proto.float_data());
            return true;
        case onnx::TensorProto::DOUBLE: {
            const auto values = valuesOf<double>(proto, proto.double_data());
            // Tensor keeps 32-bit floats only, so doubles lose precision here.
            tensor.floats.assign(values.begin(), values.end());
            return true;
        }
        case onnx::TensorProto::INT64:
            tensor.integral = true;
            tensor.ints = valuesOf<std::int64_t>(proto, proto.int64_data());
            return true;
        case onnx::TensorProto::INT32: {
            tensor.integral = true;
            const auto values = valuesOf<std::int32_t>(proto, proto.int32_data());
            tensor.ints.assign(values.begin(), values.end());
            return true;
        }
        case onnx::TensorProto::BOOL: {
            // A mask for Where: one byte each when raw, else in the int32 field.
            tensor.integral = true;
            if (proto.has_raw_data()) {
                const auto values = rawValues<std::uint8_t>(proto.raw_data());
                for (const std::uint8_t v : values) tensor.ints.push_back(v != 0 ? 1 : 0);
            } else {
                for (const std::int32_t v : proto.int32_data())
                    tensor.ints.push_back(v != 0 ? 1 : 0);
            }
            return true;
        }
        default:
            return false;
    }
}

// Why a tensor cannot be read, or "".
std::string readTensor(const onnx::TensorProto& proto, Tensor& tensor) {
    // Weights stored outside the file are never read: the file names a path of its choosing.
    if (proto.data_location() == onnx::TensorProto::EXTERNAL || proto.external_data_size() > 0) {
        return "external data";
    }
    tensor.dims.assign(proto.dims().begin(), proto.dims().end());
    std::int64_t count = 0;
    // Done before any value is copied, so negative or huge dims are refused early: 65536 x 65536
    // fails because 65536 > INT32_MAX / 65536 = 32767.
    if (!countWithin(tensor.dims, INT32_MAX, count)) return "dims out of range";
    if (!readValues(proto, tensor)) return "element type " + std::to_string(proto.data_type());
    // Ties the stored values to the dims, so code that indexes up to the element count stays in
    // bounds. Dims [2, 3] with five floats are refused as "5 values for 6 elements", and a tensor
    // without dims must hold exactly one value.
    if (static_cast<std::int64_t>(tensor.size()) != count) {
        return std::to_string(tensor.size()) + " values for " + std::to_string(count) + " elements";
    }
    return "";
}

std::string readAttribute(const onnx::AttributeProto& proto, Attribute& attribute) {
    // Types outside the read set (graphs, strings) stay Undefined: no rule accepts them.
    switch (proto.type()) {
        case onnx::AttributeProto::FLOAT:
        case onnx::AttributeProto::INT:
        case onnx::AttributeProto::STRING:
        case onnx::AttributeProto::TENSOR:
        case onnx::AttributeProto::FLOATS:
        case onnx::AttributeProto::INTS:
            attribute.type = static_cast<AttributeType>(proto.type());
            break;
        default:
            break;
    }
    // Every field is copied whatever the type; those the message does not set come out as
    // protobuf's defaults.
    attribute.i = proto.i();
    attribute.f = proto.f();
    attribute.s = proto.s();
    attribute.ints.assign(proto.ints().begin(), proto.ints().end());
    attribute.floats.assign(proto.floats().begin(), proto.floats().end());
    if (proto.has_t()) {
        // The tensor is read in place, so tensors holds one entry after a good read and is empty
        // for an attribute without a tensor.
        attribute.tensors.emplace_back();
        return readTensor(proto.t(), attribute.tensors.back());
    }
    return "";
}

// Appends to dims, which must come in empty; on false it may hold the leading dims already
// accepted.
bool fixedDims(const onnx::ValueInfoProto& info, Dims& dims) {
    if (!info.type().has_tensor_type()) return false;
    const auto& tensor = info.type().tensor_type();
    if (tensor.elem_type() != onnx::TensorProto::FLOAT) return false;
    for (const auto& d : tensor.shape().dim()) {
        // A symbolic dim, such as a named batch size, has no dim_value and is refused like a zero
        // or negative one.
        if (!d.has_dim_value() || d.dim_value() <= 0) return false;
        dims.push_back(d.dim_value());
    }
    return true;
}

std::string readInitializers(const onnx::GraphProto& proto, Graph& graph) {
    for (const auto& init : proto.initializer()) {
        Tensor tensor;
        const std::string why = readTensor(init, tensor);
        if (!why.empty()) return "initializer " + init.name() + ": " + why;
        // emplace keeps the first tensor when a name repeats.
        graph.constants.emplace(init.name(), std::move(tensor));
    }
    return "";
}

// The one graph input that is no initialiser.
std::string readInput(const onnx::GraphProto& proto, Graph& graph) {
    for (const auto& input : proto.input()) {
        // Models may list their initialisers among the inputs too, so the constants must be read
        // before this runs.
        if (graph.isConstant(input.name())) continue;
        // A non-empty inputName doubles as the mark that an input was already found.
        if (!graph.inputName.empty()) return "more than one input";
        graph.inputName = input.name();
        if (!fixedDims(input, graph.inputDims) || graph.inputDims.size() != 4 ||
            graph.inputDims[0] != 1) {
            return "input " + input.name() + " is not float [1, C, H, W]";
        }
    }
    if (graph.inputName.empty()) return "no input";
    // Gives shape inference its starting point.
    graph.shapes[graph.inputName] = graph.inputDims;
    return "";
}

std::string readNode(const onnx::NodeProto& proto, Node& node) {
    node.name = proto.name();
    node.op = proto.op_type();
    // An operator of another domain keeps its domain in its name, which no row has.
    if (!proto.domain().empty() && proto.domain() != "ai.onnx") {
        // Relu of a domain called custom becomes custom.Relu, while an empty domain and ai.onnx
        // both mean the standard operators.
        node.op = proto.domain() + "." + node.op;
    }
    node.inputs.assign(proto.input().begin(), proto.input().end());
    node.outputs.assign(proto.output().begin(), proto.output().end());
    for (const auto& attr : proto.attribute()) {
        // The entry is created before it is read, so has() also finds an attribute whose type
        // stayed Undefined.
        const std::string why = readAttribute(attr, node.attributes[attr.name()]);
        if (!why.empty()) return "attribute " + attr.name() + " of " + node.op + ": " + why;
    }
    return "";
}

}  // namespace

// ParseFromArray takes an int, so the size is bounded before the cast. The graph copies what it
// needs, which lets the message die on return.
std::string parseModel(const void* bytes, std::size_t size, Graph& graph) {
    onnx::ModelProto model;
    if (size > static_cast<std::size_t>(INT32_MAX) ||
        !model.ParseFromArray(bytes, static_cast<int>(size))) {
        return "not an ONNX model";
    }
    return parseModel(model, size, graph);
}

// Needs a fresh graph, since outputs and nodes are appended. After a failure the graph is left
// partly filled and is not to be used.
std::string parseModel(const onnx::ModelProto& model, std::size_t size, Graph& graph) {
    for (const auto& opset : model.opset_import()) {
        // Other domains' versions are skipped; opset stays 0 when the standard domain is not
        // imported.
        if (opset.domain().empty() || opset.domain() == "ai.onnx") graph.opset = opset.version();
    }
    graph.modelBytes = size;
    const onnx::GraphProto& proto = model.graph();
    std::string why = readInitializers(proto, graph);
    if (why.empty()) why = readInput(proto, graph);
    if (!why.empty()) return why;
    for (const auto& output : proto.output()) graph.outputNames.push_back(output.name());
    if (graph.outputNames.empty()) return "no output";
    for (const auto& nodeProto : proto.node()) {
        Node& node = graph.nodes.emplace_back();
        // The node is already in the list, so its index is the size less one: 0 for the first.
        node.position = graph.nodes.size() - 1;
        why = readNode(nodeProto, node);
        if (!why.empty()) return why;
    }
    return "";
}

}  // namespace framescout::platform::onednn
