/*
 * Turns a model's bytes into a simpler ONNX file with its constants already computed.
 * foldForOtherRuntime parses the bytes twice: into this runtime's Graph, which is validated and
 * folded to learn what is left, and into the ONNX message, which serialize rewrites from that
 * result. Surviving nodes come from the file's own message, with inputs renamed only where an
 * Identity was dropped. Validation has to come first, since nodes are matched by output name.
 */
#include "runtime/onednn/folded_onnx.h"

#include <climits>
#include <map>
#include <set>

#include <onnx/onnx_pb.h>

#include "runtime/onednn/graph_folding.h"
#include "runtime/onednn/graph_validation.h"
#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {
namespace {

onnx::TensorProto tensorProto(const std::string& name, const Tensor& t) {
    onnx::TensorProto proto;
    proto.set_name(name);
    for (std::int64_t d : t.dims) proto.add_dims(d);
    if (t.integral) {
        proto.set_data_type(onnx::TensorProto::INT64);
        for (std::int64_t v : t.ints) proto.add_int64_data(v);
    } else {
        proto.set_data_type(onnx::TensorProto::FLOAT);
        // These are the values' bytes as they lie in memory; ONNX defines raw data as
        // little-endian, so the host must be too.
        proto.set_raw_data(std::string(reinterpret_cast<const char*>(t.floats.data()),
                                       t.floats.size() * sizeof(float)));
    }
    return proto;
}

// A subgraph can read outer values by name without its node listing them as inputs. The set of
// read names in serialize would miss those and drop initialisers still needed.
bool hasSubgraph(const onnx::GraphProto& graph) {
    for (const onnx::NodeProto& node : graph.node()) {
        for (const onnx::AttributeProto& a : node.attribute()) {
            if (a.has_g() || a.graphs_size() > 0) return true;
        }
    }
    return false;
}

// The file's own nodes that folding left, in the file's order; a node is known by its first
// output, which validation made unique.
std::vector<onnx::NodeProto> keptNodes(const onnx::GraphProto& proto, const Graph& folded) {
    std::set<std::string> left;
    for (const Node& n : folded.nodes) {
        if (!n.outputs.empty()) left.insert(n.outputs[0]);
    }
    std::vector<onnx::NodeProto> kept;
    for (const onnx::NodeProto& node : proto.node()) {
        if (node.output_size() > 0 && left.count(node.output(0)) != 0) kept.push_back(node);
    }
    return kept;
}

// Each Identity is dropped and its readers read its input, unless the graph returns its output.
std::vector<onnx::NodeProto> withoutIdentities(std::vector<onnx::NodeProto> nodes,
                                               const std::set<std::string>& returned) {
    std::map<std::string, std::string> alias;
    std::vector<onnx::NodeProto> out;
    for (onnx::NodeProto& node : nodes) {
        // Inputs are renamed before the node itself is examined, so chains collapse: with b =
        // Identity(a) and c = Identity(b), c maps straight to a. This relies on each node coming
        // after those it reads.
        for (std::string& input : *node.mutable_input()) {
            const auto a = alias.find(input);
            if (a != alias.end()) input = a->second;
        }
        if (node.op_type() == "Identity" && node.domain().empty() && node.input_size() == 1 &&
            node.output_size() == 1 && returned.count(node.output(0)) == 0) {
            alias[node.output(0)] = node.input(0);
            continue;
        }
        out.push_back(std::move(node));
    }
    return out;
}

std::vector<char> serialize(onnx::ModelProto& model, const Graph& folded) {
    onnx::GraphProto& graph = *model.mutable_graph();
    std::set<std::string> returned;
    for (const auto& o : graph.output()) returned.insert(o.name());
    std::vector<onnx::NodeProto> nodes = withoutIdentities(keptNodes(graph, folded), returned);

    // Returned names count as read, so a graph output that folding made constant is still written
    // as an initialiser.
    std::set<std::string> read(returned);
    for (const onnx::NodeProto& node : nodes) read.insert(node.input().begin(), node.input().end());
    // Copied out first, because clearing the graph's initialisers destroys them.
    std::map<std::string, onnx::TensorProto> original;
    for (const onnx::TensorProto& t : graph.initializer()) original.emplace(t.name(), t);

    graph.clear_initializer();
    for (const auto& [name, tensor] : folded.constants) {
        if (read.count(name) == 0) continue;
        const auto stored = original.find(name);
        // The file's own tensor keeps its element type; a folded one is float or int64.
        *graph.add_initializer() =
            stored != original.end() ? stored->second : tensorProto(name, tensor);
    }
    graph.clear_node();
    for (onnx::NodeProto& node : nodes) *graph.add_node() = std::move(node);
    // Listed inputs: the image, and initialisers still read (older IR versions list them).
    google::protobuf::RepeatedPtrField<onnx::ValueInfoProto> inputs;
    for (const auto& input : graph.input()) {
        if (input.name() == folded.inputName || read.count(input.name()) != 0)
            *inputs.Add() = input;
    }
    graph.mutable_input()->Swap(&inputs);
    // The recorded types of intermediate values may name ones that are gone.
    graph.clear_value_info();
    const std::string text = model.SerializeAsString();
    return std::vector<char>(text.begin(), text.end());
}

}  // namespace

FoldedOnnx foldForOtherRuntime(const void* bytes, std::size_t size) {
    FoldedOnnx result;
    try {
        Graph graph;
        result.refusal = parseModel(bytes, size, graph);
        if (!result.refusal.empty()) return result;
        GraphIssue issue = validateGraph(graph);
        // Folding runs only on a graph that passed validation; an error from either step becomes
        // the refusal.
        if (issue.error.empty()) issue = foldConstantsAndInferShapes(graph);
        result.refusal = issue.error;
        if (!result.refusal.empty()) return result;
        onnx::ModelProto model;
        // ParseFromArray takes an int length. Returning here leaves both refusal and bytes empty:
        // the model passed the checks but was not rewritten.
        if (size > INT_MAX || !model.ParseFromArray(bytes, static_cast<int>(size)) ||
            hasSubgraph(model.graph())) {
            return result;
        }
        result.bytes = serialize(model, graph);
    } catch (const std::exception& e) {
        result.refusal = std::string("refused: ") + e.what();
        // A refused model carries no bytes, whichever step threw.
        result.bytes.clear();
    }
    return result;
}

}  // namespace framescout::platform::onednn
