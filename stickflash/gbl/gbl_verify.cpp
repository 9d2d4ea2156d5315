/*
 * Checks an image as a stream, without keeping the file in memory. Feed hands each portion to the
 * step for the current stage, which takes what it can use and moves the stage on, so a tag head,
 * payload or checksum may be split across calls. The first refusal stops the loop and is kept as
 * text. Finish, called after the last portion, judges where the stream stopped.
 */
#include "gbl_verify.h"

#include <algorithm>
#include <cstdio>

#include "gbl_format.h"

namespace kelvora::sf::gbl {
namespace {

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string Count(std::uint64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace

void ImageVerifier::Feed(const char* bytes, std::size_t size) {
    while (size > 0 && !Refused()) {
        std::size_t taken = 0;
        switch (stage_) {
            case Stage::TagHead:
                taken = TakeTagHead(bytes, size);
                break;
            case Stage::Payload:
                taken = TakePayload(bytes, size);
                break;
            case Stage::EndCrc:
                taken = TakeEndCrc(bytes, size);
                break;
            case Stage::AfterEnd:
                taken = size;
                afterEnd_ += size;
                break;
        }
        offset_ += taken;
        bytes += taken;
        size -= taken;
    }
}

std::size_t ImageVerifier::TakeTagHead(const char* bytes, std::size_t size) {
    // A head may arrive in several portions, so its start is noted only with its first byte;
    // offset_ moves on after this method returns.
    if (heldCount_ == 0) tagOffset_ = offset_;
    const std::size_t n = std::min(size, kTagHeadSize - heldCount_);
    std::copy(bytes, bytes + n, held_ + heldCount_);
    heldCount_ += n;
    // Heads are included in the checksum, the end tag's own head too; only the four bytes read by
    // TakeEndCrc stay out.
    crc_ = Crc32(crc_, bytes, n);
    // A text file or any other format shows itself in its first four bytes.
    if (tagCount_ == 0 && heldCount_ >= 4 && ReadLe32(held_) != kTagHeader) {
        Refuse("the file does not begin with the header tag " + Hex32(kTagHeader) + " (it begins " +
               Hex32(ReadLe32(held_)) + ")");
    } else if (heldCount_ == kTagHeadSize) {
        StartTag();
    }
    return n;
}

void ImageVerifier::StartTag() {
    tagId_ = ReadLe32(held_);
    tagLength_ = ReadLe32(held_ + 4);
    // held_ is used again for the next head or for the end tag's CRC, so its count restarts once
    // id and length are copied out.
    heldCount_ = 0;
    ++tagCount_;
    if (tagId_ == kTagEnd) {
        if (tagLength_ != 4)
            Refuse("the end tag at byte " + std::to_string(tagOffset_) + " holds " +
                   Count(tagLength_, "byte") + ", not the 4 of a CRC-32");
        stage_ = Stage::EndCrc;
        return;
    }
    payloadLeft_ = tagLength_;
    // A tag without payload goes straight to the next head; otherwise a file ending here would be
    // reported as 0 bytes short.
    stage_ = payloadLeft_ > 0 ? Stage::Payload : Stage::TagHead;
}

std::size_t ImageVerifier::TakePayload(const char* bytes, std::size_t size) {
    // The minimum is taken in 64 bits and then fits size_t, since it is never above size.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, payloadLeft_));
    crc_ = Crc32(crc_, bytes, n);
    payloadLeft_ -= n;
    if (payloadLeft_ == 0) stage_ = Stage::TagHead;
    return n;
}

std::size_t ImageVerifier::TakeEndCrc(const char* bytes, std::size_t size) {
    const std::size_t n = std::min<std::size_t>(size, 4 - heldCount_);
    std::copy(bytes, bytes + n, held_ + heldCount_);
    heldCount_ += n;
    if (heldCount_ < 4) return n;
    const std::uint32_t carried = ReadLe32(held_);
    // crc_ has not been updated with the four bytes just read, so it still stands for everything
    // before them.
    if (carried != crc_)
        Refuse("the end tag carries the CRC-32 " + Hex32(carried) + ", the bytes before it give " +
               Hex32(crc_));
    heldCount_ = 0;
    stage_ = Stage::AfterEnd;
    return n;
}

bool ImageVerifier::Finish(std::string& reason) const {
    reason = reason_;
    if (!reason.empty()) return false;
    if (offset_ == 0) {
        reason = "the file is empty";
    } else if (tagCount_ == 0) {
        // Fewer than eight bytes came in, and if there were four or more, they matched the header
        // tag; five such bytes give "only 5 bytes".
        reason = "the file holds only " + Count(offset_, "byte") + ", less than one tag";
    } else {
        switch (stage_) {
            case Stage::TagHead:
                // With nothing held the file stops exactly between two tags. A 28-byte image cut
                // to 21 instead has five bytes of a head held, and the reason names byte 16.
                if (heldCount_ == 0)
                    reason = "the file ends after " + Count(tagCount_, "tag") +
                             " without the end tag " + Hex32(kTagEnd);
                else
                    reason = "the file ends inside the head of a tag at byte " +
                             std::to_string(tagOffset_);
                break;
            case Stage::Payload:
                reason = "tag " + Hex32(tagId_) + " at byte " + std::to_string(tagOffset_) +
                         " declares " + Count(tagLength_, "byte") + " but the file ends " +
                         Count(payloadLeft_, "byte") + " short of them";
                break;
            case Stage::EndCrc:
                reason = "the file ends inside the end tag's CRC-32";
                break;
            case Stage::AfterEnd:
                // Feed merely counts trailing bytes, so the reason can give their total.
                if (afterEnd_ > 0) reason = Count(afterEnd_, "byte") + " follow the end tag";
                break;
        }
    }
    // The reason stays empty in one case only: the end tag's CRC matched and nothing followed it.
    return reason.empty();
}

}  // namespace kelvora::sf::gbl
