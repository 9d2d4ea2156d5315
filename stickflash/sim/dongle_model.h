#pragma once
// One virtual dongle behind the USB bridge: the application firmware or the bootloader,
// whichever runs, with the flash state that survives the process when the scenario asks.
#include <chrono>
#include <string>

#include "app_firmware.h"
#include "bootloader_model.h"
#include "host_link.h"
#include "vdongle/scenario.h"
#include "vdongle/virtual_dongle.h"

namespace kelvora::sf::vdongle {

class DongleModel {
 public:
    DongleModel(const DongleSetup& setup, HostLink& link, std::chrono::milliseconds rebootTime);
    DongleModel(const DongleModel&) = delete;
    DongleModel& operator=(const DongleModel&) = delete;

    void OnHostOpened();
    // true while the bootloader waits for a host to answer its announcement.
    bool AwaitsHost() const { return inBootloader_ && bootloader_.AwaitsHost(); }
    // true when the scenario makes the write of this report fail on the wire.
    bool FailsWrite(const std::string& report);
    void OnOutputReport(const std::string& report);
    DongleState State() const;
    const std::string& ReceivedImage() const { return bootloader_.ReceivedImage(); }

 private:
    void EnterBootloader(bool requestedByApplication);
    void Restart();
    void LoadState();
    void SaveState() const;
    void SaveFlash(const std::string& image) const;

    std::string stateFile_;
    std::string flashFile_;
    Faults faults_;
    bool inBootloader_ = false;
    bool applicationValid_ = true;
    AppFirmware app_;
    BootloaderModel bootloader_;
};

// The payload of an output report as the bridge forwards it: report number, length, bytes.
// False for a report too short for its length byte.
bool ReportPayload(const std::string& report, std::string& payload);

}  // namespace kelvora::sf::vdongle
