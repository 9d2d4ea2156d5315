#include "runtime/onednn/graph_validation.h"

namespace framescout::platform::onednn {
namespace {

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
    for (int i = 0; i < row.minInputs; ++i) {
        if (n.inputs[i].empty()) return "input " + std::to_string(i) + " left out";
    }
    if (!n.outputs.empty() && n.outputs[0].empty()) return "output 0 left out";
    return "";
}

std::string attributeIssue(const Node& n, const OperatorRow& row) {
    for (const AttributeRule& rule : row.attributes) {
        const auto it = n.attributes.find(rule.name);
        if (it != n.attributes.end() && it->second.type != rule.type) {
            return std::string("attribute ") + rule.name + " of another type";
        }
    }
    return "";
}

}  // namespace

GraphIssue validateGraph(const Graph& g) {
    for (const Node& n : g.nodes) {
        const OperatorRow* row = operatorRow(n.op);
        if (row == nullptr) return {n.op, ""};
        std::string why = arityIssue(n, *row);
        if (why.empty()) why = attributeIssue(n, *row);
        if (!why.empty()) return {"", n.op + ": " + why};
    }
    return {};
}

}  // namespace framescout::platform::onednn
