/*
 * Builds an ONNX model in memory by appending to one protobuf message, then serialises it. Calls
 * that add a constant or a single-output node hand back a generated name, and the caller wires the
 * graph by passing those names as inputs to later nodes. Naming and attribute calls change the
 * node added last, so they have to come before the next node is added. Serialising comes at the
 * end, because it renames a value inside the graph.
 */
#include "onnx_model_builder.h"

namespace fstest {

OnnxModelBuilder::OnnxModelBuilder(const std::vector<std::int64_t>& inputDims, std::int64_t opset) {
    model_.set_ir_version(7);
    auto* id = model_.add_opset_import();
    id->set_domain("");
    id->set_version(opset);
    auto* input = model_.mutable_graph()->add_input();
    input->set_name("image");
    auto* type = input->mutable_type()->mutable_tensor_type();
    type->set_elem_type(onnx::TensorProto::FLOAT);
    // With no dimensions the shape message is never created, which leaves the rank unknown instead
    // of declaring a scalar.
    for (std::int64_t d : inputDims) type->mutable_shape()->add_dim()->set_dim_value(d);
}

std::string OnnxModelBuilder::floats(const std::vector<std::int64_t>& dims,
                                     const std::vector<float>& values) {
    auto* t = model_.mutable_graph()->add_initializer();
    // Constants and node outputs share this counter, so names stay distinct: a first constant is
    // "k1" and the node reading it yields "v2".
    t->set_name("k" + std::to_string(++next_));
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (std::int64_t d : dims) t->add_dims(d);
    for (float v : values) t->add_float_data(v);
    return t->name();
}

std::string OnnxModelBuilder::ints(const std::vector<std::int64_t>& dims,
                                   const std::vector<std::int64_t>& values) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name("k" + std::to_string(++next_));
    t->set_data_type(onnx::TensorProto::INT64);
    for (std::int64_t d : dims) t->add_dims(d);
    for (std::int64_t v : values) t->add_int64_data(v);
    return t->name();
}

std::string OnnxModelBuilder::externalFloats(const std::vector<std::int64_t>& dims,
                                             const std::string& path) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name("k" + std::to_string(++next_));
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (std::int64_t d : dims) t->add_dims(d);
    // No values are stored and the path is not opened here; type and dimensions still describe the
    // tensor.
    t->set_data_location(onnx::TensorProto::EXTERNAL);
    auto* location = t->add_external_data();
    location->set_key("location");
    location->set_value(path);
    return t->name();
}

std::string OnnxModelBuilder::node(const std::string& op, const std::vector<std::string>& inputs) {
    const std::string out = "v" + std::to_string(++next_);
    node(op, inputs, {out});
    return out;
}

void OnnxModelBuilder::node(const std::string& op, const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs) {
    auto* n = model_.mutable_graph()->add_node();
    n->set_op_type(op);
    for (const std::string& in : inputs) n->add_input(in);
    for (const std::string& out : outputs) n->add_output(out);
}

void OnnxModelBuilder::name(const std::string& nodeName) {
    // Needs at least one node. Constants live in a separate list, so adding one in between does
    // not change which node is last.
    model_.mutable_graph()->mutable_node()->rbegin()->set_name(nodeName);
}

void OnnxModelBuilder::intsAttribute(const std::string& name,
                                     const std::vector<std::int64_t>& values) {
    auto* a = model_.mutable_graph()->mutable_node()->rbegin()->add_attribute();
    a->set_name(name);
    // Readers use the type to tell which field holds the value, so it must match the field filled
    // below.
    a->set_type(onnx::AttributeProto::INTS);
    for (std::int64_t v : values) a->add_ints(v);
}

void OnnxModelBuilder::intAttribute(const std::string& name, std::int64_t value) {
    auto* a = model_.mutable_graph()->mutable_node()->rbegin()->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(value);
}

void OnnxModelBuilder::stringAttribute(const std::string& name, const std::string& value) {
    auto* a = model_.mutable_graph()->mutable_node()->rbegin()->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::STRING);
    a->set_s(value);
}

void OnnxModelBuilder::floatTensorAttribute(const std::string& name,
                                            const std::vector<float>& values) {
    auto* a = model_.mutable_graph()->mutable_node()->rbegin()->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::TENSOR);
    a->mutable_t()->set_data_type(onnx::TensorProto::FLOAT);
    // The tensor is one-dimensional: three values give dimensions [3].
    a->mutable_t()->add_dims(static_cast<std::int64_t>(values.size()));
    for (float v : values) a->mutable_t()->add_float_data(v);
}

// Use a value other than the one passed to bytes(), whose renaming covers nodes but not this list.
void OnnxModelBuilder::output(const std::string& name) {
    auto* info = model_.mutable_graph()->add_output();
    info->set_name(name);
    info->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
}

// Call once, with a node's output: the model itself changes, and a second call would append
// another "out".
std::string OnnxModelBuilder::bytes(const std::string& output) {
    onnx::GraphProto* graph = model_.mutable_graph();
    for (auto& n : *graph->mutable_node()) {
        // Readers are renamed along with the producer, otherwise a node using this value
        // internally would lose its input.
        for (auto& in : *n.mutable_input()) {
            if (in == output) in = "out";
        }
        for (auto& out : *n.mutable_output()) {
            if (out == output) out = "out";
        }
    }
    auto* info = graph->add_output();
    info->set_name("out");
    info->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
    std::string serialised;
    model_.SerializeToString(&serialised);
    return serialised;
}

}  // namespace fstest
