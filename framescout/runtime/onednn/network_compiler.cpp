// Compiling a model into oneDNN primitives, as a pipeline of passes over the operator table:
// validate, fold constants and infer shapes, fuse (input scaling, activations), choose layouts
// (which values are written channels-last; a convolution's kernel is chosen as it is lowered,
// from how its input came to lie), lower each node, plan the arena, gather the weights.

#include "runtime/onednn/arena_plan.h"
#include "runtime/onednn/graph_budgets.h"
#include "runtime/onednn/graph_folding.h"
#include "runtime/onednn/graph_validation.h"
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
    return result;
}

// Lowers the fused graph into the network's steps, then places its memory.
LowerResult compile(Graph& graph, Network::Impl& net) {
    const FusionPlan fusion = fuseActivations(graph);
    const std::set<std::string> readDense = readDenseValues(graph);
    Lowering lowering(graph, net, fusion, readDense);
    if (auto unsupported = lowering.lowerAll()) return unsupported;
    planArena(net);
    if (net.arenaBytes + net.scratchpadBytes > kArenaBytesMost) {
        return Unsupported{"arena of " + std::to_string(net.arenaBytes + net.scratchpadBytes) +
                               " bytes over the budget",
                           true};
    }
    if (!gatherWeights(net)) return Unsupported{"out of memory for the weights"};
    return std::nullopt;
}

LoadResult load(const void* bytes, std::size_t size) {
    LoadResult result;
    Graph graph;
    result.error = parseModel(bytes, size, graph);
    if (!result.error.empty()) return result;
    // An unsupported operator alone still lets folding check the nodes before it.
    GraphIssue issue = validateGraph(graph);
    if (issue.error.empty()) issue = foldConstantsAndInferShapes(graph);
    if (!issue.ok()) return refused(issue);
    foldInputScaling(graph);
    auto impl = networkFor(graph);
    try {
        if (auto unsupported = compile(graph, *impl)) {
            (unsupported->refused ? result.error : result.unsupportedOperator) = unsupported->what;
            return result;
        }
    } catch (const dnnl::error& e) {
        result.unsupportedOperator = std::string("oneDNN: ") + e.what();
        return result;
    }
    result.network = std::make_shared<const Network>(std::move(impl));
    return result;
}

}  // namespace

// A fault the checks did not foresee (an exception of the standard library while folding or
// lowering) refuses the model like a malformed one.
LoadResult loadNetwork(const void* bytes, std::size_t size) {
    try {
        return load(bytes, size);
    } catch (const std::exception& e) {
        LoadResult result;
        result.error = std::string("refused: ") + e.what();
        return result;
    }
}

std::string checkModel(const void* bytes, std::size_t size) {
    try {
        Graph graph;
        const std::string error = parseModel(bytes, size, graph);
        if (!error.empty()) return error;
        GraphIssue issue = validateGraph(graph);
        if (issue.error.empty()) issue = foldConstantsAndInferShapes(graph);
        return issue.error;
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

}  // namespace framescout::platform::onednn
