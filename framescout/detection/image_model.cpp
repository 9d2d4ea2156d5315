/*
 * Carries pictures into a model and results out of it through the feature provider interface. On
 * the way in, a raster or a file is rendered to a pixel buffer, which featureValue then offers
 * under the name "image". On the way out, the wrapper passes requests on to its provider, and
 * array() and shapedArray() read the one named output from it. A missing feature becomes null or
 * an empty array, while conversion failures come back as errors.
 */
#include "detection/image_model.h"

#include "system/files.h"

namespace framescout {

using platform::Error;
using platform::FeatureValue;
using platform::MultiArray;
using platform::PixelBuffer;
using platform::Result;

namespace {
constexpr const char* kInputFeatureName = "image";
}  // namespace

std::set<std::string> ImageModelInput::featureNames() const {
    return {kInputFeatureName};
}

std::shared_ptr<const FeatureValue> ImageModelInput::featureValue(const std::string& name) const {
    if (name != kInputFeatureName) return nullptr;
    // Planes win over the pixel buffer whenever they hold anything, so replacing image on an input
    // made from planes does not change what is returned here.
    if (planes.count() != 0) return std::make_shared<const FeatureValue>(planes);
    return std::make_shared<const FeatureValue>(image);
}

Result<PixelBuffer> ImageModelInput::convert(const platform::RasterImage& raster, int width,
                                             int height) {
    return platform::imageFeatureValue(raster, width, height, platform::kPixelFormat32ARGB);
}

Result<PixelBuffer> ImageModelInput::convertFile(const std::string& url, int width, int height) {
    const auto bytes = platform::readRegularFile(url);
    if (!bytes.ok()) return bytes.error();
    const auto image = platform::Image::decode(
        reinterpret_cast<const std::uint8_t*>(bytes.value().data()), bytes.value().size());
    if (!image) return Error{"not an image: " + url};
    const auto raster =
        image->rasterImage(platform::Rect{0, 0, image->size().width, image->size().height});
    if (!raster) return Error{"no pixels: " + url};
    return convert(*raster, width, height);
}

// Only the pointer to the name is kept, so the text must outlive this object; the model families
// pass static constants.
ImageModelOutput::ImageModelOutput(const char* featureName, platform::ProviderPtr features)
    : provider(std::move(features)), featureName_(featureName) {}

ImageModelOutput::ImageModelOutput(const char* featureName, MultiArray array)
    : provider(std::make_shared<platform::DictionaryFeatureProvider>(
          std::map<std::string, FeatureValue>{{featureName, std::move(array)}})),
      featureName_(featureName) {}

std::set<std::string> ImageModelOutput::featureNames() const {
    return provider ? provider->featureNames() : std::set<std::string>{};
}

std::shared_ptr<const FeatureValue> ImageModelOutput::featureValue(const std::string& name) const {
    return provider ? provider->featureValue(name) : nullptr;
}

MultiArray ImageModelOutput::array() const {
    const auto value = featureValue(featureName_);
    // A missing feature and a feature of another kind both end as null here.
    const MultiArray* array = value ? std::get_if<MultiArray>(value.get()) : nullptr;
    return array ? *array : MultiArray();
}

platform::ShapedArray<float> ImageModelOutput::shapedArray() const {
    const MultiArray values = array();
    platform::ShapedArray<float> shaped{values.shape(), {}};
    shaped.scalars.reserve(values.count());
    const void* data = values.dataPointer();
    for (std::size_t i = 0; i < values.count(); ++i) {
        // Chosen by the stored type because data is untyped. Narrowing can round: the Int32 value
        // 16777217 becomes 16777216 as a float.
        switch (values.dataType()) {
            case platform::MultiArrayDataType::Float32:
                shaped.scalars.push_back(static_cast<const float*>(data)[i]);
                break;
            case platform::MultiArrayDataType::Float64:
                shaped.scalars.push_back(static_cast<float>(static_cast<const double*>(data)[i]));
                break;
            case platform::MultiArrayDataType::Int32:
                shaped.scalars.push_back(
                    static_cast<float>(static_cast<const std::int32_t*>(data)[i]));
                break;
        }
    }
    return shaped;
}

}  // namespace framescout
