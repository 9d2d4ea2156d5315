#pragma once

#include "runtime/onednn/operator_table.h"

namespace framescout::platform::onednn {

// Checks every node against its operator's row before anything is evaluated: an operator
// outside the table is unsupported; a node with too few or too many inputs or outputs, a
// required input left out, or an attribute of another type than the row reads is malformed.
GraphIssue validateGraph(const Graph& graph);

}  // namespace framescout::platform::onednn
