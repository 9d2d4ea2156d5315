#pragma once

#include "runtime/onednn/operator_table.h"

namespace framescout::platform::onednn {

// Checks the graph against the operator table before anything is evaluated: the opset is one
// the runtime reads; every node's operator has a row (else the operator is unsupported) and
// its inputs, outputs and attribute types are the row's; every value is defined once (input,
// initialiser or node output) and before it is read, so there is no cycle; the input is
// within the activation budget. A refusal names the node and the rule.
GraphIssue validateGraph(const Graph& graph);

// "node <name> (<op>): <why>", the node named by its index when the model gives no name.
std::string nodeIssue(const Node& n, std::size_t index, const std::string& why);
// The node's name, or "#<index>" when the model gives it none.
std::string nodeLabel(const Node& n, std::size_t index);

}  // namespace framescout::platform::onednn
