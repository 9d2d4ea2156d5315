/*
 * Joins the application and the bootloader into one dongle and lets just one of them see the
 * host's reports at a time. inBootloader_ picks the receiver; a DFU request switches to the
 * bootloader, and a restart switches back if a valid application is present. Mode and validity go
 * to the state file at each change, so a later run can resume from them.
 */
#include "dongle_model.h"

#include <fstream>
#include <sstream>

namespace kelvora::sf::vdongle {

// The second byte gives the payload length, and padding after it is cut: 00 02 61 62 00 yields
// "ab". Fails if the length runs past the report.
bool ReportPayload(const std::string& report, std::string& payload) {
    if (report.size() < 2) return false;
    std::size_t length = static_cast<unsigned char>(report[1]);
    if (length > report.size() - 2) return false;
    payload = report.substr(2, length);
    return true;
}

DongleModel::DongleModel(const DongleSetup& setup, HostLink& link,
                         std::chrono::milliseconds rebootTime)
    : stateFile_(setup.stateFile),
      flashFile_(setup.flashFile),
      faults_(setup.faults),
      inBootloader_(setup.start == StartMode::Bootloader),
      app_(link, [this] { EnterBootloader(true); }),
      bootloader_(link, faults_, rebootTime,
                  BootloaderEvents{[this] {
                                       // Saved at once, so a run that ends during an upload leaves
                                       // the application marked invalid.
                                       applicationValid_ = false;
                                       SaveState();
                                   },
                                   [this](const std::string& image) {
                                       applicationValid_ = true;
                                       SaveFlash(image);
                                       SaveState();
                                   },
                                   [this] { Restart(); }}) {
    // A state file overrides the start mode of the setup, so it must be read before deciding
    // whether to boot the bootloader.
    LoadState();
    if (inBootloader_) bootloader_.Boot(false);
}

void DongleModel::OnHostOpened() {
    // Drops a half-received line, so that it cannot run into the new host's first one.
    app_.Reset();
    if (inBootloader_) bootloader_.OnHostOpened();
}

// Not a pure query: a true answer uses up one of the scenario's restart failures.
bool DongleModel::FailsWrite(const std::string& report) {
    std::string payload;
    return inBootloader_ && ReportPayload(report, payload) &&
           bootloader_.FailsRestartWrite(payload);
}

void DongleModel::OnOutputReport(const std::string& report) {
    std::string payload;
    if (!ReportPayload(report, payload)) return;
    if (inBootloader_)
        bootloader_.OnPacket(payload);
    else
        app_.OnText(payload);
}

DongleState DongleModel::State() const {
    DongleState s;
    s.bootloader = inBootloader_;
    s.applicationValid = applicationValid_;
    s.imageBytes = bootloader_.ReceivedImage().size();
    return s;
}

// The mode is set and saved before Boot sends its greeting.
void DongleModel::EnterBootloader(bool requestedByApplication) {
    inBootloader_ = true;
    SaveState();
    bootloader_.Boot(requestedByApplication);
}

void DongleModel::Restart() {
    // Without a verified image the bootloader keeps the dongle to itself.
    if (!applicationValid_) {
        // Passing false makes it announce itself and wait for a host, as no application asked for
        // this boot.
        EnterBootloader(false);
        return;
    }
    inBootloader_ = false;
    // Text left over from before the bootloader ran must not prefix the first new command.
    app_.Reset();
    SaveState();
}

void DongleModel::LoadState() {
    if (stateFile_.empty()) return;
    std::ifstream file(stateFile_);
    std::string line;
    // A missing file yields no lines and unknown lines are skipped; both leave the values from the
    // constructor.
    while (std::getline(file, line)) {
        if (line == "mode=bootloader")
            inBootloader_ = true;
        else if (line == "mode=application")
            inBootloader_ = false;
        else if (line == "application_valid=0")
            applicationValid_ = false;
        else if (line == "application_valid=1")
            applicationValid_ = true;
    }
}

void DongleModel::SaveState() const {
    if (stateFile_.empty()) return;
    // Rewritten whole each time, in the same line format LoadState compares against.
    std::ofstream file(stateFile_, std::ios::trunc);
    file << "mode=" << (inBootloader_ ? "bootloader" : "application") << "\n"
         << "application_valid=" << (applicationValid_ ? 1 : 0) << "\n";
}

void DongleModel::SaveFlash(const std::string& image) const {
    if (flashFile_.empty()) return;
    // Binary mode keeps image bytes that look like line ends unchanged.
    std::ofstream file(flashFile_, std::ios::binary | std::ios::trunc);
    file.write(image.data(), static_cast<std::streamsize>(image.size()));
}

}  // namespace kelvora::sf::vdongle
