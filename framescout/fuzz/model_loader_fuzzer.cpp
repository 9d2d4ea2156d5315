// libFuzzer target: model.onnx bytes through the model loader, as a model folder hands them to
// Model::load: the loader's checks, then the oneDNN compiler, and for a model it loads with a
// small input, one prediction on that input.
//
// OpenCV dnn stays out of the fuzzed path unless FRAMESCOUT_FUZZ_OPENCV=1: every fallback load
// first runs the checker program in a child process, where OpenCV's own faults (a SIGSEGV on a
// Conv reading Dropout's mask, SIGFPE on an empty weight) end only that child; the cost is a
// process per input that reaches the fallback.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <onnx/onnx_pb.h>

#include "runtime/model_backends.h"
#include "runtime/multi_array.h"

using namespace framescout::platform;

namespace {

// Inputs above this many values are compiled but not run: a run costs what the image costs.
constexpr std::int64_t kLargestRunInput = 3 * 64 * 64;

RuntimeChoice fuzzedRuntimes() {
    const char* opencv = std::getenv("FRAMESCOUT_FUZZ_OPENCV");
    return opencv != nullptr && std::strcmp(opencv, "1") == 0 ? RuntimeChoice::Either
                                                              : RuntimeChoice::Onednn;
}

// The fixed dims of the graph's one non-constant input, when they are all given and small.
bool smallInputDims(const std::uint8_t* data, std::size_t size, std::vector<std::int64_t>& dims) {
    onnx::ModelProto model;
    if (!model.ParseFromArray(data, static_cast<int>(size))) return false;
    const onnx::GraphProto& g = model.graph();
    for (const onnx::ValueInfoProto& input : g.input()) {
        bool constant = false;
        for (const onnx::TensorProto& t : g.initializer()) constant |= t.name() == input.name();
        if (constant) continue;
        std::int64_t count = 1;
        for (const auto& d : input.type().tensor_type().shape().dim()) {
            if (!d.has_dim_value() || d.dim_value() < 1 || d.dim_value() > kLargestRunInput) {
                return false;
            }
            count *= d.dim_value();
            if (count > kLargestRunInput) return false;
            dims.push_back(d.dim_value());
        }
        return !dims.empty();
    }
    return false;
}

void predictOnce(const Model& model, const std::vector<std::int64_t>& dims) {
    std::int64_t count = 1;
    for (std::int64_t d : dims) count *= d;
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 251);
    DictionaryFeatureProvider input({{"image", FeatureValue(MultiArray(dims, std::move(values)))}});
    (void)model.prediction(input, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const char*>(data);
    auto model =
        loadModelBytes(std::vector<char>(bytes, bytes + size), "Fuzz.mlmodelc", fuzzedRuntimes());
    std::vector<std::int64_t> dims;
    if (model.ok() && model.value() && smallInputDims(data, size, dims)) {
        predictOnce(*model.value(), dims);
    }
    return 0;
}
