#pragma once

// Small ONNX models built in the test itself, for graphs the exporters would never write: one
// float input "image" [1, C, H, W], initialisers, nodes, one float output "out".

#include <cstdint>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

namespace fstest {

class OnnxModelBuilder {
 public:
    explicit OnnxModelBuilder(const std::vector<std::int64_t>& inputDims, std::int64_t opset = 11);

    // An initialiser; returns its name.
    std::string floats(const std::vector<std::int64_t>& dims, const std::vector<float>& values);
    std::string ints(const std::vector<std::int64_t>& dims,
                     const std::vector<std::int64_t>& values);
    // A weight whose values the file says lie in another file.
    std::string externalFloats(const std::vector<std::int64_t>& dims, const std::string& path);
    // A node with one output; returns the output's name.
    std::string node(const std::string& op, const std::vector<std::string>& inputs);
    // A node with the given output names (any of them may be read before it is defined).
    void node(const std::string& op, const std::vector<std::string>& inputs,
              const std::vector<std::string>& outputs);
    // Names the last node added.
    void name(const std::string& nodeName);
    // Attributes of the last node added.
    void intsAttribute(const std::string& name, const std::vector<std::int64_t>& values);
    void intAttribute(const std::string& name, std::int64_t value);
    void stringAttribute(const std::string& name, const std::string& value);
    void floatTensorAttribute(const std::string& name, const std::vector<float>& values);

    // Declares a value as one more output of the graph, beside "out".
    void output(const std::string& name);

    // The serialised model with `output` as the graph's output "out".
    std::string bytes(const std::string& output);

 private:
    onnx::ModelProto model_;
    int next_ = 0;
};

}  // namespace fstest
