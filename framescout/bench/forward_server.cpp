// A model forward on request, for the runtime benchmark (forward_vs_onnxruntime.js): reads
// lines from standard input and answers each on standard output.
//   load <compiled model folder> <input side>   -> "ok" or "error <what>"
//   run                            -> milliseconds of one prediction of the loaded model
//   rss                            -> peak resident set size of this process in kB
// The runtime is the one Model::load picks (FRAMESCOUT_RUNTIME forces one); OpenMP's thread
// count comes from OMP_NUM_THREADS.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "runtime/model_runtime.h"

using namespace framescout::platform;

namespace {

long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Float planes [1, 3, side, side] of random colours, the same on every run: the input the
// addon hands the models, and what ONNX Runtime is given on the other side.
MultiArray randomPlanes(int side) {
    std::vector<float> planes(static_cast<std::size_t>(side) * side * 3);
    std::mt19937 rng(3);
    for (float& v : planes) v = static_cast<float>(rng() % 256);
    return MultiArray({1, 3, side, side}, std::move(planes));
}

}  // namespace

int main() {
    std::shared_ptr<Model> model;
    std::shared_ptr<FeatureProvider> input;
    std::string command;
    while (std::cin >> command) {
        if (command == "load") {
            std::string folder;
            int side = 0;
            std::cin >> folder >> side;
            auto loaded = Model::load(folder, ModelConfiguration{});
            if (!loaded.ok()) {
                std::printf("error %s\n", loaded.error().description.c_str());
            } else {
                model = loaded.value();
                input = std::make_shared<DictionaryFeatureProvider>(
                    std::map<std::string, FeatureValue>{{"image", randomPlanes(side)}});
                std::printf("ok\n");
            }
        } else if (command == "run" && model) {
            const auto start = std::chrono::steady_clock::now();
            const auto out = model->prediction(*input, PredictionOptions{});
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (out.ok()) {
                std::printf("%.3f\n", ms);
            } else {
                std::printf("error %s\n", out.error().description.c_str());
            }
        } else if (command == "rss") {
            std::printf("%ld\n", peakRssKb());
        } else {
            std::printf("error unknown command\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
