#pragma once

// The lowering functions of the operator table, one file per family, and the activations the
// elementwise rows compute.

#include "runtime/onednn/lowering.h"

namespace framescout::platform::onednn {

// lower_conv_pool.cpp: windowed operators.
LowerResult lowerConv(Lowering& l, std::size_t index);
LowerResult lowerPool(Lowering& l, std::size_t index);
LowerResult lowerResize(Lowering& l, std::size_t index);

// lower_elementwise.cpp
LowerResult lowerEltwise(Lowering& l, std::size_t index);
LowerResult lowerBinary(Lowering& l, std::size_t index);
LowerResult lowerPRelu(Lowering& l, std::size_t index);
LowerResult lowerExpand(Lowering& l, std::size_t index);

// lower_dense.cpp
LowerResult lowerGemm(Lowering& l, std::size_t index);
LowerResult lowerMatMul(Lowering& l, std::size_t index);

// lower_layout.cpp: operators that move data only, and Concat.
LowerResult lowerAlias(Lowering& l, std::size_t index);
LowerResult lowerTranspose(Lowering& l, std::size_t index);
LowerResult lowerSlices(Lowering& l, std::size_t index);
LowerResult lowerConcat(Lowering& l, std::size_t index);
LowerResult lowerGather(Lowering& l, std::size_t index);

// lower_normalization.cpp
LowerResult lowerSoftmax(Lowering& l, std::size_t index);
LowerResult lowerBatchNormalization(Lowering& l, std::size_t index);
LowerResult lowerReduce(Lowering& l, std::size_t index);

// lower_pad.cpp
LowerResult lowerPad(Lowering& l, std::size_t index);
LowerResult lowerLayerNorm(Lowering& l, std::size_t index);

// The activation rows' oneDNN eltwise algorithms: one without attributes is plain<algorithm>;
// those with attributes or bounds are in activations.cpp.
namespace activations {
template <dnnl::algorithm Alg>
std::optional<Activation> plain(const Node&, const Graph&) {
    return Activation{Alg};
}
std::optional<Activation> leakyRelu(const Node& n, const Graph& g);
std::optional<Activation> elu(const Node& n, const Graph& g);
std::optional<Activation> clip(const Node& n, const Graph& g);
std::optional<Activation> hardSigmoid(const Node& n, const Graph& g);
std::optional<Activation> neg(const Node& n, const Graph& g);
std::optional<Activation> reciprocal(const Node& n, const Graph& g);
std::optional<Activation> pow(const Node& n, const Graph& g);
std::optional<Activation> oneSlopePRelu(const Node& n, const Graph& g);
}  // namespace activations

}  // namespace framescout::platform::onednn
