#pragma once
// Platform layer: the multi-array a model answers with, and typed copies of its values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "system/page_memory.h"

namespace framescout::platform {

enum class MultiArrayDataType { Float32, Float64, Int32 };

// A read-only view of consecutive 32-bit floats.
struct FloatBufferView {
    const float* data = nullptr;
    std::size_t count = 0;
};

// A dense, contiguous, row-major array. Copies share the storage, which is never written
// after construction.
class MultiArray {
 public:
    MultiArray() = default;
    MultiArray(std::vector<std::int64_t> shape, std::vector<float> values);
    // Large values (a model's input planes or output) in memory of their own.
    MultiArray(std::vector<std::int64_t> shape, BufferVector<float> values);
    // Float32 values that stay where they are: the array, and every copy of it, may be used
    // only while they do.
    static MultiArray viewing(std::vector<std::int64_t> shape, FloatBufferView values);
    MultiArray(std::vector<std::int64_t> shape, std::vector<double> values);
    MultiArray(std::vector<std::int64_t> shape, std::vector<std::int32_t> values);

    const std::vector<std::int64_t>& shape() const { return shape_; }
    MultiArrayDataType dataType() const;
    // Number of stored elements.
    std::size_t count() const;
    const void* dataPointer() const;

    // Runs fn with a view of the elements when they are 32-bit floats; returns false (and
    // does not run fn) otherwise.
    bool withFloat32Buffer(const std::function<void(FloatBufferView)>& fn) const;

 private:
    using Storage = std::variant<std::vector<float>, std::vector<double>, std::vector<std::int32_t>,
                                 BufferVector<float>, FloatBufferView>;
    std::vector<std::int64_t> shape_;
    std::shared_ptr<const Storage> storage_;
};

// A typed copy of a multi-array's values with its shape.
template <class T>
struct ShapedArray {
    std::vector<std::int64_t> shape;
    std::vector<T> scalars;
};

}  // namespace framescout::platform
