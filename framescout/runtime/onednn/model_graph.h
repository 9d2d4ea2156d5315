#pragma once

// An ONNX graph read into plain structures: constants by value, nodes in topological order,
// every activation with its static shape once inferred.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace onnx {
class ModelProto;
}

namespace framescout::platform::onednn {

using Dims = std::vector<std::int64_t>;

std::int64_t elementCount(const Dims& dims);

// The product of the dims when every dim is >= 0 and the product of the dims other than zero at
// most cap; false otherwise (a negative dim, or dims over cap, however large, even beside a zero).
bool countWithin(const Dims& dims, std::int64_t cap, std::int64_t& count);

// A constant tensor. Shape arithmetic is integral, weights are 32-bit floats.
struct Tensor {
    Dims dims;
    bool integral = false;
    std::vector<float> floats;
    std::vector<std::int64_t> ints;

    std::size_t size() const { return integral ? ints.size() : floats.size(); }
    double at(std::size_t i) const { return integral ? double(ints[i]) : double(floats[i]); }
};

// The attribute types the runtime reads (the numbers are ONNX's).
enum class AttributeType {
    Undefined = 0,
    Float = 1,
    Int = 2,
    String = 3,
    Tensor = 4,
    Floats = 6,
    Ints = 7
};

struct Attribute {
    AttributeType type = AttributeType::Undefined;
    std::int64_t i = 0;
    float f = 0;
    std::string s;
    std::vector<std::int64_t> ints;
    std::vector<float> floats;
    std::vector<Tensor> tensors;
};

struct Node {
    std::string name;          // as the model names it; may be empty
    std::size_t position = 0;  // in the model's list of nodes, for naming an unnamed one
    std::string op;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::map<std::string, Attribute> attributes;

    bool has(const std::string& key) const { return attributes.count(key) != 0; }
    std::int64_t intAttr(const std::string& key, std::int64_t fallback) const;
    float floatAttr(const std::string& key, float fallback) const;
    std::string stringAttr(const std::string& key, const std::string& fallback) const;
    std::vector<std::int64_t> intsAttr(const std::string& key) const;
    // The input at index, or "" when absent (ONNX marks skipped optional inputs with "").
    const std::string& input(std::size_t index) const;
};

struct Graph {
    std::int64_t opset = 0;
    std::size_t modelBytes = 0;  // the size of the file the graph came from
    std::string inputName;
    Dims inputDims;
    std::vector<std::string> outputNames;
    std::vector<Node> nodes;
    std::map<std::string, Tensor> constants;
    std::map<std::string, Dims> shapes;  // of activations, filled by shape inference
    // Bytes of constants folding may still create, and whether a fold was refused for that.
    std::int64_t foldBytesLeft = 0;
    bool foldBudgetSpent = false;

    bool isConstant(const std::string& name) const { return constants.count(name) != 0; }
};

// Parses model.onnx bytes. The model must have one float input of fixed shape [1, C, H, W]
// (initialisers listed as inputs do not count) and float outputs. Returns "" on success.
std::string parseModel(const void* bytes, std::size_t size, Graph& graph);
// The same over a message already parsed from a file of size bytes.
std::string parseModel(const onnx::ModelProto& model, std::size_t size, Graph& graph);

}  // namespace framescout::platform::onednn
