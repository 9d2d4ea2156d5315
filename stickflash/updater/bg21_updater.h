#pragma once
// One firmware update of the BG21 dongle: find it, switch it into its bootloader, upload the
// image in 48-byte chunks, have the upload acknowledged and restart the dongle.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "device/device_callbacks.h"
#include "platform/dongle_lock.h"

namespace kelvora {
namespace sf {

class BG21Device;
class UpdateObserver;

class BG21Updater {
 public:
    // The observer, when there is one, must outlive the updater. `stop`, when given, is asked
    // before the switch and between chunks whether the run should end there.
    explicit BG21Updater(std::shared_ptr<BG21Device> device, UpdateObserver* observer = nullptr,
                         StopRequest stop = {});
    // Virtual: the operations are virtual, so a derived updater may be owned through this type.
    virtual ~BG21Updater();
    BG21Updater(const BG21Updater&) = delete;
    BG21Updater& operator=(const BG21Updater&) = delete;

    virtual std::int32_t init();
    virtual std::int32_t execute(int argc, const char* const* argv);
    virtual std::int32_t uninit();

 private:
    std::int32_t check_file_image(const std::filesystem::path& path);
    std::int32_t lock_dongle();
    bool stop_requested() const { return stop_ && stop_(); }
    std::int32_t send_file_data(std::filesystem::path path);
    std::int32_t send_chunks(std::istream& file, std::uint64_t size);
    std::int32_t send_chunk(const std::string& chunk);
    std::int32_t notify_updated();
    std::int32_t restart_device();

    std::shared_ptr<BG21Device> device_;
    UpdateObserver* observer_;
    StopRequest stop_;
    DongleLock lock_;  // held from before the switch until uninit
};

}  // namespace sf
}  // namespace kelvora
