// A bounded soak of stickflash against the virtual dongle: round after round, an update with
// random faults on the dongle (and now and then a broken image), then a run without faults that
// must recover the dongle. The flash is checked byte for byte after both.
//
// Every round draws its faults from its own seed, the soak's seed plus the round's number, and
// starts the dongle from a state it writes itself, so one round reruns alone:
//   KV_SOAK_SEED=<seed + round> KV_SOAK_ROUNDS=1 stickflash_soak
// Settings (environment): KV_SOAK_SEED (default: drawn at random and printed), KV_SOAK_ROUNDS
// (default 100), KV_SOAK_JOBS (rounds at a time, default 4: the runs mostly wait on the dongle).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gbl_image.h"
#include "program_runner.h"

using namespace kelvora::sf;

namespace fs = std::filesystem;

namespace {

// The state file is compared with this text as a whole, so the order of the keys and the final
// newline count. It also serves as the starting state of a round that begins in the application.
const char kValidApplication[] = "mode=application\napplication_valid=1\n";

// The exit statuses of an update as a POSIX parent sees them (the low 8 bits of the code).
bool IsUpdateStatus(int status) {
    // After the cut to 8 bits the list reads 0, 76, 77, 78, 79, 80 and 106: 1100 is 4 * 256 + 76.
    // Zero passes here too; whether a success is true is judged later against the flash.
    for (int code : {0, 1100, 1101, 1102, 1103, 1104, 1130})
        if (status == (code & 0xFF)) return true;
    return false;
}

// A round is nothing but the sequence of draws from one seed. Adding, removing or moving a draw
// gives every later value of the round a new meaning, so seeds noted before such a change no
// longer rerun the same round.
class Random {
 public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // Uniform in [low, high]; plain arithmetic on the engine's output, so that a seed draws the
    // same round with every standard library.
    std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
        // An engine output of 25 for Between(0, 11) gives 0 + 25 % 12 = 1. low must not exceed
        // high, and the full 64-bit range is out of bounds, because high - low + 1 would wrap to 0
        // and become the divisor.
        return low + engine_() % (high - low + 1);
    }
    // n must be at least 1; OneIn(1) is always true.
    bool OneIn(std::uint64_t n) { return Between(1, n) == 1; }

 private:
    std::mt19937_64 engine_;
};

struct Round {
    std::uint64_t seed = 0;
    std::string previous;  // in the flash before the round
    std::string image;     // the valid image of the round
    // Applied only to the copy written for the faulted run; the recovering run gets the image
    // whole.
    gbl::Defect defect = gbl::Defect::None;
    bool startInBootloader = false;
    bool log = false;
    std::string busFaults;     // scenario lines before [dongle]
    std::string dongleFaults;  // scenario lines after it
};

// Draws a new size and a new 32-bit value for each try until MakeValidImage accepts the pair, so
// the number of draws spent differs from seed to seed.
std::string MakeImage(Random& random) {
    std::string image;
    while (!gbl::MakeValidImage(random.Between(36, 12000),
                                static_cast<std::uint32_t>(random.Between(0, 0xFFFFFFFF)), image)) {
    }
    return image;
}

// One or two faults out of those the virtual dongle offers. Left out: a lost upload finish and
// late answers, which cost ten and three seconds a run; their own tests cover them.
void DrawFaults(Random& random, std::uint64_t chunks, Round& round) {
    // chunks must be at least 1, since chunks - 1 is unsigned. The same kind of fault can be drawn
    // twice, and then its line stands twice in the scenario.
    const std::uint64_t count = random.Between(1, 2);
    std::ostringstream bus;
    std::ostringstream dongle;
    for (std::uint64_t i = 0; i < count; ++i) {
        // All three values are drawn before the switch, even for a fault that uses none of them,
        // so the choice of fault does not shift the draws after it. Only the write_count case
        // takes one more.
        const std::uint64_t times = random.Between(1, 3);
        const std::uint64_t chunk = random.Between(0, chunks - 1);
        // Reaches six past the number of chunks, so that a fault can also fall on reports beyond
        // one per chunk: 10 chunks give 1 to 16.
        const std::uint64_t report = random.Between(1, chunks + 6);
        switch (random.Between(0, 11)) {
            case 0:
                dongle << "no_boot_event = yes\n";
                break;
            case 1:
                dongle << "boot_version = 0x02020000\n";
                break;
            case 2:
                dongle << "refuse_chunk = " << chunk << ", " << times << "\n";
                break;
            case 3:
                dongle << "drop_chunk = " << chunk << ", " << times << "\n";
                break;
            case 4:
                dongle << "refuse_finish = " << times << "\n";
                break;
            case 5:
                dongle << "fail_restart_write = " << times << "\n";
                break;
            case 6:
                dongle << "fail_write = " << report << "\n";
                break;
            case 7:
                dongle << "unplug_after_writes = " << report << "\n";
                break;
            case 8:
                dongle << "bad_length_report = " << report << "\n";
                break;
            case 9:
                dongle << "empty_reports = " << times << "\n";
                break;
            case 10:
                // The only fault that goes in front of the [dongle] header, hence the separate
                // stream. One time in four it is 2, otherwise 65.
                bus << "write_count = " << (random.OneIn(4) ? "2" : "65") << "\n";
                break;
            default:
                // Value 11 repeats case 2, so a refused chunk comes up in 2 of 12 draws and each
                // other fault in 1 of 12.
                dongle << "refuse_chunk = " << chunk << ", " << times << "\n";
                break;
        }
    }
    round.busFaults = bus.str();
    round.dongleFaults = dongle.str();
}

