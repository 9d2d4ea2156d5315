/*
 * Finds dongles through hidapi, remembers the one to use and moves messages over its handle. Open
 * lists the devices, picks one and tries its path, but leaves no handle open; BeginTransfer then
 * opens the one that OnWrite and OnRead use, and until it has, both return 0. EndTransfer keeps
 * the handle for the next transfer, while Close gives up both handle and description. Discovery
 * asks the virtual VendorId and ProductId, so a derived class looks for its own device by
 * overriding them.
 */
#include "hid/hid_device.h"

#include <hidapi.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "log_sink.h"
#include "hid/platform/to_utf8.h"

namespace kelvora {
namespace sf {

namespace {

constexpr std::uint16_t kVendorId = 0x1915;
constexpr std::uint16_t kProductId = 0x520A;
constexpr std::int32_t kReportData = 64;
constexpr std::size_t kReadLength = 65;
constexpr std::size_t kReadBuffer = 256;
constexpr int kReadsPerMessage = 2;

// A device without manufacturer text is not ours; the null check must come first because wcscmp
// needs two real strings.
bool IsOurDongle(const hid_device_info* info) {
    return info->manufacturer_string != nullptr &&
           std::wcscmp(info->manufacturer_string, kDongleManufacturer) == 0;
}

// Copies everything out of the hidapi entry, because the description has to outlive the list that
// ListDongles frees. A missing path becomes an empty one, which Open treats as nothing to open.
std::shared_ptr<CDongleInfo> Describe(const hid_device_info* info) {
    auto d = std::make_shared<CDongleInfo>();
    d->serialNumber = ToUtf8(info->serial_number);
    d->path = info->path != nullptr ? info->path : "";
    d->product = ToUtf8(info->product_string);
    d->manufacturer = ToUtf8(info->manufacturer_string);
    d->vendorId = info->vendor_id;
    d->productId = info->product_id;
    return d;
}

int WriteReport(hid_device* handle, const std::string& report) {
    return hid_write(handle, reinterpret_cast<const unsigned char*>(report.data()), report.size());
}

}  // namespace

HidDevice::~HidDevice() {
    // The class is named because an override in a derived class no longer exists at this point;
    // only this class's own handle is released.
    HidDevice::Close();
}

std::uint16_t HidDevice::VendorId() {
    return kVendorId;
}
std::uint16_t HidDevice::ProductId() {
    return kProductId;
}

std::int32_t HidDevice::ListDongles(std::vector<CDongleInfo>& dongles) {
    dongles.clear();
    if (hid_init() < 0) return kHidInitFailed;
    hid_device_info* list = hid_enumerate(VendorId(), ProductId());
    // No match gives a null list: the loop does not run, and the result is kResultOk with an empty
    // vector.
    for (const hid_device_info* info = list; info != nullptr; info = info->next) {
        if (IsOurDongle(info)) dongles.push_back(*Describe(info));
    }
    hid_free_enumeration(list);
    return kResultOk;
}

// Each field that is set must match exactly, so with both set the dongle must have that serial
// number and that path.
bool HidDevice::IsChosen(const CDongleInfo& info) const {
    return (choice_.serial.empty() || info.serialNumber == choice_.serial) &&
           (choice_.path.empty() || info.path == choice_.path);
}

std::int32_t HidDevice::Open() {
    // A library that cannot start changes nothing: the dongle found before stays described.
    std::vector<CDongleInfo> dongles;
    const std::int32_t listed = ListDongles(dongles);
    if (listed != kResultOk) return listed;
    dongleInfo.reset();
    // The list is stored before the choice is made, so FoundDongles shows the candidates even when
    // none of them matches and Open returns kDongleNotFound.
    found_ = std::move(dongles);
    for (const CDongleInfo& info : found_) {
        if (!IsChosen(info)) continue;
        dongleInfo = std::make_shared<CDongleInfo>(info);
        break;
    }
    if (dongleInfo && dongleInfo->path.empty()) dongleInfo.reset();  // nothing to open it by
    if (!dongleInfo) return kDongleNotFound;
    // A handle left from an earlier Open may belong to another dongle. BeginTransfer keeps any
    // handle it finds, so the old one has to go for the new path to be used.
    if (hidHandle != nullptr) {
        hid_close(hidHandle);
        hidHandle = nullptr;
    }
    // A trial only: the handle for the transfers is opened by BeginTransfer.
    hid_device* trial = hid_open_path(dongleInfo->path.c_str());
    if (trial == nullptr) return kDongleNotFound;
    hid_close(trial);
    return kResultOk;
}

// Opens the handle only if there is none and a dongle has been found. The result is kResultOk
// either way; HandleOpen tells whether there is a handle.
std::int32_t HidDevice::BeginTransfer() {
    if (hidHandle == nullptr && dongleInfo && !dongleInfo->path.empty())
        hidHandle = hid_open_path(dongleInfo->path.c_str());
    return kResultOk;
}

std::int32_t HidDevice::EndTransfer() {
    return kResultOk;
}

void HidDevice::Close() {
    if (hidHandle != nullptr) {
        hid_close(hidHandle);
        hidHandle = nullptr;
    }
    // Without a description BeginTransfer opens nothing until the next Open succeeds. The choice
    // and the list of found dongles stay.
    dongleInfo.reset();
}

std::int32_t HidDevice::OnWrite(const Message& message) {
    if (hidHandle == nullptr || message.empty()) return 0;
    const auto length = static_cast<std::int32_t>(message.size());
    const std::int32_t reports = length / kReportData;
    // A message shorter than 64 bytes goes out unchanged as one report, its first byte serving as
    // the report number.
    if (reports == 0) {
        int result = WriteReport(hidHandle, message);
        if (result > 0) LogLine(Info, __LINE__, "HidDevice::OnWrite") << "Send msg byte:" << result;
        return result;
    }
    // The first report carries the message's own first byte as its report number; every later
    // report gets report number 0 in front of up to 64 message bytes.
    const int first = WriteReport(hidHandle, message.substr(0, kReportData));
    if (first <= 0) return first;
    int last = first;
    // With 150 bytes, reports is 2: after the first 64 bytes, k = 1 sends 64 more and k = 2 the
    // last 22. With 128 bytes, k = 2 finds nothing left and the loop breaks.
    for (std::int32_t k = 1; k <= reports; ++k) {
        const std::int32_t rest = length - kReportData * k;
        if (rest <= 0) break;
        std::string report(1, '\0');
        report += message.substr(static_cast<std::size_t>(kReportData) * k,
                                 static_cast<std::size_t>(std::min(kReportData, rest)));
        last = WriteReport(hidHandle, report);
        if (last < 0) return last;
    }
    if (last > 0) LogLine(Info, __LINE__, "HidDevice::OnWrite") << "Send msg byte:" << last;
    // The result is the count of the first report, not of the whole message; a positive value
    // means that no later report returned a negative one.
    return first;
}

// Collects a text line from at most two reports. On success the result is the byte count of the
// last read, which can differ from the length of reply; on any other result reply is untouched.
std::int32_t HidDevice::OnRead(Message& reply, std::int32_t timeout) {
    if (hidHandle == nullptr) return 0;
    std::string collected;
    for (int i = 0; i < kReadsPerMessage; ++i) {
        unsigned char buffer[kReadBuffer] = {};
        const int n = hid_read_timeout(hidHandle, buffer, kReadLength, timeout);
        if (n <= 0) return n;
        const auto* text = reinterpret_cast<const char*>(buffer);
        // The buffer starts zeroed and is longer than the 65 bytes a read may fill, so the search
        // finds a zero byte inside it and the padding after the text is cut off.
        const std::string piece(text, std::find(text, text + kReadBuffer, '\0'));
        collected += piece;
        if (!piece.empty() && piece.back() == '\n') {
            reply = collected;
            LogLine(Info, __LINE__, "HidDevice::OnRead") << "Reciv msg byte:" << n;
            return n;
        }
    }
    // Two reports without a line feed at the end look like a time-out to the caller, and the text
    // collected is dropped.
    return 0;
}

}  // namespace sf
}  // namespace kelvora
