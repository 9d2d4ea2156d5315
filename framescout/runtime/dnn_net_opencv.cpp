// The OpenCV dnn backend library: a cv::dnn::Net behind the C table of opencv_dnn_entry.h. The
// module opens this library only when a model needs the fallback, so a process whose models
// all run on oneDNN never maps OpenCV. Every OpenCV exception ends here as an error text.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "runtime/opencv_dnn_entry.h"
#include "runtime/opencv_settings.h"

// What the C caller holds as an opaque handle. The names are read once on opening, and their order
// is the order in which forwardNet requests and emits the outputs.
struct FsDnnNet {
    cv::dnn::Net net;
    std::vector<cv::String> outputNames;
};

namespace {

// Cuts a long text to fit and always terminates it; a caller that wants no text may pass null or
// size 0.
void setError(char* error, std::size_t size, const char* text) {
    if (error != nullptr && size > 0) std::snprintf(error, size, "%s", text);
}

// Returns a handle that the caller gives back through closeNet, or null with the reason in error.
FsDnnNet* openNet(const void* bytes, std::size_t size, char* error, std::size_t errorSize) {
    try {
        framescout::opencv::configureOnce();
        auto* handle = new FsDnnNet;
        handle->net = cv::dnn::readNetFromONNX(static_cast<const char*>(bytes), size);
        if (handle->net.empty()) {
            delete handle;
            setError(error, errorSize, "empty network");
            return nullptr;
        }
        handle->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        handle->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        // Layers whose output no other layer consumes are the network's results.
        handle->outputNames = handle->net.getUnconnectedOutLayersNames();
        return handle;
    } catch (const std::exception& e) {
        setError(error, errorSize, e.what());
    } catch (...) {
        setError(error, errorSize, "failed");
    }
    return nullptr;
}

// 0 stands for a depth the C interface does not carry; forwardNet turns it into an error.
int elementTypeOf(int depth) {
    switch (depth) {
        case CV_32F:
            return FS_DNN_FLOAT32;
        case CV_64F:
            return FS_DNN_FLOAT64;
        case CV_32S:
            return FS_DNN_INT32;
        default:
            return 0;
    }
}

// Runs one image and hands each output to emit, returning 0, or -1 with a text. A failure at a
// later output comes after earlier ones were emitted, so results count only once 0 is returned.
int forwardNet(FsDnnNet* handle, const float* planes, int channels, int height, int width,
               FsDnnOutput emit, void* context, char* error, std::size_t errorSize) {
    if (handle == nullptr || planes == nullptr || channels <= 0 || height <= 0 || width <= 0) {
        setError(error, errorSize, "no input");
        return -1;
    }
    try {
        // A batch of one in planar order: planes must hold channels * height * width floats, so 3
        // channels of 480 x 640 take 921600.
        const int sizes[] = {1, channels, height, width};
        // The network copies its input; the const_cast only makes the view.
        handle->net.setInput(cv::Mat(4, sizes, CV_32F, const_cast<float*>(planes)));
        std::vector<cv::Mat> outs;
        handle->net.forward(outs, handle->outputNames);
        for (std::size_t i = 0; i < outs.size() && i < handle->outputNames.size(); ++i) {
            // emit receives one pointer and an element count, so the values must lie without gaps;
            // a matrix with gaps is cloned into a dense one.
            const cv::Mat dense = outs[i].isContinuous() ? outs[i] : outs[i].clone();
            const int type = elementTypeOf(dense.depth());
            if (type == 0) {
                setError(error, errorSize, "unsupported output element type");
                return -1;
            }
            std::vector<std::int64_t> shape;
            for (int d = 0; d < dense.size.dims(); ++d) shape.push_back(dense.size[d]);
            // The shape and possibly the data belong to this pass of the loop, so emit has to copy
            // what it keeps. total() counts elements, not bytes.
            emit(context, handle->outputNames[i].c_str(), shape.data(),
                 static_cast<int>(shape.size()), type, dense.data, dense.total());
        }
        return 0;
    } catch (const std::exception& e) {
        // Exceptions must not cross the C interface; this also catches one thrown by emit.
        setError(error, errorSize, e.what());
    } catch (...) {
        setError(error, errorSize, "failed");
    }
    return -1;
}

void closeNet(FsDnnNet* handle) {
    delete handle;
}

// Filled by position, so the order must match the fields of FsDnnApi.
const FsDnnApi kApi = {FS_OPENCV_DNN_VERSION, openNet, forwardNet, closeNet};

}  // namespace

// C linkage keeps the symbol name unmangled and default visibility exports it, so it can be looked
// up by name at run time.
extern "C" __attribute__((visibility("default"))) const FsDnnApi* framescout_opencv_dnn_entry() {
    return &kApi;
}
