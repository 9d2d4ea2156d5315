#pragma once
// --list: every dongle with our IDs and manufacturer text, one line each on standard output.
#include <cstdint>
#include <ostream>

namespace kelvora {
namespace sf {

// "<path>\t<serial>\t<manufacturer>\t<mode>", mode "application" (it runs its firmware),
// "bootloader" (it waits there for an image) or "not openable". kDongleNotFound when there is
// none, kHidInitFailed when the HID library cannot start; kResultOk otherwise.
std::int32_t ListDongles(std::ostream& out);

}  // namespace sf
}  // namespace kelvora
