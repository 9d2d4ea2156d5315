/*
 * Checks a graph in stages: opset and input size, then one pass over the nodes in stored order,
 * then the graph outputs. A Definitions set starts with the constants and the graph input and
 * grows by each node's outputs, so a read is tested against what earlier nodes made. Each check
 * returns an empty string for a pass or the reason for a refusal, and the first reason ends the
 * walk. An operator without a row does not end it.
 */
#include "runtime/onednn/graph_validation.h"

#include <algorithm>
#include <set>

#include "runtime/onednn/graph_budgets.h"

namespace framescout::platform::onednn {
namespace {

// A negative most means no upper limit. least has to be zero or more, since the cast would turn -1
// into a huge count.
bool within(std::size_t count, int least, int most) {
    return count >= static_cast<std::size_t>(least) &&
           (most < 0 || count <= static_cast<std::size_t>(most));
}

std::string arityIssue(const Node& n, const OperatorRow& row) {
    if (!within(n.inputs.size(), row.minInputs, row.maxInputs)) {
        return std::to_string(n.inputs.size()) + " inputs";
    }
    if (!within(n.outputs.size(), row.minOutputs, row.maxOutputs)) {
        return std::to_string(n.outputs.size()) + " outputs";
    }
    // The count check above keeps this index in bounds. An empty name stands for an input left
    // out, which is accepted only past minInputs: with minInputs 2, {"x", ""} is refused, while
    // {"x", "w", ""} passes if maxInputs allows three.
    for (int i = 0; i < row.minInputs; ++i) {
        if (n.inputs[i].empty()) return "input " + std::to_string(i) + " left out";
    }
    // Later passes look a node's result up by outputs[0], so it needs a name; further outputs may
    // be left empty.
    if (!n.outputs.empty() && n.outputs[0].empty()) return "output 0 left out";
    return "";
}

// Sizes, axes and counts beyond 32 bits are no model's: refused here, the shape arithmetic
// after this pass multiplies them without overflow.
bool integersInRange(const AttributeRule& rule, const Attribute& a) {
    if (rule.anyInteger) return true;
    const auto inRange = [](std::int64_t v) {
        return v >= -kAttributeIntMost && v <= kAttributeIntMost;
    };
    return inRange(a.i) && std::all_of(a.ints.begin(), a.ints.end(), inRange);
}

std::string attributeIssue(const Node& n, const OperatorRow& row) {
    for (const AttributeRule& rule : row.attributes) {
        const auto it = n.attributes.find(rule.name);
        // An absent attribute passes, and one the node carries without a rule in the row is not
        // looked at.
        if (it == n.attributes.end()) continue;
        if (it->second.type != rule.type) {
            return std::string("attribute ") + rule.name + " of another type";
        }
        if (!integersInRange(rule, it->second)) {
            return std::string("attribute ") + rule.name + " out of range";
        }
    }
    return "";
}

// Values defined so far, in graph order.
class Definitions {
 public:
    explicit Definitions(const Graph& g) {
        for (const auto& [name, tensor] : g.constants) defined_.insert(name);
        defined_.insert(g.inputName);
    }

    std::string readIssue(const Node& n) const {
        for (const std::string& in : n.inputs) {
            if (!in.empty() && !defined_.count(in)) return "reads " + in + " before it is defined";
        }
        return "";
    }

    // Records the node's outputs; why not when one is defined already.
    std::string define(const Node& n) {
        for (const std::string& out : n.outputs) {
            if (out.empty()) continue;
            // insert reports false for a name already in the set, so this also refuses an output
            // that takes the name of a constant or of the graph input.
            if (!defined_.insert(out).second) return "defines " + out + " again";
        }
        return "";
    }

    bool has(const std::string& name) const { return defined_.count(name) != 0; }

 private:
    std::set<std::string> defined_;
};

std::string nodeRuleIssue(const Node& n, const OperatorRow& row, Definitions& defs) {
    std::string why = arityIssue(n, row);
    if (why.empty()) why = attributeIssue(n, row);
    // Reads are checked before the outputs are recorded; the other way round, a node reading its
    // own output would satisfy itself.
    if (why.empty()) why = defs.readIssue(n);
    if (why.empty()) why = defs.define(n);
    return why;
}

std::string graphIssue(const Graph& g) {
    if (g.opset < kOldestOpset || g.opset > kNewestOpset) {
        return "opset " + std::to_string(g.opset) + " outside " + std::to_string(kOldestOpset) +
               " to " + std::to_string(kNewestOpset);
    }
    std::int64_t count = 0;
    // Only the verdict matters here; count is required by the call and then dropped.
    if (!countWithin(g.inputDims, kActivationValuesEach, count)) {
        return "input over the activation budget";
    }
    return "";
}

}  // namespace

std::string nodeLabel(const Node& n, std::size_t index) {
    return n.name.empty() ? "#" + std::to_string(index) : n.name;
}

std::string nodeIssue(const Node& n, std::size_t index, const std::string& why) {
    return "node " + nodeLabel(n, index) + " (" + n.op + "): " + why;
}

// An operator without a row makes the graph unsupported only once the whole graph is well
// formed: the other runtime never receives a graph these checks refuse.
GraphIssue validateGraph(const Graph& g) {
    const std::string why = graphIssue(g);
    if (!why.empty()) return {"", why};
    Definitions defs(g);
    std::string unsupported, unsupportedNode;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const Node& n = g.nodes[i];
        const OperatorRow* row = operatorRow(n.op);
        std::string issue;
        if (n.op.empty()) {
            issue = "operator type left out";
        } else if (row != nullptr) {
            issue = nodeRuleIssue(n, *row, defs);
        } else {
            if (unsupported.empty()) {
                unsupported = n.op;
                unsupportedNode = nodeLabel(n, n.position);
            }
            // Its outputs are still recorded, otherwise a later node reading them would be refused
            // as malformed and hide the unsupported operator.
            issue = defs.readIssue(n);
            if (issue.empty()) issue = defs.define(n);
        }
        if (!issue.empty()) return {"", nodeIssue(n, n.position, issue)};
    }
    for (const std::string& out : g.outputNames) {
        if (!defs.has(out)) return {"", "output " + out + " is never defined"};
    }
    return {unsupported, "", unsupportedNode};
}

}  // namespace framescout::platform::onednn
