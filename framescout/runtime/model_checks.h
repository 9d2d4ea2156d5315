#pragma once

// The loader's checks of model.onnx before either runtime sees it. A model folder is user input:
// a graph reaches oneDNN or OpenCV dnn only when its bytes parse as an ONNX model, its default
// opset is one the runtimes read, every tensor it stores (initialisers, tensor attributes, in
// subgraphs too) holds exactly the values its dims and element type call for, in the file, its
// one input is float [1, C, H, W], and every name a node reads is defined once, before it.
// Operator rules (arity, attributes, shapes) belong to the compiler's validation, not here.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/result.h"

namespace onnx {
class ModelProto;
}

namespace framescout::platform {

// The default-domain opsets whose semantics the runtimes implement: Upsample up to 9, the
// attribute forms up to 12, the input forms from 13, HardSwish from 14, Shape's start and end
// from 15, LayerNormalization from 17. Opset 18 moves the reductions' axes into inputs.
constexpr std::int64_t kLowestOpset = 9;
constexpr std::int64_t kHighestOpset = 17;

// No dimension, stored or declared, above this: both runtimes keep sizes in 32-bit ints.
constexpr std::int64_t kLargestDimension = INT32_MAX;

// The reason the model is refused, or nothing when it passes.
std::optional<Error> checkModel(const void* bytes, std::size_t size);

// The same checks in two steps, so that the loader parses the file once and hands the parsed
// message on to the runtime: the bytes read into model (refused when they are no ONNX model),
// then the checks of the parsed model.
std::optional<Error> parseOnnxModel(const void* bytes, std::size_t size, onnx::ModelProto& model);
std::optional<Error> checkModel(const onnx::ModelProto& model);

}  // namespace framescout::platform
