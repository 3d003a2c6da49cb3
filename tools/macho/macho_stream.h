// How the loader reads LC_DYLD_INFO_ONLY's streams: bytes, LEB128 numbers, strings and
// opcodes, never past a stream's end, each place named by its offset in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "macho_checks.h"
#include "macho_format.h"

namespace macho {

// What an opcode's arm leaves a rebase or bind stream to do.
enum class Step { kNext, kEnd, kFailed };
inline Step nextIf(bool ok) { return ok ? Step::kNext : Step::kFailed; }

// A rebase, bind or export stream inside the file, read with its place kept for messages.
class Stream {
public:
    Stream(const uint8_t* data, size_t size, uint64_t fileOffset, std::string what)
        : data_(data), size_(size), fileOffset_(fileOffset), what_(std::move(what)) {}

    bool atEnd() const { return pos_ >= size_; }
    size_t pos() const { return pos_; }
    bool seek(uint64_t pos) {
        if (pos > size_) return false;
        pos_ = static_cast<size_t>(pos);
        return true;
    }
    bool byte(uint8_t* out) {
        if (atEnd()) return false;
        *out = data_[pos_++];
        return true;
    }
    // A rebase or bind stream: each opcode handed to arm(opcode, immediate, where it
    // stands) until an arm ends the stream or fails, or the stream runs out.
    template <class Arm>
    bool eachOpcode(Arm arm) {
        while (!atEnd()) {
            const size_t at = pos_;
            const uint8_t b = data_[pos_++];
            const Step step = arm(b & macho::kOpcodeMask, b & macho::kImmediateMask, at);
            if (step != Step::kNext) return step == Step::kEnd;
        }
        return true;
    }
    bool uleb(uint64_t* out) {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            uint8_t b;
            if (!byte(&b) || shift > 63 || (shift == 63 && (b & 0x7e))) return false;
            value |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) break;
        }
        *out = value;
        return true;
    }
    bool sleb(int64_t* out) {
        uint64_t value = 0;
        unsigned shift = 0;
        uint8_t b;
        do {
            if (!byte(&b) || shift > 63) return false;
            value |= static_cast<uint64_t>(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40)) value |= ~uint64_t{0} << shift;
        *out = static_cast<int64_t>(value);
        return true;
    }
    bool cstring(std::string* out) {
        if (atEnd()) return false;
        const void* end = std::memchr(data_ + pos_, 0, size_ - pos_);
        if (!end) return false;
        const auto* last = static_cast<const uint8_t*>(end);
        out->assign(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(last - (data_ + pos_)));
        pos_ = static_cast<size_t>(last - data_) + 1;
        return true;
    }
    // "bind info +0x12 (file offset 0x1620)", at the opcode being read.
    std::string where(size_t at) const {
        return what_ + " +" + hex(at) + " (file offset " + hex(fileOffset_ + at) + ")";
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t fileOffset_;
    std::string what_;
};
}  // namespace macho
