// Constant folding and static shape inference over the parsed graph, by the operator table.

#include "runtime/onednn/graph_folding.h"

#include <algorithm>

#include "runtime/onednn/op_params.h"

namespace framescout::platform::onednn {
namespace {

bool allInputsConstant(const Node& n, const Graph& g) {
    return std::all_of(n.inputs.begin(), n.inputs.end(),
                       [&](const std::string& i) { return i.empty() || g.isConstant(i); });
}

GraphIssue inferShapes(const Node& n, const OperatorRow& row, Graph& g) {
    Dims x;
    if (n.inputs.empty() || !shapeOf(g, n.inputs[0], x)) {
        return {"", n.op + " has an input of unknown shape"};
    }
    if (row.shape == nullptr) return {n.op, ""};
    return row.shape(n, x, g);
}

}  // namespace

GraphIssue foldConstantsAndInferShapes(Graph& g) {
    std::vector<Node> kept;
    for (Node& n : g.nodes) {
        const OperatorRow* row = operatorRow(n.op);
        if (row == nullptr) return {n.op, ""};
        if (row->folds == Folds::Always) {
            if (!row->fold(n, g)) return {"", n.op + " cannot be evaluated"};
            continue;
        }
        const bool allConstant = allInputsConstant(n, g);
        const bool folds = row->folds == Folds::WhenInputsConstant;
        if (allConstant && folds && row->fold(n, g)) continue;
        if (allConstant) return {n.op + " on constants", ""};
        const GraphIssue issue = inferShapes(n, *row, g);
        if (!issue.ok()) return issue;
        kept.push_back(std::move(n));
    }
    g.nodes = std::move(kept);
    for (const std::string& out : g.outputNames) {
        if (!g.shapes.count(out)) return {"", "output " + out + " is not computed by the graph"};
    }
    return {};
}

}  // namespace framescout::platform::onednn
