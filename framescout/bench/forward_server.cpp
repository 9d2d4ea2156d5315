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

#include "platform/model_runtime.h"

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

// A square pixel buffer of random colours, the same on every run.
PixelBuffer randomImage(int side) {
    std::vector<std::uint8_t> argb(static_cast<std::size_t>(side) * side * 4);
    std::mt19937 rng(3);
    for (auto& b : argb) b = static_cast<std::uint8_t>(rng());
    return PixelBuffer(side, side, std::move(argb));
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
                    std::map<std::string, FeatureValue>{{"image", randomImage(side)}});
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
