// Run: build/release/bench/stickflash/stickflash_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "hid/bg21_device.h"
#include "bg21_updater.h"
#include "gbl_image.h"
#include "log_sink.h"
#include "vdongle/virtual_dongle.h"

using namespace kelvora::sf;

namespace {

constexpr std::uint64_t kImageSize = 256 * 1024;
constexpr std::uint64_t kChunk = 48;
constexpr int kChunkIterations = 20000;

std::filesystem::path ScratchDir() {
    static const std::filesystem::path dir = [] {
        auto d =
            std::filesystem::temp_directory_path() / ("sf-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string WriteImage(std::uint64_t size) {
    std::string image;
    gbl::MakeValidImage(size, 5, image);
    const std::string path = (ScratchDir() / "fw.gbl").string();
    std::ofstream(path, std::ios::binary).write(image.data(), image.size());
    return path;
}

// Logging off still ends every statement with a line feed on the console; the console here is
// /dev/null so that the figures include that write without flooding the terminal.
class ConsoleToNull {
 public:
    ConsoleToNull() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        null_ = ::open("/dev/null", O_WRONLY);
        ::dup2(null_, 1);
    }
    ~ConsoleToNull() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(null_);
        ::close(saved_);
    }
    ConsoleToNull(const ConsoleToNull&) = delete;
    ConsoleToNull& operator=(const ConsoleToNull&) = delete;

 private:
    int saved_ = -1;
    int null_ = -1;
};

vdongle::Scenario OneDongle(int latencyMs, vdongle::StartMode start) {
    vdongle::Scenario s;
    s.latencyMs = latencyMs;
    s.dongles.emplace_back();
    s.dongles.back().start = start;
    return s;
}

// A whole update as the program runs it, at 1 ms per report. Argument 0: the dongle runs its
// application (the program first waits 1500 ms for an announcement that does not come);
// argument 1: the dongle waits in its bootloader and announces itself.
void BM_FullUpdate256KbAt1msPerReport(benchmark::State& state) {
    init_logging(LogOff);
    ConsoleToNull quiet;
    const std::string file = "--file=" + WriteImage(kImageSize);
    const char* argv[] = {"stickflash", file.c_str()};
    const auto start =
        state.range(0) ? vdongle::StartMode::Bootloader : vdongle::StartMode::Application;
    for (auto _ : state) {
        vdongle::Configure(OneDongle(1, start));
        kelvora::sf::BG21Updater updater(std::make_shared<BG21Device>());
        if (updater.init() != 0 || updater.execute(2, argv) != 0) {
            state.SkipWithError("update failed");
            break;
        }
        updater.uninit();
    }
    const double chunks = static_cast<double>((kImageSize + kChunk - 1) / kChunk);
    state.counters["chunks"] = chunks;
    state.counters["floor_ms"] = chunks * 2;  // one report out, one report back per chunk
}
BENCHMARK(BM_FullUpdate256KbAt1msPerReport)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One chunk exchange (command packet out, response in) with no bus latency: the host's own cost
// per chunk, the simulated dongle's bookkeeping included.
void ChunkExchanges(benchmark::State& state) {
    std::string image;
    gbl::MakeValidImage(kChunk * kChunkIterations, 5, image);
    vdongle::Configure(OneDongle(0, vdongle::StartMode::Bootloader));
    BG21Device device;
    if (device.Open() != 0 || (device.BeginTransfer(), device.EnterBootloader()) != 0) {
        state.SkipWithError("no bootloader");
        return;
    }
    std::size_t at = 0;
    for (auto _ : state) {
        if (device.SendBootloaderDFUCmd(2, image.substr(at, kChunk), 300) != 0) {
            state.SkipWithError("chunk refused");
            break;
        }
        at += kChunk;
    }
    device.Close();
}

void BM_ChunkCpuLoggingOff(benchmark::State& state) {
    init_logging(LogOff);
    ConsoleToNull quiet;
    ChunkExchanges(state);
}
BENCHMARK(BM_ChunkCpuLoggingOff)->Iterations(kChunkIterations)->Unit(benchmark::kMicrosecond);

void BM_ChunkCpuLoggingOn(benchmark::State& state) {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(ScratchDir());
    init_logging(Info);
    std::filesystem::current_path(cwd);
    ChunkExchanges(state);
}
BENCHMARK(BM_ChunkCpuLoggingOn)->Iterations(kChunkIterations)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(ScratchDir());
    return 0;
}
