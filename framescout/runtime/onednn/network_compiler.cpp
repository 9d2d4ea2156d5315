// Compiling a model into oneDNN primitives, as a pipeline of passes over the operator table:
// recognise layer normalisation spelled node by node, validate, fold constants and infer
// shapes, fuse (input scaling, activations), choose layouts (which values are written
// channels-last; a convolution's kernel is chosen as it is lowered,
// from how its input came to lie), lower each node, plan the arena, gather the weights.

#include <functional>
#include <mutex>

#include "runtime/onednn/arena_plan.h"
#include "runtime/onednn/graph_budgets.h"
#include "runtime/onednn/graph_folding.h"
#include "runtime/onednn/graph_validation.h"
#include "runtime/onednn/layer_norm_matching.h"
#include "runtime/onednn/layout_policy.h"
#include "runtime/onednn/lowering.h"

namespace framescout::platform::onednn {
namespace {

std::unique_ptr<Network::Impl> networkFor(const Graph& graph) {
    auto impl = std::make_unique<Network::Impl>();
    impl->inputName = graph.inputName;
    impl->inputDims = graph.inputDims;
    impl->outputNames = graph.outputNames;
    return impl;
}

LoadResult refused(const GraphIssue& issue) {
    LoadResult result;
    result.unsupportedOperator = issue.unsupportedOperator;
    result.error = issue.error;
    result.unsupportedNode = issue.node;
    return result;
}

// Lowers the fused graph into the network's steps, then places its memory.
LowerResult compile(Graph& graph, Network::Impl& net) {
    const FusionPlan fusion = fuseActivations(graph);
    const std::set<std::string> readDense = readDenseValues(graph);
    Lowering lowering(graph, net, fusion, readDense);
    if (auto unsupported = lowering.lowerAll()) return unsupported;
    planArena(net);
    if (!viewsStayInStorage(net)) return Unsupported{"a step reaches beyond its memory"};
    if (net.arenaBytes + net.scratchpadBytes > kArenaBytesMost) {
        return overBudget("arena of " + std::to_string(net.arenaBytes + net.scratchpadBytes) +
                          " bytes over the budget");
    }
    if (!gatherWeights(net)) return Unsupported{"out of memory for the weights"};
    return std::nullopt;
}

// Whatever read the graph from the file: the bytes, or a message parsed already.
using GraphReader = std::function<std::string(Graph&)>;

LoadResult load(const GraphReader& read) {
    LoadResult result;
    Graph graph;
    result.error = read(graph);
    if (!result.error.empty()) return result;
    // The graph is checked as it came before and after the node-by-node forms are replaced:
    // a malformed part must not vanish into a fused node.
    GraphIssue issue = validateGraph(graph);
    if (issue.error.empty() && fuseDecomposedLayerNorms(graph) > 0) issue = validateGraph(graph);
    // An unsupported operator alone still lets folding check the nodes before it.
    if (issue.error.empty()) issue = foldConstantsAndInferShapes(graph);
    if (!issue.ok()) return refused(issue);
    foldIntoWindows(graph);
    foldInputScaling(graph);
    hoistActivations(graph);
    auto impl = networkFor(graph);
    try {
        if (auto unsupported = compile(graph, *impl)) {
            if (unsupported->refused) {
                result.error = unsupported->what;
            } else {
                result.unsupportedOperator = unsupported->what;
                result.unsupportedNode = unsupported->node;
            }
            return result;
        }
    } catch (const dnnl::error& e) {
        result.unsupportedOperator = std::string("oneDNN: ") + e.what();
        return result;
    }
    result.network = std::make_shared<const Network>(std::move(impl));
    return result;
}

// A fault the checks did not foresee (an exception of the standard library while folding or
// lowering) refuses the model like a malformed one.
// oneDNN sets up its process-wide state (primitive cache, CPU dispatch) on the first primitive
// it creates, unguarded; two models compiled side by side would both do it. One small
// primitive made once, before any compile goes on, leaves nothing to set up.
void settleOnednnOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
        const dnnl::memory::desc one({1}, dnnl::memory::data_type::f32,
                                     dnnl::memory::format_tag::a);
        const dnnl::eltwise_forward::primitive_desc pd(
            dnnl::eltwise_forward::desc(dnnl::prop_kind::forward_inference,
                                        dnnl::algorithm::eltwise_relu, one, 0.0f),
            engine);
        const dnnl::eltwise_forward primitive(pd);
    });
}

LoadResult loadGuarded(const GraphReader& read) {
    try {
        settleOnednnOnce();
        return load(read);
    } catch (const std::exception& e) {
        LoadResult result;
        result.error = std::string("refused: ") + e.what();
        return result;
    }
}

std::string checkGuarded(const GraphReader& read) {
    try {
        Graph graph;
        const std::string error = read(graph);
        if (!error.empty()) return error;
        GraphIssue issue = validateGraph(graph);
        if (issue.error.empty()) issue = foldConstantsAndInferShapes(graph);
        return issue.error;
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

}  // namespace

LoadResult loadNetwork(const void* bytes, std::size_t size) {
    return loadGuarded([&](Graph& graph) { return parseModel(bytes, size, graph); });
}

LoadResult loadNetwork(const onnx::ModelProto& model, std::size_t size) {
    return loadGuarded([&](Graph& graph) { return parseModel(model, size, graph); });
}

std::string checkModel(const void* bytes, std::size_t size) {
    return checkGuarded([&](Graph& graph) { return parseModel(bytes, size, graph); });
}

std::string checkModel(const onnx::ModelProto& model, std::size_t size) {
    return checkGuarded([&](Graph& graph) { return parseModel(model, size, graph); });
}

}  // namespace framescout::platform::onednn
