// The model runtime over OpenCV dnn. A compiled model folder holds model.onnx; its input is
// float32 [1, 3, H, W], RGB, raw 0..255 values (alpha dropped); any scaling is inside the model.
//
// A cv::dnn::Net gives wrong outputs or crashes when two threads run forward on it at once, and
// what forward returns is a view into the Net. So every concurrent caller borrows its own Net
// from a pool built from the same model bytes, and the outputs are copied out before the Net
// goes back to the pool.

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include "runtime/model_backends.h"

namespace framescout::platform {
namespace {

// FRAMESCOUT_OPENCV_THREADS=n sets OpenCV's own thread count for its parallel loops (0: none,
// every loop runs on the calling thread). ThreadSanitizer runs need 0: OpenCV's loops run on
// TBB, whose synchronisation the sanitizer cannot see.
void applyThreadSetting() {
    const char* setting = std::getenv("FRAMESCOUT_OPENCV_THREADS");
    if (setting == nullptr || *setting == '\0') return;
    char* end = nullptr;
    const long threads = std::strtol(setting, &end, 10);
    if (*end == '\0' && threads >= 0 && threads <= 1024)
        cv::setNumThreads(static_cast<int>(threads));
}

cv::Mat blobFromPixelBuffer(const PixelBuffer& buffer) {
    const int h = buffer.height(), w = buffer.width();
    const int sizes[] = {1, 3, h, w};
    cv::Mat blob(4, sizes, CV_32F);
    float* red = blob.ptr<float>();
    float* green = red + static_cast<std::size_t>(h) * w;
    float* blue = green + static_cast<std::size_t>(h) * w;
    const std::uint8_t* argb = buffer.argbData();
    for (std::size_t i = 0, n = static_cast<std::size_t>(h) * w; i < n; ++i, argb += 4) {
        red[i] = argb[1];
        green[i] = argb[2];
        blue[i] = argb[3];
    }
    return blob;
}

// Float planes [1, 3, H, W] made by the caller go in as they are, without a copy.
std::optional<cv::Mat> blobFromPlanes(const MultiArray& planes) {
    const auto& shape = planes.shape();
    if (shape.size() != 4 || shape[0] != 1 || shape[1] != 3 || shape[2] <= 0 || shape[3] <= 0 ||
        shape[2] > INT_MAX || shape[3] > INT_MAX ||
        planes.dataType() != MultiArrayDataType::Float32 ||
        planes.count() != static_cast<std::size_t>(3 * shape[2] * shape[3])) {
        return std::nullopt;
    }
    const int sizes[] = {1, 3, static_cast<int>(shape[2]), static_cast<int>(shape[3])};
    return cv::Mat(4, sizes, CV_32F, const_cast<void*>(planes.dataPointer()));
}

std::optional<cv::Mat> blobFromInput(const FeatureValue& value) {
    if (const auto* image = std::get_if<PixelBuffer>(&value)) {
        if (image->argbData() == nullptr) return std::nullopt;
        return blobFromPixelBuffer(*image);
    }
    if (const auto* planes = std::get_if<MultiArray>(&value)) return blobFromPlanes(*planes);
    return std::nullopt;
}

Result<MultiArray> toMultiArray(const cv::Mat& out) {
    std::vector<std::int64_t> shape;
    for (int i = 0; i < out.size.dims(); ++i) shape.push_back(out.size[i]);
    const cv::Mat dense = out.isContinuous() ? out : out.clone();
    const std::size_t n = dense.total();
    switch (dense.depth()) {
        case CV_32F: {
            const float* p = dense.ptr<float>();
            return MultiArray(std::move(shape), BufferVector<float>(p, p + n));
        }
        case CV_64F: {
            const double* p = dense.ptr<double>();
            return MultiArray(std::move(shape), std::vector<double>(p, p + n));
        }
        case CV_32S: {
            const std::int32_t* p = dense.ptr<std::int32_t>();
            return MultiArray(std::move(shape), std::vector<std::int32_t>(p, p + n));
        }
        default:
            return Error{"unsupported output element type"};
    }
}

class OnnxModel : public Model {
 public:
    OnnxModel(std::vector<char> bytes, cv::dnn::Net first) : bytes_(std::move(bytes)) {
        pool_.push_back(std::make_unique<cv::dnn::Net>(std::move(first)));
    }

