// The seven hidapi functions the updater calls, served by the simulated bus instead of a USB
// stack. A program linked against this library talks to the virtual dongle.
#include <hidapi.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "bus.h"

namespace vdongle = kelvora::sf::vdongle;

struct hid_device_ {
    vdongle::BusHandle handle;
};

namespace {

// The extra element takes in the terminator. The caller owns the copy, which hid_free_enumeration
// releases with delete[].
wchar_t* CopyWide(const std::wstring& text) {
    auto* copy = new wchar_t[text.size() + 1];
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

hid_device_info* MakeRecord(const vdongle::ListedDevice& d) {
    // The braces zero the record, so `next` is null and the last record ends the list.
    auto* info = new hid_device_info{};
    info->path = new char[d.path.size() + 1];
    std::memcpy(info->path, d.path.c_str(), d.path.size() + 1);
    info->vendor_id = d.vendorId;
    info->product_id = d.productId;
    info->serial_number = CopyWide(d.serial);
    // Null means that the device has no manufacturer string, as opposed to an empty one.
    info->manufacturer_string = d.hasManufacturer ? CopyWide(d.manufacturer) : nullptr;
    info->product_string = CopyWide(d.product);
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
    return vdongle::bus::Init();
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id) {
    hid_device_info* head = nullptr;
    // Points at the link to fill next: first `head`, then the `next` of the newest record. Records
    // so keep the bus's order, and no match gives null.
    hid_device_info** tail = &head;
    // The list is fetched before the first record is allocated, so an exception thrown by the bus
    // here leaves no records behind.
    for (const auto& d : vdongle::bus::Enumerate(vendor_id, product_id)) {
        *tail = MakeRecord(d);
        tail = &(*tail)->next;
    }
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
    while (devs != nullptr) {
        // Has to be read before the record is deleted below.
        hid_device_info* next = devs->next;
        delete[] devs->path;
        delete[] devs->serial_number;
        delete[] devs->manufacturer_string;
        delete[] devs->product_string;
        delete devs;
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
    if (path == nullptr) return nullptr;
    vdongle::BusHandle handle;
    // Nothing is allocated until the bus has accepted the path, so a refused open has nothing to
    // free.
    if (!vdongle::bus::OpenPath(path, handle)) return nullptr;
    return new hid_device_{handle};
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
    if (dev == nullptr) return;
    // The bus needs the handle stored inside `dev`, so it closes its side before `dev` is deleted.
    vdongle::bus::Close(dev->handle);
    delete dev;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data,
                                          size_t length) {
    // Reports hidapi's failure value without reaching the bus.
    if (dev == nullptr || data == nullptr) return -1;
    return vdongle::bus::Write(dev->handle, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data,
                                                 size_t length, int milliseconds) {
    if (dev == nullptr || data == nullptr) return -1;
    return vdongle::bus::Read(dev->handle, data, length, milliseconds);
}

}  // extern "C"
