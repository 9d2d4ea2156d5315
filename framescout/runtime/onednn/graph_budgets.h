#pragma once

// What a model may make this runtime allocate before a byte is computed. A model folder is
// user input: a 300-byte graph can ask for a constant of 2^30 values or an activation of 2^40.

#include <cstddef>
#include <cstdint>

namespace framescout::platform::onednn {

// The opsets whose operator definitions the runtime reads (Upsample with a scales attribute
// from 7; Shape with start and end from 15; up to 17, before Split, Resize and the reductions
// changed their inputs and attributes in 18).
constexpr std::int64_t kOldestOpset = 7;
constexpr std::int64_t kNewestOpset = 17;

// Integer attributes (sizes, strides, pads, axes, group) lie within +-kAttributeIntMost, and
// every dim of a constant with its zero dims left out multiplies to at most INT32_MAX: products
// of two such numbers fit in 64 bits.
constexpr std::int64_t kAttributeIntMost = INT32_MAX;

// Constants created by folding, all together: 4 x the model file's size + 1 MiB (shape
// arithmetic is small; folding a weight through Identity or Cast copies it), at most 256 MiB.
std::int64_t foldBudgetBytes(std::size_t modelBytes);

// Activations have at most this many dims: the plain layouts the lowering writes go to 6.
constexpr std::size_t kActivationRankMost = 6;

// Activations: 2^27 values (512 MiB of floats) each, 2^29 values (2 GiB) all together. A
// 640 x 640 yolov5n holds about 2^25 values of activations in all.
constexpr std::int64_t kActivationValuesEach = std::int64_t{1} << 27;
constexpr std::int64_t kActivationValuesTotal = std::int64_t{1} << 29;

}  // namespace framescout::platform::onednn
