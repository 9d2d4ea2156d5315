// Lists the oneDNN implementation every step of a compiled model runs, and fails on a
// reference kernel of a kind that carries the model's arithmetic (convolution, inner product,
// matmul, binary, eltwise, pooling).
//
//   fs_onednn_kernels [--report] [--quiet] [--require-compiled] PATH...
//
// PATH is a model.onnx, a compiled model folder holding one, or a folder searched for both
// (a model zoo, the generated operator graphs). oneDNN reads ONEDNN_MAX_CPU_ISA once per
// process, so each CPU kind is one run of this program. Exit status: 0 when no reference
// kernel was kept (or with --report, which only lists them), 1 when one was, 2 when a model
// could not be read, or with --require-compiled did not compile on oneDNN.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "runtime/onednn/network.h"

namespace onednn = framescout::platform::onednn;

namespace {

struct Options {
    bool report = false;           // list reference kernels without failing
    bool quiet = false;            // only the models' summaries and the reference kernels
    bool requireCompiled = false;  // a model oneDNN does not compile fails
    std::vector<std::string> paths;
};

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every model file under the path, in name order.
void collectModels(const std::string& path, std::vector<std::string>& models) {
    if (isFile(path)) {
        models.push_back(path);
        return;
    }
    if (!isDirectory(path)) return;
    if (isFile(path + "/model.onnx")) {
        models.push_back(path + "/model.onnx");
        return;
    }
    std::vector<std::string> entries;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") entries.push_back(name);
        }
        closedir(dir);
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& name : entries) {
        const std::string child = path + "/" + name;
        if (isDirectory(child) || endsWith(name, ".onnx")) collectModels(child, models);
    }
}

const char* isaName(dnnl::cpu_isa isa) {
    switch (isa) {
        case dnnl::cpu_isa::sse41:
            return "SSE41";
        case dnnl::cpu_isa::avx:
            return "AVX";
        case dnnl::cpu_isa::avx2:
            return "AVX2";
        case dnnl::cpu_isa::avx512_core:
            return "AVX512_CORE";
        case dnnl::cpu_isa::avx512_core_vnni:
            return "AVX512_CORE_VNNI";
        case dnnl::cpu_isa::avx512_core_bf16:
            return "AVX512_CORE_BF16";
        case dnnl::cpu_isa::avx512_core_amx:
            return "AVX512_CORE_AMX";
        default:
            return "other";
    }
}

struct Tally {
    int models = 0, compiled = 0, references = 0, failures = 0;
};

void checkModel(const std::string& path, const Options& options, Tally& tally) {
    ++tally.models;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const onednn::LoadResult loaded = onednn::loadNetwork(bytes.data(), bytes.size());
    if (!loaded.network) {
        const bool unreadable = !loaded.error.empty();
        std::printf("%s: not compiled on oneDNN: %s\n", path.c_str(),
                    unreadable ? loaded.error.c_str() : loaded.unsupportedOperator.c_str());
        if (unreadable || options.requireCompiled) ++tally.failures;
        return;
    }
    ++tally.compiled;
    const std::vector<onednn::KernelUse> kernels = loaded.network->kernels();
    const auto kept = std::count_if(kernels.begin(), kernels.end(),
                                    [](const onednn::KernelUse& k) { return k.reference; });
    tally.references += static_cast<int>(kept);
    std::printf("%s: %zu steps, %d on a reference kernel\n", path.c_str(), kernels.size(),
                static_cast<int>(kept));
    for (const onednn::KernelUse& k : kernels) {
        if (options.quiet && !k.reference) continue;
        std::printf("  %-14s %-26s %s%s\n", k.kind.c_str(), k.impl.c_str(), k.node.c_str(),
                    k.reference ? "   <- reference kernel" : "");
    }
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--report") {
            options.report = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--require-compiled") {
            options.requireCompiled = true;
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else {
            options.paths.push_back(arg);
        }
    }
    return !options.paths.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--report] [--quiet] [--require-compiled] MODEL-OR-FOLDER...\n",
                     argv[0]);
        return 2;
    }
    std::printf("oneDNN CPU ISA: %s\n", isaName(dnnl::get_effective_cpu_isa()));
    Tally tally;
    for (const std::string& path : options.paths) {
        std::vector<std::string> models;
        collectModels(path, models);
        if (models.empty()) {
            std::printf("%s: no model\n", path.c_str());
            ++tally.failures;
        }
        for (const std::string& model : models) checkModel(model, options, tally);
    }
    std::printf("%d models, %d compiled on oneDNN, %d steps on a reference kernel\n", tally.models,
                tally.compiled, tally.references);
    if (tally.failures > 0) return 2;
    return tally.references > 0 && !options.report ? 1 : 0;
}
