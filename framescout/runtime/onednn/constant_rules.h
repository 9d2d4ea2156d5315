#pragma once

// The constant evaluations of the operator table: a node whose inputs are all constants
// computed on the host into a new constant (shape arithmetic, Reshape targets, scalars).

#include "runtime/onednn/operator_table.h"

namespace framescout::platform::onednn::constants {

bool constant(const Node& n, Graph& g);  // the value attribute
bool shape(const Node& n, Graph& g);     // from the input's inferred shape
bool identity(const Node& n, Graph& g);
bool cast(const Node& n, Graph& g);
bool arithmetic(const Node& n, Graph& g);  // Add, Sub, Mul, Div, Min, Max of two
bool gather(const Node& n, Graph& g);
bool concat(const Node& n, Graph& g);
bool reshaping(const Node& n, Graph& g);  // Reshape, Flatten, Squeeze, Unsqueeze
bool slice(const Node& n, Graph& g);
bool constantOfShape(const Node& n, Graph& g);
bool transpose(const Node& n, Graph& g);
bool equal(const Node& n, Graph& g);  // to integers 0 and 1
bool where(const Node& n, Graph& g);
bool expand(const Node& n, Graph& g);
bool range(const Node& n, Graph& g);

}  // namespace framescout::platform::onednn::constants
