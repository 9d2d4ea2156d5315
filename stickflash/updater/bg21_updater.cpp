/*
 * Carries one update from the image check to the restart of the dongle. init has to open the
 * device first; execute then checks the file, takes the lock, switches the dongle, sends the file,
 * has the upload acknowledged and asks for the restart; uninit closes the device and gives up the
 * lock. Results travel as codes: a step that still fails after its retries ends the run, and its
 * code goes back to the caller. Failures before the switch leave the dongle in its application,
 * later ones return without asking for a restart.
 */
#include "bg21_updater.h"

#include <exception>
#include <fstream>
#include <iomanip>
#include <string>

#include "hid/bg21_device.h"
#include "hid/bootloader_commands.h"
#include "firmware_image_check.h"
#include "hid/dongle_info.h"
#include "firmware_path.h"
#include "log_sink.h"
#include "update_result_codes.h"
#include "update_observer.h"

namespace kelvora {
namespace sf {

namespace {

constexpr std::uint64_t kChunkSize = 48;
constexpr int kAttempts = 3;
// Each attempt passes the full wait again, so three attempts allow 900 ms for one chunk and 30000
// ms for the finish command.
constexpr std::int32_t kChunkResponseMs = 300;
constexpr std::int32_t kFinishResponseMs = 10000;

}  // namespace

// The device must not be null: init, uninit and execute use it without a check.
BG21Updater::BG21Updater(std::shared_ptr<BG21Device> device, UpdateObserver* observer,
                         StopRequest stop)
    : device_(std::move(device)), observer_(observer), stop_(std::move(stop)) {}

// Covers runs that never reach uninit, such as a failed init in RunUpdate. After uninit this is a
// second Close on the same device.
BG21Updater::~BG21Updater() {
    if (device_) device_->Close();
}

std::int32_t BG21Updater::init() {
    return device_->Open();
}

// The device is closed before the lock goes, so that another process that gets the lock does not
// meet a dongle still held open here.
std::int32_t BG21Updater::uninit() {
    device_->Close();
    lock_.Release();
    return kResultOk;
}

std::int32_t BG21Updater::execute(int argc, const char* const* argv) {
    const std::filesystem::path path = TakeFirmwarePath(argc, argv);
    if (!IsUsableFirmwarePath(path)) return kNoFirmwarePath;
    // A file that cannot be an image is refused while the dongle still runs its application:
    // once switched, it stays in its bootloader until an image is accepted.
    const std::int32_t checked = check_file_image(path);
    if (checked != kResultOk) return checked;
    // Checking a large file takes time, so a stop that came in meanwhile is honoured here, while
    // it costs nothing.
    if (stop_requested()) {
        LogLine(Error, __LINE__, "kelvora::sf::BG21Updater::execute")
            << "[bg21] interrupted before the switch; the dongle was not touched";
        return kInterrupted;
    }
    const std::int32_t locked = lock_dongle();
    if (locked != kResultOk) return locked;
    // No return stands between this call and EndTransfer, so the pair is completed after a failed
    // step too. A new step in between should set result rather than return.
    device_->BeginTransfer();
    std::int32_t result = device_->EnterBootloader();
    if (result != kResultOk) {
        LogLine(Error, __LINE__, "kelvora::sf::BG21Updater::execute")
            << "[bg21] send dfu command failed. code:" << result;
    } else {
        LogLine(Info, __LINE__, "kelvora::sf::BG21Updater::execute")
            << "[bg21] send dfu command success. enter Bootloader mode";
        LogLine(Info, __LINE__, "kelvora::sf::BG21Updater::execute")
            << "[bg21] start send file data:" << std::quoted(path.u8string());
        result = send_file_data(path);
        // Each step needs the success of the one before: the finish command never follows a
        // partial upload, and no restart is asked for before the finish is acknowledged.
        if (result == kResultOk) result = notify_updated();
        if (result == kResultOk) {
            LogLine(Info, __LINE__, "kelvora::sf::BG21Updater::execute")
                << "[bg21] updated success. restart...";
            result = restart_device();
        }
    }
    device_->EndTransfer();
    return result;
}

// Only a refused image reaches the observer, with its reason. kFileOpenFailed is passed on without
// a log line of its own.
std::int32_t BG21Updater::check_file_image(const std::filesystem::path& path) {
    const ImageCheck check = CheckFirmwareImage(path);
    if (check.result == kNotGblImage) {
        LogLine(Error, __LINE__, "kelvora::sf::BG21Updater::check_file_image")
            << "[bg21] not a GBL image: " << check.reason;
        if (observer_) observer_->OnImageRefused(check.reason);
    } else if (check.result == kFileReadFailed) {
        LogLine(Error, __LINE__, "kelvora::sf::BG21Updater::check_file_image")
            << "[bg21] read update file failed";
    }
    return check.result;
}

std::int32_t BG21Updater::lock_dongle() {
    const std::shared_ptr<CDongleInfo> info = device_->DongleInfo();
    // Without the dongle's path and serial there is nothing to name a lock by, so the update goes
    // on unlocked.
    if (!info) return kResultOk;
    std::string reason;
    switch (lock_.Take(DongleLockName(info->path, info->serialNumber), reason)) {
        case LockOutcome::Taken:
            return kResultOk;
        case LockOutcome::Busy:
            LogLine(Error, __LINE__, "kelvora::sf::BG21Updater::lock_dongle")
                << "[bg21] another update of the dongle " << std::quoted(info->path)
                << " is running";
            return kDongleBusy;
        case LockOutcome::Unavailable:
            break;
    }
    // A lock that cannot be made must not keep a dongle from its update.
    LogLine(Warning, __LINE__, "kelvora::sf::BG21Updater::lock_dongle")
        << "[bg21] no lock for the dongle (" << reason << "); going on without it";
    return kResultOk;
}

// Standard exceptions end here as kUploadException, including those from the device or the
// observer, so execute still reaches EndTransfer. A file that vanished since the check makes
// file_size throw and gives that code too; one that exists but cannot be opened gives
// kFileOpenFailed.
std::int32_t BG21Updater::send_file_data(std::filesystem::path path) {
    try {
        // A directory has no size of its own; it fails when opened as a file.
        const bool directory = std::filesystem::is_directory(std::filesystem::status(path));
        const std::uint64_t size = directory ? 0 : std::filesystem::file_size(path);
        std::ifstream file;
        if (!directory) file.open(path, std::ios::in | std::ios::binary);
        if (!file.is_open()) return kFileOpenFailed;
        return send_chunks(file, size);
    } catch (const std::exception& e) {
        LogLine(Info, __LINE__, "kelvora::sf::BG21Updater::send_file_data")
            << "[bg21] send update data exception: " << e.what();
        return kUploadException;
    }
}

// offset + remaining equals size throughout, and size stays as measured before the loop. With size
// 0 it reports 0 of 0, sends nothing and returns kResultOk.
std::int32_t BG21Updater::send_chunks(std::istream& file, std::uint64_t size) {
    std::uint64_t offset = 0;
    std::uint64_t remaining = size;
    std::string chunk;
    if (observer_) observer_->OnUploadProgress(0, size);
    while (remaining > 0) {
        // Asked before the first chunk too, but not between the attempts of one chunk, nor once
        // the last chunk is sent.
        if (stop_requested()) {
            LogLine(Error, __LINE__, "kelvora::sf::BG21Updater::send_file_data")
                << "[bg21] interrupted after " << offset << " of " << size
                << " bytes; the dongle waits in its bootloader";
            return kInterrupted;
        }
        // The last chunk carries the rest: 100 bytes go out as 48, 48 and 4.
        const std::uint64_t n = remaining < kChunkSize ? remaining : kChunkSize;
        chunk.assign(static_cast<std::size_t>(n), '\0');
        // Seeking from a cleared state makes each read depend on offset alone, not on where the
        // previous read left the stream.
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        file.read(&chunk[0], static_cast<std::streamsize>(n));
        // A file that shrank since it was measured ends here: if the last chunk wants 4 bytes and
        // gets 2, the zeros filled in by assign must not go to the dongle as image data.
        if (!file || static_cast<std::uint64_t>(file.gcount()) != n) {
            LogLine(Error, __LINE__, "kelvora::sf::BG21Updater::send_file_data")
                << "[bg21] read update file failed";
            return kFileReadFailed;
        }
        const std::int32_t result = send_chunk(chunk);
        if (result != kResultOk) return result;
        // Advances only after the chunk succeeded, so the observer sees acknowledged bytes, not
        // attempted ones.
        offset += n;
        remaining -= n;
        if (observer_) observer_->OnUploadProgress(offset, size);
    }
    return kResultOk;
}

// Sends the same bytes up to three times, whatever the failure was, and returns the code of the
// last attempt.
std::int32_t BG21Updater::send_chunk(const std::string& chunk) {
    std::int32_t result = kResultOk;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = device_->SendBootloaderDFUCmd(kCmdUpload, chunk, kChunkResponseMs);
        if (result == kResultOk) break;
    }
    return result;
}

// Unlike send_chunk, this hides the code of the last attempt behind kFinishNotAcknowledged; the
// single codes are found only in the log.
std::int32_t BG21Updater::notify_updated() {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::int32_t result =
            device_->SendBootloaderDFUCmd(kCmdUploadFinish, std::string(), kFinishResponseMs);
        LogLine(Info, __LINE__, "kelvora::sf::BG21Updater::notify_updated")
            << "[bg21] SendBootloaderDFUCmd[0x03] code: " << result;
        if (result == kResultOk) return kResultOk;
    }
    return kFinishNotAcknowledged;
}

// A failure here follows an acknowledged upload, yet execute still returns it as the result of the
// whole run.
std::int32_t BG21Updater::restart_device() {
    std::int32_t result = kResultOk;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = device_->RestartFromBootloader();
        LogLine(Info, __LINE__, "kelvora::sf::BG21Updater::restart_device")
            << "[bg21] RestartFromBootloader code: " << result;
        if (result == kResultOk) break;
    }
    return result;
}

}  // namespace sf
}  // namespace kelvora