    Result<ProviderPtr> prediction(const FeatureProvider& input,
                                   const PredictionOptions&) const override {
        auto net = borrow();
        if (!net.ok()) return net.error();
        auto result = run(*net.value(), input);
        giveBack(std::move(net.value()));
        return result;
    }

    Result<std::vector<ProviderPtr>> predictions(const std::vector<ProviderPtr>& batch,
                                                 const PredictionOptions&) const override {
        auto net = borrow();
        if (!net.ok()) return net.error();
        std::vector<ProviderPtr> outputs;
        std::optional<Error> failure;
        for (const ProviderPtr& input : batch) {
            auto one = input ? run(*net.value(), *input) : Result<ProviderPtr>(Error{"no input"});
            if (!one.ok()) {
                failure = one.error();
                break;
            }
            outputs.push_back(one.value());
        }
        giveBack(std::move(net.value()));
        if (failure) return *failure;
        return outputs;
    }

    static Result<cv::dnn::Net> build(const std::vector<char>& bytes) {
        // Failures reach the caller as values; OpenCV's own report on stderr would only be
        // noise between the module's log lines.
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
            applyThreadSetting();
        });
        try {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
            if (net.empty()) return Error{"empty network"};
            net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            return net;
        } catch (const cv::Exception& e) {
            return Error{e.what()};
        } catch (const std::exception& e) {
            return Error{e.what()};
        }
    }

 private:
    using NetPtr = std::unique_ptr<cv::dnn::Net>;

    // No more networks than cores: a caller past that waits for one to come back rather than
    // building another copy of the weights (tens of MB) that could only run by taking a core
    // from the others.
    Result<NetPtr> borrow() const {
        std::unique_lock<std::mutex> lock(mutex_);
        returned_.wait(lock, [&] { return !pool_.empty() || built_ < limit_; });
        if (!pool_.empty()) {
            NetPtr net = std::move(pool_.back());
            pool_.pop_back();
            return net;
        }
        ++built_;
        lock.unlock();
        auto built = build(bytes_);
        if (!built.ok()) {
            lock.lock();
            --built_;
            returned_.notify_one();
            return built.error();
        }
        return std::make_unique<cv::dnn::Net>(std::move(built.value()));
    }

    void giveBack(NetPtr net) const {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pool_.push_back(std::move(net));
        }
        returned_.notify_one();
    }

    static Result<ProviderPtr> run(cv::dnn::Net& net, const FeatureProvider& input) {
        const auto value = input.featureValue("image");
        try {
            const std::optional<cv::Mat> blob = value ? blobFromInput(*value) : std::nullopt;
            if (!blob) return Error{"the input has no image"};
            net.setInput(*blob);
            const std::vector<cv::String> names = net.getUnconnectedOutLayersNames();
            std::vector<cv::Mat> outs;
            net.forward(outs, names);
            std::map<std::string, FeatureValue> features;
            for (std::size_t i = 0; i < outs.size() && i < names.size(); ++i) {
                auto array = toMultiArray(outs[i]);
                if (!array.ok()) return array.error();
                features.emplace(names[i], std::move(array.value()));
            }
            return ProviderPtr(std::make_shared<DictionaryFeatureProvider>(std::move(features)));
        } catch (const cv::Exception& e) {
            return Error{e.what()};
        } catch (const std::exception& e) {
            return Error{e.what()};
        }
    }

    const std::vector<char> bytes_;
    const std::size_t limit_ = std::max(1u, std::thread::hardware_concurrency());
    mutable std::mutex mutex_;
    mutable std::condition_variable returned_;
    mutable std::vector<NetPtr> pool_;
    mutable std::size_t built_ = 1;  // the network the model was loaded with
};

}  // namespace

Result<std::shared_ptr<Model>> loadOpencvModel(std::vector<char> bytes) {
    auto net = OnnxModel::build(bytes);
    if (!net.ok()) return net.error();
    return std::shared_ptr<Model>(
        std::make_shared<OnnxModel>(std::move(bytes), std::move(net.value())));
}

}  // namespace framescout::platform
