// Constant folding and static shape inference over the parsed graph, by the operator table,
// within the budgets of graph_budgets.h.

#include "runtime/onednn/graph_folding.h"

#include <algorithm>

#include "runtime/onednn/graph_budgets.h"
#include "runtime/onednn/graph_validation.h"
#include "runtime/onednn/graph_work.h"
#include "runtime/onednn/op_params.h"

namespace framescout::platform::onednn {
namespace {

bool allInputsConstant(const Node& n, const Graph& g) {
    return std::all_of(n.inputs.begin(), n.inputs.end(),
                       [&](const std::string& i) { return i.empty() || g.isConstant(i); });
}

// Every constant the node folded to holds one value per element of its dims.
std::string foldedIssue(const Node& n, const Graph& g) {
    for (const std::string& out : n.outputs) {
        const auto it = g.constants.find(out);
        if (it == g.constants.end()) continue;
        std::int64_t count = 0;
        if (!countWithin(it->second.dims, INT32_MAX, count) ||
            static_cast<std::int64_t>(it->second.size()) != count) {
            return "folded to " + std::to_string(it->second.size()) + " values for its dims";
        }
    }
    return "";
}

// Every activation the node makes has a rank the lowering writes, dims >= 1, and fits the
// activation budget; its windows and its multiply-accumulates fit theirs.
class RunBudget {
 public:
    std::string issue(const Node& n, const Graph& g) {
        std::string why = activationIssue(n, g);
        if (why.empty()) why = windowExtentIssue(n, g);
        if (!why.empty()) return why;
        // Each node's extent is within kWindowExtentMost once windowExtentIssue passed.
        windowExtents_ += windowExtent(n, g);
        if (windowExtents_ > kWindowExtentTotalMost) return "windows over the budget";
        // Each node's count is at most the budget + 1: the sum stays in range.
        multiplyAccumulates_ += multiplyAccumulates(n, g);
        if (multiplyAccumulates_ > kMultiplyAccumulatesMost) {
            return "multiply-accumulates over the budget";
        }
        return "";
    }

 private:
    std::string activationIssue(const Node& n, const Graph& g) {
        for (const std::string& out : n.outputs) {
            const auto it = g.shapes.find(out);
            if (it == g.shapes.end()) continue;
            const Dims& d = it->second;
            if (d.size() > kActivationRankMost) {
                return "an activation of rank " + std::to_string(d.size());
            }
            if (std::any_of(d.begin(), d.end(), [](std::int64_t v) { return v < 1; })) {
                return "an activation with a dimension below 1";
            }
            std::int64_t count = 0;
            if (!countWithin(d, kActivationValuesEach, count)) return "activation over the budget";
            total_ += count;
            if (total_ > kActivationValuesTotal) return "activations over the budget";
        }
        return "";
    }

    std::int64_t total_ = 0;
    std::int64_t multiplyAccumulates_ = 0;
    std::int64_t windowExtents_ = 0;
};

GraphIssue inferShapes(const Node& n, const OperatorRow& row, Graph& g) {
    Dims x;
    if (n.inputs.empty() || !shapeOf(g, n.inputs[0], x)) {
        return {"", "an input of unknown shape"};
    }
    if (row.shape == nullptr) return {n.op, ""};
    return row.shape(n, x, g);
}

// Folds the node when its row says so. Folded: true; issue set when folding went wrong.
bool foldNode(const Node& n, std::size_t index, const OperatorRow& row, Graph& g,
              GraphIssue& issue) {
    const bool always = row.folds == Folds::Always;
    const bool allConstant = allInputsConstant(n, g);
    if (!always && !allConstant) return false;
    const bool folded = row.folds != Folds::Never && row.fold(n, g);
    std::string why = folded ? foldedIssue(n, g) : "";
    if (g.foldBudgetSpent) why = "folded constants over the budget";
    if (!why.empty()) {
        issue = {"", nodeIssue(n, index, why)};
    } else if (!folded) {
        issue = always ? GraphIssue{"", nodeIssue(n, index, "cannot be evaluated")}
                       : GraphIssue{n.op + " on constants", "", nodeLabel(n, index)};
    }
    return true;
}

// At an operator this runtime does not compile, the graph as folded so far: the nodes kept,
// then that node and every one after it as they stand, for the other runtime to read.
GraphIssue stopUnsupported(Graph& g, std::vector<Node>& kept, std::size_t at, GraphIssue issue) {
    for (std::size_t i = at; i < g.nodes.size(); ++i) kept.push_back(std::move(g.nodes[i]));
    g.nodes = std::move(kept);
    return issue;
}

}  // namespace

GraphIssue foldConstantsAndInferShapes(Graph& g) {
    g.foldBytesLeft = foldBudgetBytes(g.modelBytes);
    RunBudget budget;
    std::vector<Node> kept;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        Node& n = g.nodes[i];
        const OperatorRow* row = operatorRow(n.op);
        if (row == nullptr)
            return stopUnsupported(g, kept, i, {n.op, "", nodeLabel(n, n.position)});
        GraphIssue issue;
        const bool folded = foldNode(n, n.position, *row, g, issue);
        if (!folded) {
            issue = inferShapes(n, *row, g);
            if (!issue.error.empty()) issue.error = nodeIssue(n, n.position, issue.error);
        }
        if (issue.error.empty() && !issue.unsupportedOperator.empty()) {
            if (issue.node.empty()) issue.node = nodeLabel(n, n.position);
            return stopUnsupported(g, kept, i, issue);
        }
        if (!issue.ok()) return issue;
        if (folded) continue;
        const std::string why = budget.issue(n, g);
        if (!why.empty()) return {"", nodeIssue(n, n.position, why)};
        kept.push_back(std::move(n));
    }
    g.nodes = std::move(kept);
    for (const std::string& out : g.outputNames) {
        if (!g.shapes.count(out)) return {"", "output " + out + " is not computed by the graph"};
    }
    return {};
}

}  // namespace framescout::platform::onednn
