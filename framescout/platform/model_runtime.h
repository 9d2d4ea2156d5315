#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/image.h"
#include "platform/result.h"

namespace framescout::platform {

enum class ComputeUnits { CpuOnly = 0, CpuAndGpu = 1, All = 2 };

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::All;
};

struct PredictionOptions {};

// Pixel format code 32: 32-bit ARGB, one byte per channel in the order A, R, G, B.
constexpr std::uint32_t kPixelFormat32ARGB = 32;

// A model's image input at the model's own size; immutable and cheap to copy.
class PixelBuffer {
 public:
    PixelBuffer() = default;
    PixelBuffer(int width, int height, std::vector<std::uint8_t> argb);

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t pixelFormat() const { return kPixelFormat32ARGB; }
    const std::uint8_t* argbData() const { return pixels_ ? pixels_->data() : nullptr; }
    // Red, green, blue and alpha of one pixel.
    Rgba pixelAt(int x, int y) const;

 private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels_;
};

// The raster scaled to width x height with the runtime's default scaling (bilinear).
Result<PixelBuffer> imageFeatureValue(const RasterImage& raster, int width, int height,
                                      std::uint32_t pixelFormat);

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
    using Storage =
        std::variant<std::vector<float>, std::vector<double>, std::vector<std::int32_t>>;
    std::vector<std::int64_t> shape_;
    std::shared_ptr<const Storage> storage_;
};

// A typed copy of a multi-array's values with its shape.
template <class T>
struct ShapedArray {
    std::vector<std::int64_t> shape;
    std::vector<T> scalars;
};

using FeatureValue = std::variant<PixelBuffer, MultiArray>;

class FeatureProvider {
 public:
    virtual ~FeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    // Null when the provider has no feature of that name.
    virtual std::shared_ptr<const FeatureValue> featureValue(const std::string& name) const = 0;
};

class DictionaryFeatureProvider : public FeatureProvider {
 public:
    explicit DictionaryFeatureProvider(std::map<std::string, FeatureValue> features);
    std::set<std::string> featureNames() const override;
    std::shared_ptr<const FeatureValue> featureValue(const std::string& name) const override;

 private:
    std::map<std::string, std::shared_ptr<const FeatureValue>> features_;
};

using ProviderPtr = std::shared_ptr<const FeatureProvider>;

// A loaded compiled model folder (<Name>.mlmodelc holding model.onnx). Predictions may be
// made from several threads at once on one model.
class Model {
 public:
    virtual ~Model() = default;

    static Result<std::shared_ptr<Model>> load(const std::string& folderPath,
                                               const ModelConfiguration& configuration);

    // The input is read under "image" (a pixel buffer at the model's input size).
    virtual Result<ProviderPtr> prediction(const FeatureProvider& input,
                                           const PredictionOptions& options) const = 0;
    virtual Result<std::vector<ProviderPtr>> predictions(
        const std::vector<ProviderPtr>& batch, const PredictionOptions& options) const = 0;
};

struct VectorMaximum {
    float value = 0;
    std::size_t index = 0;
};

// The largest of count values (stride 1) and the lowest index where it occurs. NaN never wins
// over a number; count 0 gives value 0 at index 0.
VectorMaximum vectorMaximum(const float* values, std::size_t count);

}  // namespace framescout::platform