Round DrawRound(std::uint64_t seed) {
    Random random(seed);
    Round round;
    round.seed = seed;
    round.previous = MakeImage(random);
    round.image = MakeImage(random);
    // About one round in six offers a broken image. The index range below must follow the length
    // of the array.
    if (random.OneIn(6)) {
        const gbl::Defect defects[] = {gbl::Defect::NoHeader, gbl::Defect::BadCrc,
                                       gbl::Defect::Truncated};
        round.defect = defects[random.Between(0, 2)];
    }
    round.startInBootloader = random.OneIn(2);
    round.log = !random.OneIn(4);
    // Rounds up to whole chunks of 48 bytes: 100 bytes give 147 / 48 = 3, numbered 0 to 2. The
    // count comes from the valid image even when a broken one is offered.
    DrawFaults(random, (round.image.size() + 47) / 48, round);
    return round;
}

// A file that cannot be opened reads as empty, so a missing flash or state file shows up as a
// failed comparison in Run.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are written out
    // before the updater is started.
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
}

// Plays one round in a directory of its own. Both runs share the flash and state files there, so
// the second starts from whatever the first left behind. The Round is held by reference and must
// outlive the runner.
class RoundRunner {
 public:
    RoundRunner(const Round& round, fs::path dir) : round_(round), dir_(std::move(dir)) {}

    // Empty when the round held; otherwise what went wrong.
    std::string Run() {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteFile(dir_ / "dongle.flash", round_.previous);
        // The previous image is in the flash in both cases; only the state file tells the two
        // starts apart.
        WriteFile(dir_ / "dongle.state", round_.startInBootloader
                                             ? "mode=bootloader\napplication_valid=0\n"
                                             : kValidApplication);
        WriteFile(dir_ / "fw.gbl", gbl::ApplyDefect(round_.image, round_.defect));

        ProgramRun run = Update(round_.busFaults, round_.dongleFaults, round_.log);
        // Read now, because the recovering run writes to the same file.
        const std::string flash = ReadFile(dir_ / "dongle.flash");
        // Comes before the status checks: a process ended by a signal has no exit status of its
        // own.
        if (run.signal != 0) return "the faulted run ended by signal " + std::to_string(run.signal);
        // A broken image may end with a code outside the update list, such as that of a refused
        // file, so for it only a status of 0 is wrong.
        if (!IsUpdateStatus(run.status) && round_.defect == gbl::Defect::None)
            return "the faulted run ended with status " + std::to_string(run.status);
        if (round_.defect != gbl::Defect::None && run.status == 0)
            return "a broken image was reported as flashed";
        // A status of 0 at this point means the valid image was offered, so comparing with
        // round_.image is right.
        if (run.status == 0 && (flash != round_.image || State() != kValidApplication))
            return "the faulted run reported success, but the dongle does not hold the image";
        // A failed run may leave the new image complete, as a fault can strike after the last
        // chunk; a mix of old and new fails the round.
        if (flash != round_.previous && flash != round_.image)
            return "the faulted run left a flash that is neither the old image nor the new one";
        // Stricter than the check above: the valid image was never offered in such a round, so
        // finding it is wrong too.
        if (round_.defect != gbl::Defect::None && flash != round_.previous)
            return "a broken image reached the flash";
        // Without --log there is no log to search, and CheckLog would report every failing status
        // as not logged.
        if (round_.log) {
            const std::string problem = CheckLog(run.status);
            if (!problem.empty()) return problem;
        }

        // Only the image file and the scenario are renewed. The dongle's mode and flash stay as
        // the faults left them, which is what makes this a test of recovery.
        WriteFile(dir_ / "fw.gbl", round_.image);
        run = Update("", "", true);
        if (run.signal != 0 || run.status != 0)
            return "the recovering run ended with status " + std::to_string(run.status) +
                   " (signal " + std::to_string(run.signal) + ")";
        if (ReadFile(dir_ / "dongle.flash") != round_.image)
            return "after the recovering run the flash differs from the image";
        if (State() != kValidApplication)
            return "after the recovering run the dongle is not in its application";
        return CheckLog(0);
    }

    std::string Describe() const {
        std::ostringstream text;
        text << "  image: " << round_.image.size() << " bytes"
             << (round_.defect == gbl::Defect::None ? "" : ", broken") << "; dongle starts in its "
             << (round_.startInBootloader ? "bootloader" : "application")
             << (round_.log ? "; --log" : "") << "\n  faults:\n";
        std::istringstream faults(round_.busFaults + round_.dongleFaults);
        for (std::string line; std::getline(faults, line);) text << "    " << line << "\n";
        text << "  kept in " << dir_.string() << "\n";
        return text.str();
    }

