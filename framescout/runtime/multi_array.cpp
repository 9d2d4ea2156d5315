/*
 * Holds a tensor as a shape plus one variant of float, double or int32 elements behind a shared
 * pointer. The constructors move their vectors in, while viewing keeps just a pointer and a count
 * for floats held elsewhere. The accessors branch on the stored alternative, and a
 * default-constructed array, which has no storage, reads as an empty Float32 one.
 */
#include "runtime/multi_array.h"

#include <type_traits>

namespace framescout::platform {

// The caller keeps shape and values in agreement: count() reports the stored elements, not the
// product of the shape.
MultiArray::MultiArray(std::vector<std::int64_t> shape, std::vector<float> values)
    : shape_(std::move(shape)), storage_(std::make_shared<const Storage>(std::move(values))) {}

MultiArray::MultiArray(std::vector<std::int64_t> shape, BufferVector<float> values)
    : shape_(std::move(shape)), storage_(std::make_shared<const Storage>(std::move(values))) {}

MultiArray MultiArray::viewing(std::vector<std::int64_t> shape, FloatBufferView values) {
    MultiArray array;
    array.shape_ = std::move(shape);
    array.storage_ = std::make_shared<const Storage>(values);
    return array;
}

MultiArray::MultiArray(std::vector<std::int64_t> shape, std::vector<double> values)
    : shape_(std::move(shape)), storage_(std::make_shared<const Storage>(std::move(values))) {}

MultiArray::MultiArray(std::vector<std::int64_t> shape, std::vector<std::int32_t> values)
    : shape_(std::move(shape)), storage_(std::make_shared<const Storage>(std::move(values))) {}

MultiArrayDataType MultiArray::dataType() const {
    if (!storage_) return MultiArrayDataType::Float32;
    // The cases are positions in the Storage variant, so reordering its alternatives means
    // changing them here too.
    switch (storage_->index()) {
        case 1:
            return MultiArrayDataType::Float64;
        case 2:
            return MultiArrayDataType::Int32;
        // Positions 0, 3 and 4 all hold floats: the plain vector, the BufferVector and the view.
        default:
            return MultiArrayDataType::Float32;
    }
}

std::size_t MultiArray::count() const {
    if (!storage_) return 0;
    return std::visit(
        [](const auto& v) -> std::size_t {
            // The view is a plain struct without size() or data(), so it needs a branch of its
            // own.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, FloatBufferView>) {
                return v.count;
            } else {
                return v.size();
            }
        },
        *storage_);
}

const void* MultiArray::dataPointer() const {
    if (!storage_) return nullptr;
    return std::visit(
        [](const auto& v) -> const void* {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, FloatBufferView>) {
                return v.data;
            } else {
                return v.data();
            }
        },
        *storage_);
}

bool MultiArray::withFloat32Buffer(const std::function<void(FloatBufferView)>& fn) const {
    if (!storage_) {
        fn(FloatBufferView{});
        return true;
    }
    if (const auto* floats = std::get_if<std::vector<float>>(storage_.get())) {
        fn(FloatBufferView{floats->data(), floats->size()});
        return true;
    }
    if (const auto* floats = std::get_if<BufferVector<float>>(storage_.get())) {
        fn(FloatBufferView{floats->data(), floats->size()});
        return true;
    }
    if (const auto* view = std::get_if<FloatBufferView>(storage_.get())) {
        fn(*view);
        return true;
    }
    // Doubles and int32 values are not converted; the caller has to read them through dataType()
    // and dataPointer().
    return false;
}

}  // namespace framescout::platform
