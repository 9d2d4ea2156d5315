#pragma once
// The dongle's bootloader: BGAPI packets in, one response packet per command out, with the
// image check and the faults of its scenario.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "gbl_checker.h"
#include "host_link.h"
#include "vdongle/scenario.h"

namespace kelvora::sf::vdongle {

// Responses to an injected refusal carry this result, distinct from an image refusal.
constexpr std::uint16_t kResultRefused = 0x0180;

struct BootloaderEvents {
    std::function<void()> imageStarted;                     // the old image is being overwritten
    std::function<void(const std::string&)> imageVerified;  // upload finished and accepted
    std::function<void()> restartRequested;
};

class BootloaderModel {
 public:
    BootloaderModel(HostLink& link, Faults& faults, std::chrono::milliseconds rebootTime,
                    BootloaderEvents events);

    // Boots the bootloader. On request of the application it greets with the boot event;
    // otherwise it waits for a host and announces itself to it.
    void Boot(bool requestedByApplication);
    void OnHostOpened();
    // true while no host has answered the announcement of a bootloader that booted on its own.
    bool AwaitsHost() const { return !hostSession_; }
    void OnPacket(const std::string& packet);
    // true when the report is the restart packet and the scenario makes its write fail.
    bool FailsRestartWrite(const std::string& packet);
    const std::string& ReceivedImage() const { return checker_.Image(); }

 private:
    void OnUpload(const std::string& payload);
    void OnFinish();
    void Respond(std::uint8_t command, std::uint16_t result);

    HostLink& link_;
    Faults& faults_;
    std::chrono::milliseconds rebootTime_;
    BootloaderEvents events_;
    GblChecker checker_;
    bool hostSession_ = false;
    std::int64_t acceptedChunks_ = 0;
};

bool IsRestartPacket(const std::string& packet);

}  // namespace kelvora::sf::vdongle
