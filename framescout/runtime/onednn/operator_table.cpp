// The operator table. Columns: operator; inputs least, most; outputs least, most (-1: any);
// attributes the runtime reads, with their types; shape rule; when it folds and how; lowering
// family and function; the activation it is, when it can be fused; whether its primitive takes
// an activation after it; whether it only changes how a value lies.

#include "runtime/onednn/operator_table.h"

#include <algorithm>

#include "runtime/onednn/constant_rules.h"
#include "runtime/onednn/lowerings.h"
#include "runtime/onednn/shape_rules.h"

namespace framescout::platform::onednn {
namespace {

using A = AttributeType;
using F = Family;
namespace act = activations;
namespace fold = constants;

const std::vector<AttributeRule> kWindow = {{"auto_pad", A::String}, {"kernel_shape", A::Ints},
                                            {"pads", A::Ints},       {"strides", A::Ints},
                                            {"dilations", A::Ints},  {"ceil_mode", A::Int}};

std::vector<AttributeRule> window(std::vector<AttributeRule> more) {
    more.insert(more.end(), kWindow.begin(), kWindow.end());
    return more;
}

// An activation: one input and output, the same shape, lowered alone or fused.
OperatorRow activation(const char* op, ActivationRule rule, std::vector<AttributeRule> attrs) {
    return {op,
            1,
            1,
            1,
            1,
            std::move(attrs),
            shapes::same,
            Folds::Never,
            nullptr,
            F::Elementwise,
            lowerEltwise,
            rule,
            false,
            false};
}

// Add, Sub, Mul, Div.
OperatorRow arithmetic(const char* op) {
    return {op,
            2,
            2,
            1,
            1,
            {},
            shapes::binary,
            Folds::WhenInputsConstant,
            fold::arithmetic,
            F::Elementwise,
            lowerBinary,
            nullptr,
            true,
            false};
}

// Reshape, Flatten, Squeeze, Unsqueeze: a view of the same bytes.
OperatorRow reshaping(const char* op, int inputs, ShapeRule shape,
                      std::vector<AttributeRule> attrs) {
    return {op,
            1,
            inputs,
            1,
            1,
            std::move(attrs),
            shape,
            Folds::WhenInputsConstant,
            fold::reshaping,
            F::Layout,
            lowerAlias,
            nullptr,
            false,
            true};
}

// Evaluated on the host only.
OperatorRow hostOnly(const char* op, int inputs, Folds folds, FoldRule rule,
                     std::vector<AttributeRule> attrs) {
    return {op,          inputs,  inputs,  1,     1,    std::move(attrs), nullptr, folds, rule,
            F::HostOnly, nullptr, nullptr, false, false};
}

std::vector<OperatorRow> rows() {
    return {
        activation("Abs", act::abs, {}),
        arithmetic("Add"),
        {"AveragePool", 1, 1, 1, 1, window({{"count_include_pad", A::Int}}), shapes::pool,
         Folds::Never, nullptr, F::ConvolutionPooling, lowerPool, nullptr, false, false},
        hostOnly("Cast", 1, Folds::WhenInputsConstant, fold::cast, {{"to", A::Int}}),
        activation("Clip", act::clip, {{"min", A::Float}, {"max", A::Float}}),
        {"Concat",
         1,
         -1,
         1,
         1,
         {{"axis", A::Int}},
         shapes::concat,
         Folds::WhenInputsConstant,
         fold::concat,
         F::Layout,
         lowerConcat,
         nullptr,
         false,
         false},
        hostOnly("Constant", 0, Folds::Always, fold::constant, {{"value", A::Tensor}}),
        hostOnly("ConstantOfShape", 1, Folds::WhenInputsConstant, fold::constantOfShape,
                 {{"value", A::Tensor}}),
        {"Conv", 2, 3, 1, 1, window({{"group", A::Int}}), shapes::conv, Folds::Never, nullptr,
         F::ConvolutionPooling, lowerConv, nullptr, true, false},
        arithmetic("Div"),
        {"Dropout",
         1,
         3,
         1,
         2,
         {{"ratio", A::Float}, {"seed", A::Int}},
         shapes::same,
         Folds::Never,
         nullptr,
         F::Layout,
         lowerAlias,
         nullptr,
         false,
         false},
        activation("Elu", act::elu, {{"alpha", A::Float}}),
        activation("Exp", act::exp, {}),
        reshaping("Flatten", 1, shapes::flatten, {{"axis", A::Int}}),
        hostOnly("Gather", 2, Folds::WhenInputsConstant, fold::gather, {{"axis", A::Int}}),
        {"Gemm",
         2,
         3,
         1,
         1,
         {{"alpha", A::Float}, {"beta", A::Float}, {"transA", A::Int}, {"transB", A::Int}},
         shapes::gemm,
         Folds::Never,
         nullptr,
         F::Dense,
         lowerGemm,
         nullptr,
         true,
         false},
        {"GlobalAveragePool",
         1,
         1,
         1,
         1,
         {},
         shapes::globalPool,
         Folds::Never,
         nullptr,
         F::ConvolutionPooling,
         lowerPool,
         nullptr,
         false,
         false},
        {"GlobalMaxPool",
         1,
         1,
         1,
         1,
         {},
         shapes::globalPool,
         Folds::Never,
         nullptr,
         F::ConvolutionPooling,
         lowerPool,
         nullptr,
         false,
         false},
        activation("HardSwish", act::hardSwish, {}),
        // Passes its value on under another name; not a layout change its producer plans for.
        {"Identity",
         1,
         1,
         1,
         1,
         {},
         shapes::same,
         Folds::WhenInputsConstant,
         fold::identity,
         F::Layout,
         lowerAlias,
         nullptr,
         false,
         false},
        activation("LeakyRelu", act::leakyRelu, {{"alpha", A::Float}}),
        {"MatMul",
         2,
         2,
         1,
         1,
         {},
         shapes::matmul,
         Folds::Never,
         nullptr,
         F::Dense,
         lowerMatMul,
         nullptr,
         true,
         false},
        {"MaxPool", 1, 1, 1, 2, window({{"storage_order", A::Int}}), shapes::pool, Folds::Never,
         nullptr, F::ConvolutionPooling, lowerPool, nullptr, false, false},
        arithmetic("Mul"),
        activation("Relu", act::relu, {}),
        reshaping("Reshape", 2, shapes::reshape, {{"allowzero", A::Int}}),
        {"Resize",
         1,
         4,
         1,
         1,
         {{"mode", A::String},
          {"coordinate_transformation_mode", A::String},
          {"nearest_mode", A::String}},
         shapes::resize,
         Folds::Never,
         nullptr,
         F::ConvolutionPooling,
         lowerResize,
         nullptr,
         false,
         false},
        hostOnly("Shape", 1, Folds::Always, fold::shape, {}),
        activation("Sigmoid", act::sigmoid, {}),
        {"Slice",
         1,
         5,
         1,
         1,
         {{"starts", A::Ints}, {"ends", A::Ints}, {"axes", A::Ints}},
         shapes::slice,
         Folds::WhenInputsConstant,
         fold::slice,
         F::Layout,
         lowerSlices,
         nullptr,
         false,
         true},
        {"Softmax",
         1,
         1,
         1,
         1,
         {{"axis", A::Int}},
         shapes::same,
         Folds::Never,
         nullptr,
         F::Normalization,
         lowerSoftmax,
         nullptr,
         false,
         false},
        {"Split",
         1,
         2,
         1,
         -1,
         {{"axis", A::Int}, {"split", A::Ints}},
         shapes::split,
         Folds::Never,
         nullptr,
         F::Layout,
         lowerSlices,
         nullptr,
         false,
         true},
        activation("Sqrt", act::sqrt, {}),
        reshaping("Squeeze", 2, shapes::squeeze, {{"axes", A::Ints}}),
        arithmetic("Sub"),
        activation("Tanh", act::tanh, {}),
        {"Transpose",
         1,
         1,
         1,
         1,
         {{"perm", A::Ints}},
         shapes::transpose,
         Folds::Never,
         nullptr,
         F::Layout,
         lowerTranspose,
         nullptr,
         false,
         true},
        reshaping("Unsqueeze", 2, shapes::squeeze, {{"axes", A::Ints}}),
        {"Upsample",
         1,
         2,
         1,
         1,
         {{"mode", A::String}, {"scales", A::Floats}},
         shapes::resize,
         Folds::Never,
         nullptr,
         F::ConvolutionPooling,
         lowerResize,
         nullptr,
         false,
         false},
    };
}

}  // namespace

const std::vector<OperatorRow>& operatorTable() {
    static const std::vector<OperatorRow> table = [] {
        std::vector<OperatorRow> sorted = rows();
        std::sort(sorted.begin(), sorted.end(), [](const OperatorRow& a, const OperatorRow& b) {
            return std::string(a.op) < b.op;
        });
        return sorted;
    }();
    return table;
}

const OperatorRow* operatorRow(const std::string& op) {
    const auto& table = operatorTable();
    const auto it =
        std::lower_bound(table.begin(), table.end(), op,
                         [](const OperatorRow& r, const std::string& name) { return r.op < name; });
    return it != table.end() && it->op == op ? &*it : nullptr;
}

}  // namespace framescout::platform::onednn
