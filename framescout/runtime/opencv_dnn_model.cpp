// The model runtime over OpenCV dnn, through the backend library (opencv_backend.h). A compiled
// model folder holds model.onnx; its input is float32 [1, 3, H, W], RGB, raw 0..255 values
// (alpha dropped); any scaling is inside the model.
//
// A network gives wrong outputs or crashes when two threads run forward on it at once. So every
// concurrent caller borrows its own network from a pool built from the same model bytes; the
// outputs are copied out during the forward, before the network goes back to the pool.

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/declared_input.h"
#include "runtime/model_backends.h"
#include "runtime/opencv_backend.h"

namespace framescout::platform {
namespace {

constexpr std::size_t kErrorSize = 1024;

struct NetCloser {
    const FsDnnApi* api;
    void operator()(FsDnnNet* net) const { api->close(net); }
};
using NetPtr = std::unique_ptr<FsDnnNet, NetCloser>;

Result<NetPtr> openNet(const FsDnnApi* api, const std::vector<char>& bytes) {
    char error[kErrorSize] = {};
    FsDnnNet* net = api->open(bytes.data(), bytes.size(), error, sizeof error);
    if (net == nullptr) return Error{error[0] != '\0' ? error : "failed"};
    return NetPtr(net, NetCloser{api});
}

// The float planes a network reads: the caller's own [1, 3, H, W] planes as they are, or
// those of a pixel buffer.
struct Planes {
    std::vector<float> owned;
    const float* data = nullptr;
    int height = 0, width = 0;
};

Planes planesOfPixelBuffer(const PixelBuffer& buffer) {
    Planes planes;
    planes.height = buffer.height();
    planes.width = buffer.width();
    const std::size_t n = static_cast<std::size_t>(planes.height) * planes.width;
    planes.owned.resize(3 * n);
    float* red = planes.owned.data();
    const std::uint8_t* argb = buffer.argbData();
    for (std::size_t i = 0; i < n; ++i, argb += 4) {
        red[i] = argb[1];
        red[n + i] = argb[2];
        red[2 * n + i] = argb[3];
    }
    planes.data = red;
    return planes;
}

std::optional<Planes> planesOfInput(const FeatureValue& value) {
    if (const auto* image = std::get_if<PixelBuffer>(&value)) {
        if (image->argbData() == nullptr) return std::nullopt;
        return planesOfPixelBuffer(*image);
    }
    const auto* array = std::get_if<MultiArray>(&value);
    if (array == nullptr) return std::nullopt;
    const auto& shape = array->shape();
    if (shape.size() != 4 || shape[0] != 1 || shape[1] != 3 || shape[2] <= 0 || shape[3] <= 0 ||
        shape[2] > INT_MAX || shape[3] > INT_MAX ||
        array->dataType() != MultiArrayDataType::Float32 ||
        array->count() != static_cast<std::size_t>(3 * shape[2] * shape[3])) {
        return std::nullopt;
    }
    Planes planes;
    planes.data = static_cast<const float*>(array->dataPointer());
    planes.height = static_cast<int>(shape[2]);
    planes.width = static_cast<int>(shape[3]);
    return planes;
}

struct Collected {
    std::map<std::string, FeatureValue> features;
};

void collectOutput(void* context, const char* name, const std::int64_t* dims, int rank,
                   int elementType, const void* data, std::size_t count) {
    auto& features = static_cast<Collected*>(context)->features;
    std::vector<std::int64_t> shape(dims, dims + rank);
    switch (elementType) {
        case FS_DNN_FLOAT32: {
            const auto* p = static_cast<const float*>(data);
            features.emplace(name, MultiArray(std::move(shape), BufferVector<float>(p, p + count)));
            break;
        }
        case FS_DNN_FLOAT64: {
            const auto* p = static_cast<const double*>(data);
            features.emplace(name, MultiArray(std::move(shape), std::vector<double>(p, p + count)));
            break;
        }
        case FS_DNN_INT32: {
            const auto* p = static_cast<const std::int32_t*>(data);
            features.emplace(name,
                             MultiArray(std::move(shape), std::vector<std::int32_t>(p, p + count)));
            break;
        }
        default:
            break;
    }
}

class OnnxModel : public Model {
 public:
    OnnxModel(const FsDnnApi* api, std::vector<char> bytes, NetPtr first)
        : api_(api), bytes_(std::move(bytes)) {
        pool_.push_back(std::move(first));
    }

    Result<ProviderPtr> prediction(const FeatureProvider& input,
                                   const PredictionOptions&) const override {
        auto net = borrow();
        if (!net.ok()) return net.error();
        auto result = run(net.value().get(), input);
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
            auto one =
                input ? run(net.value().get(), *input) : Result<ProviderPtr>(Error{"no input"});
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

 private:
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
        auto built = openNet(api_, bytes_);
        if (!built.ok()) {
            lock.lock();
            --built_;
            returned_.notify_one();
        }
        return built;
    }

    void giveBack(NetPtr net) const {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pool_.push_back(std::move(net));
        }
        returned_.notify_one();
    }

    Result<ProviderPtr> run(FsDnnNet* net, const FeatureProvider& input) const {
        const auto value = input.featureValue("image");
        const std::optional<Planes> planes = value ? planesOfInput(*value) : std::nullopt;
        if (!planes) return Error{"the input has no image"};
        Collected collected;
        char error[kErrorSize] = {};
        if (api_->forward(net, planes->data, 3, planes->height, planes->width, collectOutput,
                          &collected, error, sizeof error) != 0) {
            return Error{error[0] != '\0' ? error : "failed"};
        }
        return ProviderPtr(
            std::make_shared<DictionaryFeatureProvider>(std::move(collected.features)));
    }

    const FsDnnApi* const api_;
    const std::vector<char> bytes_;
    const std::size_t limit_ = std::max(1u, std::thread::hardware_concurrency());
    mutable std::mutex mutex_;
    mutable std::condition_variable returned_;
    mutable std::vector<NetPtr> pool_;
    mutable std::size_t built_ = 1;  // the network the model was loaded with
};

}  // namespace

Result<std::shared_ptr<Model>> loadOpencvModel(std::vector<char> bytes) {
    auto api = opencvLibrary();
    if (!api.ok()) return api.error();
    const auto inputShape = declaredInputShape(bytes);
    if (!inputShape) return Error{"the graph declares no image input OpenCV could be tried on"};
    // OpenCV's importer and layers fault by signals on some graphs; they may only do so in the
    // checker's process.
    if (auto refused = checkOnOpencvInChild(ownFileDirectory() + "/" + kOpencvCheckerFile, bytes,
                                            *inputShape, kOpencvCheckTimeout)) {
        return *refused;
    }
    auto net = openNet(api.value(), bytes);
    if (!net.ok()) return net.error();
    return std::shared_ptr<Model>(
        std::make_shared<OnnxModel>(api.value(), std::move(bytes), std::move(net.value())));
}

}  // namespace framescout::platform
