#pragma once

// The operators of the oneDNN runtime, one row each: what a node of that operator may look
// like (inputs, outputs, attribute types), the static shape of its outputs, its evaluation on
// the host when its inputs are constants, how it becomes oneDNN primitives, whether it can be
// fused into the primitive before it as a post-op, and whether it only changes how values lie.
// Every pass reads the row; an operator without a row is outside the compiled set.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

// What stops a graph from compiling: an operator outside the supported set, or a graph that
// is malformed for a supported one.
struct GraphIssue {
    GraphIssue() = default;
    GraphIssue(std::string op, std::string why, std::string at = "")
        : unsupportedOperator(std::move(op)), error(std::move(why)), node(std::move(at)) {}

    std::string unsupportedOperator;
    std::string error;
    std::string node;  // the node of the unsupported operator, by name or as #index
    bool ok() const { return unsupportedOperator.empty() && error.empty(); }
};

// One oneDNN eltwise algorithm with its parameters.
struct EltwiseStep {
    dnnl::algorithm alg;
    float alpha = 0, beta = 0;
};

// An elementwise function a primitive applies to its result (a post-op), or applies alone;
// a function oneDNN has no single algorithm for continues with further steps.
struct Activation {
    Activation(dnnl::algorithm a, float al = 0, float be = 0) : alg(a), alpha(al), beta(be) {}
    dnnl::algorithm alg;
    float alpha = 0, beta = 0;
    std::vector<EltwiseStep> then;
};

// An operator the lowering could not place: its text says what (and usually why). Refused: the
// model is over a budget (graph_budgets.h), which no other runtime is asked to run either.
struct Unsupported {
    Unsupported(std::string text, std::string at = "")
        : what(std::move(text)), node(std::move(at)) {}

    std::string what;
    std::string node;  // set by the lowering walk
    bool refused = false;
};
using LowerResult = std::optional<Unsupported>;

inline Unsupported overBudget(std::string text) {
    Unsupported refusal(std::move(text));
    refusal.refused = true;
    return refusal;
}

class Lowering;

struct AttributeRule {
    const char* name;
    AttributeType type;
    // Integers of any size (data, ends counted from the end); others stay within
    // kAttributeIntMost.
    bool anyInteger = false;
};

enum class Family { HostOnly, ConvolutionPooling, Elementwise, Dense, Layout, Normalization };

// The output shapes of a node that runs (its first input's shape is x), recorded in the graph.
using ShapeRule = GraphIssue (*)(const Node& n, const Dims& x, Graph& g);
// Evaluates a node on the host into the graph's constants; false when it cannot.
using FoldRule = bool (*)(const Node& n, Graph& g);
// The activation a node computes, when it is one oneDNN applies as it stands.
using ActivationRule = std::optional<Activation> (*)(const Node& n, const Graph& g);
// Lowers the graph's node at the index into steps.
using LowerRule = LowerResult (*)(Lowering& l, std::size_t index);

enum class Folds {
    Never,
    WhenInputsConstant,
    Always,  // Constant, and Shape (from its input's inferred shape)
};

struct OperatorRow {
    const char* op;
    int minInputs, maxInputs;    // maxInputs -1: any number
    int minOutputs, maxOutputs;  // maxOutputs -1: any number
    std::vector<AttributeRule> attributes;
    ShapeRule shape;  // null: only ever folded
    Folds folds;
    FoldRule fold;
    Family family;
    LowerRule lower;            // null: only ever folded
    ActivationRule activation;  // non-null: a fusable activation
    bool takesPostOps;          // its primitive applies a following activation
    bool layoutOnly;  // a reshape, transpose or slice: readers of a value that want it dense
};

// The row of an operator, or null when it is outside the compiled set.
const OperatorRow* operatorRow(const std::string& op);
const std::vector<OperatorRow>& operatorTable();

}  // namespace framescout::platform::onednn
