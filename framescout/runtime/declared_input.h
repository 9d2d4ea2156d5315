#pragma once

// The size a model declares for its one image input, read from model.onnx.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace framescout::platform {

// [1, C, H, W] of the graph's one input that is not an initialiser, when the bytes are a model
// and that input has four given dimensions within 1..65536 (the loader's checks ask more).
std::optional<std::array<std::int64_t, 4>> declaredInputShape(const std::vector<char>& bytes);

}  // namespace framescout::platform
