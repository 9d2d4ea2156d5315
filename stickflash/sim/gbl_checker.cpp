/*
 * Collects an uploaded image and walks its tags as the bytes arrive, wherever the chunk borders
 * fall. A tag is checked once it is complete, and nextTag_ then moves past it; a partial tag waits
 * for the next Feed. A failure sticks until Reset, which therefore has to come before a new
 * upload. Finish passes only when a checked end tag was seen.
 */
#include "gbl_checker.h"

#include "gbl_format.h"

namespace kelvora::sf::vdongle {
namespace {

// Larger than any flash the dongle has: a length above it can only be garbage.
constexpr std::uint32_t kMaxTagLength = 16u << 20;

}  // namespace

void GblChecker::Reset() {
    image_.clear();
    nextTag_ = 0;
    failed_ = false;
    sawEnd_ = false;
}

std::uint16_t GblChecker::Feed(const std::string& bytes) {
    if (failed_) return kResultImageRefused;
    if (sawEnd_ && !bytes.empty()) {
        failed_ = true;
        return kResultImageRefused;
    }
    image_ += bytes;
    while (!failed_ && !sawEnd_ && ParseNextTag()) {
    }
    if (!failed_ && nextTag_ == 0 && image_.size() >= 4 &&
        gbl::ReadLe32(reinterpret_cast<const unsigned char*>(image_.data())) != gbl::kTagHeader) {
        failed_ = true;  // no header: refused before the whole first tag is in
    }
    return failed_ ? kResultImageRefused : kResultOk;
}

std::uint16_t GblChecker::Finish() const {
    return !failed_ && sawEnd_ ? kResultOk : kResultImageRefused;
}

bool GblChecker::ParseNextTag() {
    if (image_.size() - nextTag_ < gbl::kTagHeadSize) return false;
    const auto* head = reinterpret_cast<const unsigned char*>(image_.data()) + nextTag_;
    std::uint32_t id = gbl::ReadLe32(head);
    std::uint32_t length = gbl::ReadLe32(head + 4);
    if (length > kMaxTagLength) {
        failed_ = true;
        return false;
    }
    // The head check above keeps this subtraction from wrapping. The rest of the payload may still
    // be on its way, so this is no failure.
    if (image_.size() - nextTag_ - gbl::kTagHeadSize < length) return false;
    if (!CheckTag(id, length, head + gbl::kTagHeadSize)) {
        failed_ = true;
        return false;
    }
    nextTag_ += gbl::kTagHeadSize + length;
    if (id == gbl::kTagEnd) sawEnd_ = true;
    return true;
}

bool GblChecker::CheckTag(std::uint32_t id, std::uint32_t length, const unsigned char* payload) {
    bool first = nextTag_ == 0;
    // The header tag must stand first and nowhere else; both mismatches are caught by this one
    // comparison.
    if (first != (id == gbl::kTagHeader)) return false;
    switch (id) {
        case gbl::kTagHeader:
            return length == 8 && (gbl::ReadLe32(payload) >> 24) == (gbl::kHeaderVersion >> 24);
        case gbl::kTagProgramData:
            return length >= 4;
        case gbl::kTagEnd: {
            if (length != 4) return false;
            // The CRC covers the earlier tags plus the end tag's own head, and stops just before
            // the stored CRC.
            std::size_t covered = nextTag_ + gbl::kTagHeadSize;
            return gbl::Crc32(0, image_.data(), covered) == gbl::ReadLe32(payload);
        }
        default:
            return true;  // tags the bootloader does not use are skipped
    }
}

}  // namespace kelvora::sf::vdongle
