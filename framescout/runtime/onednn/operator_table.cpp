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

// Defined ahead of the other lists because window() copies it while kConv, kAveragePool and
// kMaxPool are being initialised, and constants in one source file are initialised in the order
// they are written.
const std::vector<AttributeRule> kWindow = {{"auto_pad", A::String}, {"kernel_shape", A::Ints},
                                            {"pads", A::Ints},       {"strides", A::Ints},
                                            {"dilations", A::Ints},  {"ceil_mode", A::Int}};

// The operator's own attributes come first, then the six shared ones: kConv holds group followed
// by the window attributes, seven rules in all.
std::vector<AttributeRule> window(std::vector<AttributeRule> more) {
    more.insert(more.end(), kWindow.begin(), kWindow.end());
    return more;
}

using alg = dnnl::algorithm;

// An activation: the same shape out, lowered alone or fused into its producer.
OperatorRow activation(const char* op, ActivationRule rule, std::vector<AttributeRule> attrs,
                       int inputs = 1) {
    // The values are positional, in the column order given at the top, here and in the other
    // helpers and literal rows. The two flags at the end have the same type, so swapping them
    // would compile unnoticed. The input range starts at 1 and ends at inputs: Clip takes 1 to 3,
    // its bounds being optional.
    return {op,
            1,
            inputs,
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
    // Exactly two inputs and one output. The row has no activation rule of its own, but its first
    // flag is true: an activation that follows can be attached to the binary primitive. extremum()
    // starts from this row and overrides what differs.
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

// Convolution, pooling, resampling.
OperatorRow windowed(const char* op, int minIn, int maxIn, int maxOut,
                     std::vector<AttributeRule> attrs, ShapeRule shape, LowerRule lower,
                     bool postOps = false) {
    // One output is required and maxOut sets the upper limit, which is 2 for MaxPool because ONNX
    // lets it also return the indices of the maxima. postOps defaults to false, and Conv is the
    // one row that turns it on, so an activation after a pooling or a resize is not fused into it.
    return {op,      minIn,
            maxIn,   1,
            maxOut,  std::move(attrs),
            shape,   Folds::Never,
            nullptr, F::ConvolutionPooling,
            lower,   nullptr,
            postOps, false};
}

// Matrix products: at least two inputs, with maxIn 3 for Gemm's optional added term and 2 for
// MatMul. Both accept an activation after them, and neither is folded when its inputs are
// constant.
OperatorRow dense(const char* op, int maxIn, std::vector<AttributeRule> attrs, ShapeRule shape,
                  LowerRule lower) {
    return {op,       2,     maxIn,   1,    1,    std::move(attrs), shape, Folds::Never, nullptr,
            F::Dense, lower, nullptr, true, false};
}

// Operators that move data; layoutOnly where a producer may hand over a strided view.
OperatorRow layout(const char* op, int minIn, int maxIn, int maxOut,
                   std::vector<AttributeRule> attrs, ShapeRule shape, FoldRule fold,
                   LowerRule lower, bool layoutOnly) {
    // Whether the row folds is derived from the presence of a fold rule, so the two columns cannot
    // disagree. Split, Dropout and Pad pass null and are therefore never folded, even on constant
    // inputs.
    const Folds folds = fold != nullptr ? Folds::WhenInputsConstant : Folds::Never;
    return {op,   minIn,     maxIn, 1,       maxOut, std::move(attrs), shape, folds,
            fold, F::Layout, lower, nullptr, false,  layoutOnly};
}

// Pow: an activation when its exponent is one constant.
OperatorRow constantPower() {
    // activation() puts the least number of inputs at 1, which suits optional extra inputs, but
    // Pow's exponent is required, so the range is narrowed to exactly two.
    OperatorRow row = activation("Pow", activations::pow, {}, 2);
    row.minInputs = 2;
    return row;
}

// Min, Max: binary with broadcasting, like the arithmetic; one input passes through.
OperatorRow extremum(const char* op) {
    // Starts from exactly two inputs and widens that to one or more, -1 meaning no upper limit.
    // The shape rule must change with it, since the binary one is for two operands. Folding,
    // lowering and the fusing of a following activation stay those of the arithmetic rows.
    OperatorRow row = arithmetic(op);
    row.minInputs = 1;
    row.maxInputs = -1;
    row.shape = shapes::variadic;
    return row;
}

// maxInputs is 2 for ReduceSum, whose axes ONNX moved from an attribute to an optional second
// input before it did so for the other reductions. The least is 1, as the axes may be left out or
// given as an attribute.
OperatorRow reduction(const char* op, int maxInputs, std::vector<AttributeRule> attrs) {
    return {op,
            1,
            maxInputs,
            1,
            1,
            std::move(attrs),
            shapes::reduce,
            Folds::Never,
            nullptr,
            F::Normalization,
            lowerReduce,
            nullptr,
            false,
            false};
}

// Evaluated on the host only.
OperatorRow hostOnly(const char* op, int inputs, Folds folds, FoldRule rule,
                     std::vector<AttributeRule> attrs) {
    // The input count is exact, and the shape and lowering columns are null: such a node has to
    // disappear by folding, since nothing here can infer its shape or turn it into a primitive.
    // Code that reads those columns has to allow for null.
    return {op,          inputs,  inputs,  1,     1,    std::move(attrs), nullptr, folds, rule,
            F::HostOnly, nullptr, nullptr, false, false};
}

const std::vector<AttributeRule> kNone;
const std::vector<AttributeRule> kAlpha = {{"alpha", A::Float}};
const std::vector<AttributeRule> kAxis = {{"axis", A::Int}};
const std::vector<AttributeRule> kAxes = {{"axes", A::Ints}};
const std::vector<AttributeRule> kPerm = {{"perm", A::Ints}};
const std::vector<AttributeRule> kReshape = {{"allowzero", A::Int}};
// Older opsets give Clip's bounds as attributes, later ones as the second and third inputs, so the
// row admits both: these two attributes and up to three inputs.
const std::vector<AttributeRule> kClip = {{"min", A::Float}, {"max", A::Float}};
// This list and the next two are built by window(), so they must stay below kWindow; moved above
// it, they would copy a vector that is not yet initialised.
const std::vector<AttributeRule> kConv = window({{"group", A::Int}});
const std::vector<AttributeRule> kAveragePool = window({{"count_include_pad", A::Int}});
const std::vector<AttributeRule> kMaxPool = window({{"storage_order", A::Int}});
// Scales and sizes are not among the attributes because Resize takes them as inputs, which is why
// its row allows up to four.
const std::vector<AttributeRule> kResize = {{"mode", A::String},
                                            {"coordinate_transformation_mode", A::String},
                                            {"nearest_mode", A::String}};
// Unlike Resize, Upsample carried its scales as an attribute before they became a second input;
// its row therefore takes one or two inputs.
const std::vector<AttributeRule> kUpsample = {{"mode", A::String}, {"scales", A::Floats}};
const std::vector<AttributeRule> kGemm = {
    {"alpha", A::Float}, {"beta", A::Float}, {"transA", A::Int}, {"transB", A::Int}};
// Slice's bounds are clamped to the input; INT64_MAX is "to the end".
const std::vector<AttributeRule> kSlice = {
    {"starts", A::Ints, true}, {"ends", A::Ints, true}, {"axes", A::Ints}};
// The part lengths come from the split attribute or, in later opsets, from a second input. Split's
// row sets no upper limit on outputs, since their number depends on the node.
const std::vector<AttributeRule> kSplit = {{"axis", A::Int}, {"split", A::Ints}};
const std::vector<AttributeRule> kDropout = {{"ratio", A::Float}, {"seed", A::Int, true}};
const std::vector<AttributeRule> kConstant = {{"value", A::Tensor},
                                              {"value_float", A::Float},
                                              {"value_floats", A::Floats},
                                              {"value_int", A::Int, true},
                                              {"value_ints", A::Ints, true}};
const std::vector<AttributeRule> kValue = {{"value", A::Tensor}};
const std::vector<AttributeRule> kHardSigmoid = {{"alpha", A::Float}, {"beta", A::Float}};
const std::vector<AttributeRule> kBatchNormalization = {
    {"epsilon", A::Float}, {"momentum", A::Float}, {"spatial", A::Int}, {"training_mode", A::Int}};
const std::vector<AttributeRule> kReduce = {
    {"axes", A::Ints}, {"keepdims", A::Int}, {"noop_with_empty_axes", A::Int}};
// Pads and fill value are attributes in older opsets and inputs in later ones, hence one to three
// inputs in Pad's row.
const std::vector<AttributeRule> kPad = {
    {"mode", A::String}, {"pads", A::Ints}, {"value", A::Float}};
const std::vector<AttributeRule> kLayerNorm = {
    {"axis", A::Int}, {"epsilon", A::Float}, {"stash_type", A::Int}};

// Always suits operators that do not need their inputs' values: Constant has no inputs, and Shape
// needs only its input's dims, so it folds even when the input is computed. The other host-only
// rows read values and wait until their inputs are constant.
constexpr Folds kAlways = Folds::Always;
constexpr Folds kOnConstants = Folds::WhenInputsConstant;

// clang-format off
std::vector<OperatorRow> rows() {
    // Rows are grouped for reading, and their order carries no meaning because operatorTable()
    // sorts them. Each operator name may appear once: the lookup returns a single row, so a second
    // one of the same name would not be reliably found.
    return {
        activation("Abs",       act::plain<alg::eltwise_abs>,       kNone),
        activation("Clip",      act::clip,                          kClip, 3),
        activation("Elu",       act::elu,                           kAlpha),
        activation("Exp",       act::plain<alg::eltwise_exp>,       kNone),
        activation("HardSwish", act::plain<alg::eltwise_hardswish>, kNone),
        activation("LeakyRelu", act::leakyRelu,                     kAlpha),
        activation("Relu",      act::plain<alg::eltwise_relu>,      kNone),
        activation("Sigmoid",   act::plain<alg::eltwise_logistic>,  kNone),
        activation("Sqrt",      act::plain<alg::eltwise_sqrt>,      kNone),
        activation("Tanh",      act::plain<alg::eltwise_tanh>,      kNone),
        arithmetic("Add"),
        arithmetic("Div"),
        arithmetic("Mul"),
        arithmetic("Sub"),
        //       operator             inputs outputs attributes  shape               lowering
        windowed("Conv",              2, 3,  1,     kConv,        shapes::conv,       lowerConv, true),
        windowed("AveragePool",       1, 1,  1,     kAveragePool, shapes::pool,       lowerPool),
        windowed("MaxPool",           1, 1,  2,     kMaxPool,     shapes::pool,       lowerPool),
        windowed("GlobalAveragePool", 1, 1,  1,     kNone,        shapes::globalPool, lowerPool),
        windowed("GlobalMaxPool",     1, 1,  1,     kNone,        shapes::globalPool, lowerPool),
        windowed("Resize",            1, 4,  1,     kResize,      shapes::resize,     lowerResize),
        windowed("Upsample",          1, 2,  1,     kUpsample,    shapes::resize,     lowerResize),
        dense("Gemm",   3, kGemm, shapes::gemm,   lowerGemm),
        dense("MatMul", 2, kNone, shapes::matmul, lowerMatMul),
        {"Softmax", 1, 1, 1, 1, kAxis, shapes::same, Folds::Never, nullptr, F::Normalization,
         lowerSoftmax, nullptr, false, false},
        //     operator     inputs   attributes shape              folding          lowering  layout only
        //                  and outputs
        layout("Reshape",   2, 2,  1, kReshape, shapes::reshape,   fold::reshaping, lowerAlias,     true),
        layout("Flatten",   1, 1,  1, kAxis,    shapes::flatten,   fold::reshaping, lowerAlias,     true),
        layout("Squeeze",   1, 2,  1, kAxes,    shapes::squeeze,   fold::reshaping, lowerAlias,     true),
        layout("Unsqueeze", 1, 2,  1, kAxes,    shapes::squeeze,   fold::reshaping, lowerAlias,     true),
        layout("Transpose", 1, 1,  1, kPerm,    shapes::transpose, fold::transpose, lowerTranspose, true),
        layout("Slice",     1, 5,  1, kSlice,   shapes::slice,     fold::slice,     lowerSlices,    true),
        layout("Split",     1, 2, -1, kSplit,   shapes::split,     nullptr,         lowerSlices,    true),
        layout("Concat",    1, -1, 1, kAxis,    shapes::concat,    fold::concat,    lowerConcat,    false),
        // Pass their value on under another name: not a layout change a producer plans for.
        layout("Identity",  1, 1,  1, kNone,    shapes::same,      fold::identity,  lowerAlias,     false),
        layout("Dropout",   1, 3,  2, kDropout, shapes::same,      nullptr,         lowerAlias,     false),
        //       operator           inputs folds        evaluation             attributes
        hostOnly("Constant",        0,     kAlways,      fold::constant,        kConstant),
        hostOnly("Shape",           1,     kAlways,      fold::shape,           kNone),
        hostOnly("Cast",            1,     kOnConstants, fold::cast,            {{"to", A::Int}}),
        hostOnly("ConstantOfShape", 1,     kOnConstants, fold::constantOfShape, kValue),
        // Exporters' elementwise and normalisation operators. Erf is lowered only as part of a
        // GELU (x * 0.5 * (1 + Erf(x / sqrt 2))), which the fusing pass finds.
        activation("HardSigmoid", act::hardSigmoid, kHardSigmoid),
        activation("Neg",         act::neg,         kNone),
        activation("Reciprocal",  act::reciprocal,  kNone),
        constantPower(),
        {"Erf", 1, 1, 1, 1, kNone, shapes::same, Folds::Never, nullptr, F::Elementwise,
         lowerEltwise, nullptr, false, false},
        extremum("Max"),
        extremum("Min"),
        {"PRelu", 2, 2, 1, 1, kNone, shapes::prelu, Folds::Never, nullptr, F::Elementwise,
         lowerPRelu, act::oneSlopePRelu, false, false},
        {"BatchNormalization", 5, 5, 1, 3, kBatchNormalization, shapes::batchNormalization,
         Folds::Never, nullptr, F::Normalization, lowerBatchNormalization, nullptr, false, false},
        reduction("ReduceL2",   1, kReduce),
        reduction("ReduceMax",  1, kReduce),
        reduction("ReduceMean", 1, kReduce),
        reduction("ReduceSum",  2, kReduce),
        layout("Pad", 1, 3, 1, kPad, shapes::pad, nullptr, lowerPad, false),
        // The shape arithmetic exporters leave, transformers' layer normalisation, and
        // Expand (a broadcast copy when its input is computed).
        hostOnly("Equal",           2,     kOnConstants, fold::equal,           kNone),
        hostOnly("Where",           3,     kOnConstants, fold::where,           kNone),
        hostOnly("Range",           3,     kOnConstants, fold::range,           kNone),
        {"LayerNormalization", 2, 3, 1, 3, kLayerNorm, shapes::layerNorm, Folds::Never, nullptr,
         F::Normalization, lowerLayerNorm, nullptr, false, false},
        {"Expand", 2, 2, 1, 1, kNone, shapes::expand, Folds::WhenInputsConstant, fold::expand,
         F::Elementwise, lowerExpand, nullptr, false, false},
        // Of a computed value: a run of entries copied out (a transformer's class token).
        layout("Gather", 2, 2, 1, kAxis, shapes::gather, fold::gather, lowerGather, false),
    };
}
// clang-format on

}  // namespace

// Built and sorted on the first call, which the language makes safe between threads, and constant
// afterwards, so references and pointers into it stay valid. rows() copies the attribute lists
// above, so the first call must come after they are initialised, not from a static initialiser in
// another source file that may run earlier.
const std::vector<OperatorRow>& operatorTable() {
    static const std::vector<OperatorRow> table = [] {
        std::vector<OperatorRow> sorted = rows();
        // One side is made a std::string so that the text is compared; two char pointers would be
        // ordered by address. The order is by byte, which puts PRelu before Pad, and it must match
        // the comparison in operatorRow() or the binary search would miss rows.
        std::sort(sorted.begin(), sorted.end(), [](const OperatorRow& a, const OperatorRow& b) {
            return std::string(a.op) < b.op;
        });
        return sorted;
    }();
    return table;
}

// A binary search over the sorted table. The pointer refers into that table, so the caller does
// not own it; null means the operator has no row.
const OperatorRow* operatorRow(const std::string& op) {
    const auto& table = operatorTable();
    const auto it =
        std::lower_bound(table.begin(), table.end(), op,
                         [](const OperatorRow& r, const std::string& name) { return r.op < name; });
    // lower_bound gives the first row not less than op, which need not be op itself: "Mod" lands
    // on Mul and is rejected by the equality test. A name sorting after Where gives end(), so that
    // is tested before the row is read.
    return it != table.end() && it->op == op ? &*it : nullptr;
}

}  // namespace framescout::platform::onednn
