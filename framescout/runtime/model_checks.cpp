// The loader's checks of model.onnx, read with the ONNX protobuf classes. A tensor whose stored
// bytes do not match its dims is the path by which a hand-made file reaches a runtime's weight
// loops with the wrong length (OpenCV's fully connected layer divides by the element count of
// an empty blob, which kills the process with SIGFPE), so every stored tensor is measured here.

#include "runtime/model_checks.h"

#include <climits>
#include <set>
#include <string>

#include <onnx/onnx_pb.h>

namespace framescout::platform {
namespace {

using onnx::TensorProto;

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// Bytes per element in raw_data; 0 for a type that has no fixed size or that neither runtime
// knows (STRING, the 8-bit floats, the 4-bit integers of newer opsets).
std::int64_t rawElementSize(int type) {
    switch (type) {
        case TensorProto::BOOL:
        case TensorProto::INT8:
        case TensorProto::UINT8:
            return 1;
        case TensorProto::INT16:
        case TensorProto::UINT16:
        case TensorProto::FLOAT16:
        case TensorProto::BFLOAT16:
            return 2;
        case TensorProto::FLOAT:
        case TensorProto::INT32:
        case TensorProto::UINT32:
            return 4;
        case TensorProto::DOUBLE:
        case TensorProto::INT64:
        case TensorProto::UINT64:
        case TensorProto::COMPLEX64:
            return 8;
        case TensorProto::COMPLEX128:
            return 16;
        default:
            return 0;
    }
}

// Values in the typed field that holds the type, per element (complex numbers take two); -1
// for a type without one.
std::int64_t typedValueCount(const TensorProto& t, std::int64_t& perElement) {
    perElement = 1;
    switch (t.data_type()) {
        case TensorProto::FLOAT:
            return t.float_data_size();
        case TensorProto::COMPLEX64:
            perElement = 2;
            return t.float_data_size();
        case TensorProto::DOUBLE:
            return t.double_data_size();
        case TensorProto::COMPLEX128:
            perElement = 2;
            return t.double_data_size();
        case TensorProto::INT64:
            return t.int64_data_size();
        case TensorProto::UINT32:
        case TensorProto::UINT64:
            return t.uint64_data_size();
        case TensorProto::STRING:
            return t.string_data_size();
        case TensorProto::BOOL:
        case TensorProto::INT8:
        case TensorProto::UINT8:
        case TensorProto::INT16:
        case TensorProto::UINT16:
        case TensorProto::INT32:
        case TensorProto::FLOAT16:
        case TensorProto::BFLOAT16:
            return t.int32_data_size();
        default:
            return -1;
    }
}

bool hasTypedValues(const TensorProto& t) {
    return t.float_data_size() > 0 || t.int32_data_size() > 0 || t.string_data_size() > 0 ||
           t.int64_data_size() > 0 || t.double_data_size() > 0 || t.uint64_data_size() > 0;
}

// The element count the dims call for; a refusal for negative, oversized or empty multi-axis
// dims. A rank-1 tensor may be empty (Resize's unused roi and scales are written that way); an
// empty tensor of more axes is a weight without values.
std::optional<Error> countOf(const TensorProto& t, const std::string& what, std::int64_t& count) {
    count = 1;
    for (const std::int64_t d : t.dims()) {
        if (d < 0 || d > kLargestDimension) {
            return Error{what + " has dimension " + std::to_string(d)};
        }
        if (d != 0 && count > INT64_MAX / d) return Error{what + " has too many elements"};
        count *= d;
    }
    if (count == 0 && t.dims_size() > 1) return Error{what + " has a zero dimension"};
    return std::nullopt;
}

std::optional<Error> checkTensor(const TensorProto& t, const std::string& what) {
    if (t.data_location() == TensorProto::EXTERNAL || t.external_data_size() > 0) {
        return Error{what + " is stored outside the file (external data)"};
    }
    if (t.has_segment()) return Error{what + " is stored in segments"};
    std::int64_t count = 0;
    if (auto refused = countOf(t, what, count)) return refused;
    if (t.has_raw_data()) {
        const std::int64_t size = rawElementSize(t.data_type());
        if (size == 0) return Error{what + " has element type " + std::to_string(t.data_type())};
        if (hasTypedValues(t)) return Error{what + " holds both raw and typed values"};
        const auto stored = static_cast<std::int64_t>(t.raw_data().size());
        if (count > INT64_MAX / size || stored != count * size) {
            return Error{what + " holds " + std::to_string(stored) +
                         " bytes where its dims call for " + std::to_string(count) +
                         " elements of " + std::to_string(size) + " bytes"};
        }
        return std::nullopt;
    }
    std::int64_t perElement = 1;
    const std::int64_t stored = typedValueCount(t, perElement);
    if (stored < 0) return Error{what + " has element type " + std::to_string(t.data_type())};
    if (count > INT64_MAX / perElement) return Error{what + " has too many elements"};
    if (stored != count * perElement) {
        return Error{what + " holds " + std::to_string(stored) +
                     " values where its dims call for " + std::to_string(count * perElement)};
    }
    return std::nullopt;
}

std::optional<Error> checkGraph(const onnx::GraphProto& graph, int depth);

std::optional<Error> checkAttribute(const onnx::AttributeProto& a, const std::string& node,
                                    int depth) {
    const std::string what = "attribute " + quoted(a.name()) + " of node " + quoted(node);
    if (a.has_sparse_tensor() || a.sparse_tensors_size() > 0) {
        return Error{what + " is a sparse tensor, which neither runtime reads"};
    }
    if (a.has_t()) {
        if (auto refused = checkTensor(a.t(), what)) return refused;
    }
    for (const TensorProto& t : a.tensors()) {
        if (auto refused = checkTensor(t, what)) return refused;
    }
    if (a.has_g()) {
        if (auto refused = checkGraph(a.g(), depth + 1)) return refused;
    }
    for (const onnx::GraphProto& g : a.graphs()) {
        if (auto refused = checkGraph(g, depth + 1)) return refused;
    }
    return std::nullopt;
}

// Declared shapes of inputs, outputs and inner values: every given dimension at least 1 and
// within the runtimes' int sizes (a named or absent dimension is left to shape inference).
std::optional<Error> checkDeclared(const onnx::ValueInfoProto& info) {
    if (!info.type().has_tensor_type() || !info.type().tensor_type().has_shape()) {
        return std::nullopt;
    }
    for (const auto& d : info.type().tensor_type().shape().dim()) {
        if (d.has_dim_value() && (d.dim_value() < 1 || d.dim_value() > kLargestDimension)) {
            return Error{"value " + quoted(info.name()) + " is declared with dimension " +
                         std::to_string(d.dim_value())};
        }
    }
    return std::nullopt;
}

std::optional<Error> checkGraph(const onnx::GraphProto& graph, int depth) {
    // Protobuf's own parse stops nesting at 100 messages; subgraphs nest far less in practice.
    if (depth > 8) return Error{"subgraphs nested more than 8 deep"};
    if (graph.sparse_initializer_size() > 0) {
        return Error{"sparse initialiser " + quoted(graph.sparse_initializer(0).values().name()) +
                     ", which neither runtime reads"};
    }
    for (const TensorProto& t : graph.initializer()) {
        if (auto refused = checkTensor(t, "initialiser " + quoted(t.name()))) return refused;
    }
    for (const auto* values : {&graph.input(), &graph.output(), &graph.value_info()}) {
        for (const onnx::ValueInfoProto& info : *values) {
            if (auto refused = checkDeclared(info)) return refused;
        }
    }
    for (const onnx::NodeProto& node : graph.node()) {
        const std::string name = node.name().empty() ? node.op_type() : node.name();
        for (const onnx::AttributeProto& a : node.attribute()) {
            if (auto refused = checkAttribute(a, name, depth)) return refused;
        }
    }
    return std::nullopt;
}

// The model contract both runtimes are built for: one image input, float [1, C, H, W] with
// every dimension given (initialisers listed as inputs do not count).
std::optional<Error> checkImageInput(const onnx::GraphProto& graph) {
    std::set<std::string> constants;
    for (const TensorProto& t : graph.initializer()) constants.insert(t.name());
    const onnx::ValueInfoProto* image = nullptr;
    for (const onnx::ValueInfoProto& input : graph.input()) {
        if (constants.count(input.name()) != 0) continue;
        if (image != nullptr) return Error{"more than one input"};
        image = &input;
    }
    if (image == nullptr) return Error{"no input"};
    const auto& type = image->type().tensor_type();
    bool fits = image->type().has_tensor_type() && type.elem_type() == TensorProto::FLOAT &&
                type.shape().dim_size() == 4 && type.shape().dim(0).dim_value() == 1;
    for (const auto& d : type.shape().dim()) fits = fits && d.has_dim_value();
    if (!fits) return Error{"input " + quoted(image->name()) + " is not float [1, C, H, W]"};
    return std::nullopt;
}

// Every name a node reads is defined before it (an input, an initialiser or an earlier node's
// output) and no name is defined twice; OpenCV's importer dereferences what it looks up. Only
// the main graph: a subgraph may read its outer scope.
std::optional<Error> checkDefinitions(const onnx::GraphProto& graph) {
    std::set<std::string> defined;
    for (const onnx::ValueInfoProto& input : graph.input()) defined.insert(input.name());
    for (const TensorProto& t : graph.initializer()) defined.insert(t.name());
    for (const onnx::NodeProto& node : graph.node()) {
        const std::string name = node.name().empty() ? node.op_type() : node.name();
        for (const std::string& input : node.input()) {
            if (!input.empty() && defined.count(input) == 0) {
                return Error{"node " + quoted(name) + " reads " + quoted(input) +
                             ", which nothing before it defines"};
            }
        }
        for (const std::string& output : node.output()) {
            if (!output.empty() && !defined.insert(output).second) {
                return Error{"node " + quoted(name) + " defines " + quoted(output) + " again"};
            }
        }
    }
    for (const onnx::ValueInfoProto& output : graph.output()) {
        if (defined.count(output.name()) == 0) {
            return Error{"output " + quoted(output.name()) + " is not defined"};
        }
    }
    return std::nullopt;
}

std::optional<Error> checkOpset(const onnx::ModelProto& model) {
    bool found = false;
    for (const onnx::OperatorSetIdProto& opset : model.opset_import()) {
        if (!opset.domain().empty() && opset.domain() != "ai.onnx") continue;
        found = true;
        if (opset.version() < kLowestOpset || opset.version() > kHighestOpset) {
            return Error{"opset " + std::to_string(opset.version()) +
                         "; the runtimes read opsets " + std::to_string(kLowestOpset) + " to " +
                         std::to_string(kHighestOpset)};
        }
    }
    if (!found) return Error{"no opset of the default operator domain"};
    return std::nullopt;
}

}  // namespace

std::optional<Error> parseOnnxModel(const void* bytes, std::size_t size, onnx::ModelProto& model) {
    if (size == 0 || size > static_cast<std::size_t>(INT_MAX) ||
        !model.ParseFromArray(bytes, static_cast<int>(size))) {
        return Error{"not an ONNX model"};
    }
    return std::nullopt;
}

std::optional<Error> checkModel(const void* bytes, std::size_t size) {
    onnx::ModelProto model;
    if (auto refused = parseOnnxModel(bytes, size, model)) return refused;
    return checkModel(model);
}

std::optional<Error> checkModel(const onnx::ModelProto& model) {
    if (!model.has_graph()) return Error{"not an ONNX model (no graph)"};
    if (auto refused = checkOpset(model)) return refused;
    if (auto refused = checkGraph(model.graph(), 0)) return refused;
    if (auto refused = checkImageInput(model.graph())) return refused;
    return checkDefinitions(model.graph());
}

}  // namespace framescout::platform