 private:
    // Writes the scenario, clears the logs of the run before and starts the updater on fw.gbl in
    // the round's directory.
    ProgramRun Update(const std::string& busFaults, const std::string& dongleFaults, bool log) {
        // The place of a line relative to the [dongle] header decides its section, so the two
        // groups of faults go on either side of it. With both empty, the dongle gets its two files
        // and no fault.
        WriteFile(dir_ / "scenario.txt",
                  busFaults + "[dongle]\nstate_file = dongle.state\nflash_file = dongle.flash\n" +
                      dongleFaults);
        // CheckLog reads every log in the directory, so lines of the faulted run would otherwise
        // count for the recovering one.
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().rfind("stick-flash-", 0) == 0)
                fs::remove(entry.path());
        std::vector<std::string> args{"--file=fw.gbl"};
        if (log) args.insert(args.begin(), "--log");
        return RunProgram(STICKFLASH_VIRTUAL, args, dir_,
                          {"KV_VDONGLE_SCENARIO=" + (dir_ / "scenario.txt").string()});
    }

    std::string State() const { return ReadFile(dir_ / "dongle.state"); }

    // Every line whole, and a failure logged with the code the process ended with.
    std::string CheckLog(int status) const {
        // Built once and shared by the workers, which only read it. regex_match must cover the
        // whole line, so one that lost its beginning fails.
        static const std::regex line(
            R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^ ]+:\d+\] .*)");
        bool failureLogged = false;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename().string().rfind("stick-flash-", 0) != 0) continue;
            std::ifstream file(entry.path());
            std::string text;
            while (std::getline(file, text)) {
                if (!std::regex_match(text, line)) return "a log line is not whole: " + text;
                // The searched text is 16 characters long, so at + 16 is just behind the colon.
                // The log holds the full code and the status only its low 8 bits: a logged 1102
                // matches status 78.
                const std::size_t at = text.find("] update failed:");
                if (at != std::string::npos && (std::stoi(text.substr(at + 16)) & 0xFF) == status)
                    failureLogged = true;
            }
        }
        if (status != 0 && !failureLogged)
            return "the log has no \"update failed:\" line with the exit status";
        return "";
    }

    const Round& round_;
    fs::path dir_;
};

// An empty variable counts as unset; a 0 is taken as given.
std::uint64_t Setting(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

}  // namespace

int main() {
    // The remainder keeps a drawn seed to nine digits at most, short enough to retype.
    const std::uint64_t seed = Setting("KV_SOAK_SEED", std::random_device{}() % 1000000000);
    const std::uint64_t rounds = Setting("KV_SOAK_ROUNDS", 100);
    // With no worker at all no round would run and the soak would end as passed.
    const std::uint64_t jobs = std::max<std::uint64_t>(Setting("KV_SOAK_JOBS", 4), 1);
    // The process id keeps soaks that run side by side out of each other's directories.
    const fs::path base = fs::temp_directory_path() / ("sf-soak-" + std::to_string(getpid()));
    std::printf(
        "stickflash soak: seed %llu, %llu rounds, %llu at a time (rerun: KV_SOAK_SEED=%llu)\n",
        static_cast<unsigned long long>(seed), static_cast<unsigned long long>(rounds),
        static_cast<unsigned long long>(jobs), static_cast<unsigned long long>(seed));
    // Puts the seed out at once, so it is known even if the soak is stopped midway.
    std::fflush(stdout);

    const auto started = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex output;
    auto worker = [&] {
        // next++ hands each round number to exactly one worker. A worker stops at the first number
        // past the end, so next finishes above rounds.
        for (std::uint64_t r = next++; r < rounds; r = next++) {
            // With seed 500, round 7 draws from 507; a rerun with seed 507 and one round draws the
            // same as its round 0.
            const Round round = DrawRound(seed + r);
            RoundRunner runner(round, base / ("round-" + std::to_string(r)));
            const std::string problem = runner.Run();
            if (problem.empty()) {
                fs::remove_all(base / ("round-" + std::to_string(r)));
                continue;
            }
            ++failed;
            // Keeps the reports of two failing rounds from mixing.
            std::lock_guard<std::mutex> lock(output);
            std::printf(
                "round %llu FAILED: %s\n  rerun alone: KV_SOAK_SEED=%llu KV_SOAK_ROUNDS=1\n%s",
                static_cast<unsigned long long>(r), problem.c_str(),
                static_cast<unsigned long long>(round.seed), runner.Describe().c_str());
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> workers;
    for (std::uint64_t j = 0; j < jobs; ++j) workers.emplace_back(worker);
    for (auto& w : workers) w.join();
    // A failed round's directory lies inside base, so base goes only when every round held.
    if (failed == 0) fs::remove_all(base);

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("stickflash soak: %llu rounds (%llu runs), %llu failed, %.1f s; seed %llu\n",
                static_cast<unsigned long long>(rounds),
                static_cast<unsigned long long>(2 * rounds),
                static_cast<unsigned long long>(failed.load()), seconds,
                static_cast<unsigned long long>(seed));
    return failed == 0 ? 0 : 1;
}
