#include "detection/zv_model_handler.h"

#include <exception>
#include <future>
#include <optional>

#include "detection/image_classify.h"
#include "detection/image_detection.h"
#include "detection/model_contract.h"
#include "imaging/pixel_ops.h"
#include "system/clock.h"
#include "system/global_queue.h"
#include "system/system_log.h"
#include "detection/yolo_decoding.h"

namespace framescout {
namespace {

std::optional<platform::RasterImage> wholeRaster(const platform::Image& image) {
    const platform::Size size = image.size();
    return image.rasterImage(platform::Rect{0, 0, size.width, size.height});
}

}  // namespace

ZVModelHanlder::ZVModelHanlder()
    : invalidStrs_{"10000.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000"},
      busyInvalidStrs_{"10002.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000"},
      invalidClassifyValues_(9, 0.0f) {}

ZVModelHanlder::~ZVModelHanlder() = default;

void ZVModelHanlder::initModel(const std::string& detectModel, const std::string& classifyModel) {
    // Weak: a load still queued or running must not keep a discarded handler alive.
    std::weak_ptr<ZVModelHanlder> weakSelf = weak_from_this();
    loadTracker_.started();
    platform::dispatchAsyncUserInteractive([weakSelf, detectModel, classifyModel] {
        loadModels(weakSelf, detectModel, classifyModel);
    });
}

namespace {

// A model taken into use only once it has loaded and keeps to the contract, or the reason it
// was not. The contract check runs a blank prediction, which is also the model's warm-up: the
// first caller finds the run's memory made and touched.
template <class Model>
struct Checked {
    std::shared_ptr<const Model> model;
    std::string reason;
};

template <class Model>
Checked<Model> loadChecked(const std::string& folder,
                           const platform::ModelConfiguration& configuration,
                           std::optional<platform::Error> (*contractBroken)(const Model&)) {
    auto loaded = Model::init(folder, configuration);
    std::optional<platform::Error> failure;
    if (!loaded.ok()) {
        failure = loaded.error();
    } else {
        failure = contractBroken(*loaded.value());
    }
    if (failure) return {nullptr, failure->description};
    return {loaded.value(), ""};
}

template <class Model>
void logFailure(const std::string& folder, const Checked<Model>& checked) {
    if (checked.model) return;
    platform::systemLog("[Node] model load failed:%s: %s", folder.c_str(), checked.reason.c_str());
}

}  // namespace

void ZVModelHanlder::loadModels(const std::weak_ptr<ZVModelHanlder>& weakSelf,
                                const std::string& detectModel, const std::string& classifyModel) {
    // Whatever goes wrong in a load (the runtime, the file system, memory) ends as "models not
    // loaded": nothing may escape onto the queue's thread.
    try {
        loadBoth(weakSelf, detectModel, classifyModel);
    } catch (const std::exception& e) {
        platform::systemLog("[Node] model load failed:%s", e.what());
        platform::systemLog("[Node] model init exception!");
        if (auto self = weakSelf.lock()) self->loadTracker_.failed("", e.what());
    } catch (...) {
        platform::systemLog("[Node] model load failed:unknown error");
        platform::systemLog("[Node] model init exception!");
        if (auto self = weakSelf.lock()) self->loadTracker_.failed("", "unknown error");
    }
}

void ZVModelHanlder::loadBoth(const std::weak_ptr<ZVModelHanlder>& weakSelf,
                              const std::string& detectModel, const std::string& classifyModel) {
    if (weakSelf.expired()) return;
    platform::ModelConfiguration configuration;
    configuration.computeUnits = platform::ComputeUnits::All;
    const double t0 = platform::absoluteTimeSeconds();

    // The two models load side by side, the classifier on a thread of its own: reading,
    // compiling and the blank run of each are serial work, one core each. The classifier, the
    // shorter load, also opens the pixel library the first image needs. Whatever the
    // classifier's load throws comes out of get() here.
    auto classifyLoad = std::async(std::launch::async, [classifyModel, configuration] {
        platform::preparePixelOps();
        return loadChecked<ImageClassify>(classifyModel, configuration, classifierContractBroken);
    });
    const auto detectLoad =
        loadChecked<ImageDetection>(detectModel, configuration, detectorContractBroken);
    const auto classifyLoaded = classifyLoad.get();
    // Failures are logged in the same order whichever load ended first.
    logFailure(classifyModel, classifyLoaded);
    logFailure(detectModel, detectLoad);
    const auto& classify = classifyLoaded.model;
    const auto& detection = detectLoad.model;
    if (auto self = weakSelf.lock()) {
        if (classify) std::atomic_store(&self->imageClassify_, classify);
        if (detection) std::atomic_store(&self->imageDetection_, detection);
    }
    if (!classify || !detection) {
        platform::systemLog("[Node] model init exception!");
        if (auto self = weakSelf.lock()) {
            // The detector is named first: it is the model users bring most often.
            if (!detection) self->loadTracker_.failed(detectModel, detectLoad.reason);
            if (!classify) self->loadTracker_.failed(classifyModel, classifyLoaded.reason);
        }
        return;
    }
    if (auto self = weakSelf.lock()) self->loadTracker_.ready();
    platform::systemLog("[Node] model init time:=%f",
                        (platform::absoluteTimeSeconds() - t0) * 1000.0);
}

bool ZVModelHanlder::modelAvilable() const {
    return std::atomic_load(&imageClassify_) != nullptr &&
           std::atomic_load(&imageDetection_) != nullptr;
}

std::vector<std::string> ZVModelHanlder::processDetectModel(const platform::Image& image) const {
    const auto raster = wholeRaster(image);
    if (!raster) return invalidStrs_;
    auto input = ImageDetectionInput::imageWith(*raster);
    if (!input.ok()) return invalidStrs_;
    return processDetectInput(input.value(), image.size());
}

std::vector<std::string> ZVModelHanlder::processDetectInput(const ImageDetectionInput& input,
                                                            platform::Size size) const {
    const platform::PredictionOptions options;
    const auto detection = std::atomic_load(&imageDetection_);
    if (!detection) return invalidStrs_;
    // Decoded where the runtime left the output, which spares a copy of several megabytes.
    std::vector<std::string> rows;
    const auto failure =
        detection->predictionInPlace(input, options, [&](const ImageDetectionOutput& output) {
            rows = yolov5Inference(output.var_904(), static_cast<float>(size.width),
                                   static_cast<float>(size.height));
        });
    if (failure) return invalidStrs_;
    return rows;
}

std::vector<float> ZVModelHanlder::processClassifyModel(const platform::Image& image) const {
    const auto raster = wholeRaster(image);
    if (!raster) return invalidClassifyValues_;
    auto input = ImageClassifyInput::imageWith(*raster);
    if (!input.ok()) return invalidClassifyValues_;
    return processClassifyInput(input.value());
}

std::vector<float> ZVModelHanlder::processClassifyInput(const ImageClassifyInput& input) const {
    const auto classify = std::atomic_load(&imageClassify_);
    if (!classify) return {};
    auto output = classify->prediction(input);
    if (!output.ok()) return invalidClassifyValues_;
    // Only 32-bit float storage can be read as the classifier's values; anything else breaks
    // the model's contract and gets the fixed answer.
    std::vector<float> values = invalidClassifyValues_;
    const platform::MultiArray array = output.value().var_379();
    if (array.count() == 0) return invalidClassifyValues_;
    array.withFloat32Buffer(
        [&](platform::FloatBufferView view) { values.assign(view.data, view.data + view.count); });
    return values;
}

std::vector<std::string> ZVModelHanlder::yolov5Inference(const platform::MultiArray& predictions,
                                                         float imgWidth, float imgHeight) const {
    std::vector<std::string> result = invalidStrs_;
    predictions.withFloat32Buffer([&](platform::FloatBufferView view) {
        result = afterProcessing(predictions, imgWidth, imgHeight, view);
    });
    return result;
}

std::vector<std::string> ZVModelHanlder::afterProcessing(
    const platform::MultiArray& predictions, float imgWidth, float imgHeight,
    platform::FloatBufferView bufferPointer) const {
    return decodeYolov5(predictions, imgWidth, imgHeight, bufferPointer, invalidStrs_);
}

}  // namespace framescout
