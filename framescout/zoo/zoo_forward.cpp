// One forward of a model folder on given input floats, for the zoo's comparison with ONNX
// Runtime:
//   fs_zoo_forward FOLDER INPUT_FILE SIDE OUT_DIR
// INPUT_FILE holds 3 * SIDE * SIDE little-endian floats, the "image" planes [1, 3, SIDE, SIDE].
// oneDNN is tried first and OpenCV dnn takes the model when oneDNN refuses it (as Model::load
// does; FRAMESCOUT_RUNTIME=onednn or =opencv allows only that one). Each output is written to
// OUT_DIR/<name>.bin as floats, and one JSON line on standard output says which runtime ran,
// why oneDNN did not, and the outputs' shapes:
//   {"runtime":"onednn","onednn_refusal":"","outputs":[{"name":"var_379","shape":[1,10]}]}
// Exit status 0 when the forward ran, 1 when no runtime loaded or ran the model, 2 on usage.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/model_backends.h"
#include "system/files.h"

using namespace framescout::platform;
using nlohmann::json;

namespace {

struct Loaded {
    std::shared_ptr<Model> model;
    std::string runtime;
    std::string onednnRefusal;
    std::string error;
};

Loaded loadOn(const std::vector<char>& bytes, RuntimeChoice choice) {
    auto model = loadModelBytes(bytes, "zoo", choice);
    if (!model.ok()) return {nullptr, "", "", model.error().description};
    return {model.value(), choice == RuntimeChoice::Onednn ? "onednn" : "opencv", "", ""};
}

// oneDNN unless it refuses, then OpenCV, keeping oneDNN's reason.
Loaded load(const std::vector<char>& bytes) {
    const char* forced = std::getenv("FRAMESCOUT_RUNTIME");
    if (forced != nullptr && std::strcmp(forced, "opencv") == 0) {
        return loadOn(bytes, RuntimeChoice::Opencv);
    }
    Loaded onednn = loadOn(bytes, RuntimeChoice::Onednn);
    if (onednn.model || (forced != nullptr && std::strcmp(forced, "onednn") == 0)) return onednn;
    Loaded opencv = loadOn(bytes, RuntimeChoice::Opencv);
    opencv.onednnRefusal = onednn.error;
    if (!opencv.model) opencv.error += " (oneDNN: " + onednn.error + ")";
    return opencv;
}

bool readFloats(const std::string& path, std::size_t count, std::vector<float>& out) {
    std::ifstream in(path, std::ios::binary);
    out.resize(count);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * 4));
    return in.gcount() == static_cast<std::streamsize>(count * 4) && in.peek() == EOF;
}

bool writeOutput(const std::string& dir, const std::string& name, const MultiArray& array,
                 json& shapes) {
    bool written = false;
    array.withFloat32Buffer([&](FloatBufferView view) {
        std::ofstream out(dir + "/" + name + ".bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(view.data),
                  static_cast<std::streamsize>(view.count * sizeof(float)));
        written = static_cast<bool>(out);
    });
    shapes.push_back({{"name", name}, {"shape", array.shape()}});
    return written;
}

int fail(json report, const std::string& error) {
    report["error"] = error;
    std::cout << report.dump() << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fs_zoo_forward FOLDER INPUT_FILE SIDE OUT_DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int side = std::atoi(argv[3]);
    const std::string outDir = argv[4];
    std::vector<float> planes;
    if (side <= 0 || !readFloats(argv[2], static_cast<std::size_t>(side) * side * 3, planes)) {
        std::fprintf(stderr, "fs_zoo_forward: %s does not hold 3 x %d x %d floats\n", argv[2], side,
                     side);
        return 2;
    }
    auto bytes = readRegularFile(appendingPathComponent(folder, "model.onnx"));
    if (!bytes.ok()) return fail(json::object(), bytes.error().description);

    Loaded loaded = load(bytes.value());
    json report = {{"runtime", loaded.runtime}, {"onednn_refusal", loaded.onednnRefusal}};
    if (!loaded.model) return fail(report, loaded.error);

    DictionaryFeatureProvider input(std::map<std::string, FeatureValue>{
        {"image", MultiArray({1, 3, side, side}, std::move(planes))}});
    auto out = loaded.model->prediction(input, PredictionOptions{});
    if (!out.ok()) return fail(report, out.error().description);
    json shapes = json::array();
    for (const std::string& name : out.value()->featureNames()) {
        auto value = out.value()->featureValue(name);
        const auto* array = value ? std::get_if<MultiArray>(value.get()) : nullptr;
        if (array == nullptr || !writeOutput(outDir, name, *array, shapes)) {
            return fail(report, "output " + name + " is not a float array that could be written");
        }
    }
    report["outputs"] = shapes;
    std::cout << report.dump() << std::endl;
    return 0;
}
