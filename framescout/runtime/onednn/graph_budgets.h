#pragma once

// What a model may make this runtime allocate and compute. A model folder is user input: a
// 300-byte graph can ask for a constant of 2^30 values, an activation of 2^40, or a
// convolution that takes oneDNN minutes to generate code for.
//
// The real models the budgets are measured against, as exported (SiLU as Sigmoid and Mul,
// LayerNorm and GELU spelt out):
//   yolov5s at 640 x 640: largest activation 3.3 M values (32 x 320 x 320), 102.5 M values
//     over all nodes (2^26.6), 8.2 G multiply-accumulates, 29 MB of weights;
//   ViT-B/16 at 224 x 224: largest 0.6 M values (197 x 3072), 133.7 M over all nodes (2^27.0),
//     17.6 G multiply-accumulates, 344 MB of weights.
// A load holds the parsed file, the folded constants (foldBudgetBytes), the weights in
// oneDNN's layouts (weightBudgetBytes, twice that while they are gathered into one block) and,
// from the first run, one arena of activations and scratchpad (kArenaBytesMost).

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

// Activations as the graph gives them: 2^25 values (128 MiB of floats) each, ten times
// yolov5s's largest; 2^29 values over all nodes, four times ViT-B/16's. The arena reuses the
// memory of values no longer read, so the total bounds work, not memory.
constexpr std::int64_t kActivationValuesEach = std::int64_t{1} << 25;
constexpr std::int64_t kActivationValuesTotal = std::int64_t{1} << 29;

// The spatial dims (height, width) of a convolution's or pooling's input and output. oneDNN
// generates code for a convolution in time and memory that grow with its width (16384 wide:
// 0.4 s and 28 MB; 2^20 wide: 35 s and 1.4 GB). 16384 takes a YOLOv8 head's distribution
// convolution over its 8400 anchors (at 640 x 640) with room to spare; the widest extents of all
// windowed nodes together stay within 2^15, so the code of a whole model takes about a second
// at most (a 640 x 640 YOLOv5s sums to about 6,000, a YOLOv8n to about 14,000).
constexpr std::int64_t kWindowExtentMost = 16384;
constexpr std::int64_t kWindowExtentTotalMost = std::int64_t{1} << 15;

// Multiply-accumulates of one run over all convolutions, poolings, Gemms and MatMuls: 2^36
// (68.7 G), four times ViT-B/16's.
constexpr std::int64_t kMultiplyAccumulatesMost = std::int64_t{1} << 36;

// The weights in oneDNN's layouts, all together: 2 x the model file's size (blocked layouts
// pad channels to a multiple of 16; a file's weights in any layout fit twice over) + 64 MiB
// (weights folded from small constants, and the padding of small layers).
std::int64_t weightBudgetBytes(std::size_t modelBytes);

// Winograd's kernels read their 3 x 3 weights transformed, 16/9 or 36/9 of their values. The
// bytes beyond the values are counted apart from the budget above, against twice the model
// file's size: past that, the layers left run the direct kernel on weights of their own size
// (a model of 3 x 3 layers only, ResNet-style or a wide YOLO, would otherwise be refused for
// the transform's sake). All weights then take at most 4 x the file's size + 64 MiB.
std::int64_t winogradAllowanceBytes(std::size_t modelBytes);

// The scratchpad a Winograd kernel may take. The 4x3 kernel's grows with the layer: 7 MB for
// 32 channels over 160 x 160, 613 MB for 128 channels over 512 x 512. A layer that would need
// more runs the direct kernel, which needs none: the arena grows by 64 MiB at most.
constexpr std::size_t kWinogradScratchpadMost = std::size_t{64} << 20;

// One run's arena: activations in the layouts oneDNN chose, where no two live at once share
// bytes, and the largest scratchpad. 1 GiB: eighty times yolov5s's largest activation (13 MB
// of floats), eight activations at their budget.
constexpr std::size_t kArenaBytesMost = std::size_t{1} << 30;

// Primitives of one network, each made (and its code generated) at load: 2^14, fifty times
// the most of the model zoo's classifiers (densenet121, 314; resnet18 makes 33). A reflect Pad
// makes one per mirrored row.
constexpr std::size_t kStepsMost = std::size_t{1} << 14;

}  // namespace framescout::platform::onednn
