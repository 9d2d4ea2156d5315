#pragma once
// What the update tells a person watching it, beside the log: how far the upload has come and
// why a file was refused. The update runs the same with or without one.
#include <cstdint>
#include <string>

namespace kelvora {
namespace sf {

class UpdateObserver {
 public:
    virtual ~UpdateObserver() = default;
    // The file was refused before the dongle was touched; `reason` as logged.
    virtual void OnImageRefused(const std::string& reason) = 0;
    // Once with 0 when the upload starts, then after every chunk the bootloader took.
    virtual void OnUploadProgress(std::uint64_t sent, std::uint64_t total) = 0;
};

}  // namespace sf
}  // namespace kelvora
