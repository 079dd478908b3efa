#pragma once
// Big-endian writer over a fixed inline buffer. A frame must never run past the buffer, so a write
// that does not fit writes nothing and marks the writer as overflowed; the overflow stays set until
// the next reset, and the caller decides what to do with a frame that did not fit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "util/qvexport.h"

namespace QUORVELLE {

class QV_EXPORT QVPacketWriter {
public:
    static constexpr size_t kCapacity = 1048576;

    QVPacketWriter() = default;
    QVPacketWriter(const QVPacketWriter&) = delete;
    QVPacketWriter& operator=(const QVPacketWriter&) = delete;

    void reset() {
        pos_ = 0;
        overflow_ = false;
    }
    size_t getPos() const { return pos_; }
    const char* getData() const { return reinterpret_cast<const char*>(data_); }
    size_t getCapacity() const { return kCapacity; }
    bool overflowed() const { return overflow_; }
    size_t remaining() const { return kCapacity - pos_; }

    bool writeInt8(int8_t v) { return put(static_cast<uint64_t>(static_cast<uint8_t>(v)), 1); }
    bool writeInt16(int16_t v) { return put(static_cast<uint64_t>(static_cast<uint16_t>(v)), 2); }
    bool writeInt32(int32_t v) { return put(static_cast<uint64_t>(static_cast<uint32_t>(v)), 4); }
    bool writeInt64(int64_t v) { return put(static_cast<uint64_t>(v), 8); }

    bool writeRaw(const void* p, size_t n) {
        if (!reserve(n)) return false;
        if (n) std::memcpy(data_ + pos_, p, n);
        pos_ += n;
        return true;
    }

    // int32 length, then the bytes as stored.
    bool writeString(const char* p, size_t n) {
        if (n > INT32_MAX || !reserve(4 + n)) {
            overflow_ = true;
            return false;
        }
        putUnchecked(static_cast<uint64_t>(n), 4);
        if (n) std::memcpy(data_ + pos_, p, n);
        pos_ += n;
        return true;
    }
    bool writeString(const std::string& s) { return writeString(s.data(), s.size()); }

    // Rewrites an int32 already written at `at` (e.g. a count known only afterwards).
    bool patchInt32(size_t at, int32_t v) {
        if (at + 4 > pos_) return false;
        uint32_t u = static_cast<uint32_t>(v);
        for (int i = 3; i >= 0; --i) {
            data_[at + i] = static_cast<uint8_t>(u & 0xff);
            u >>= 8;
        }
        return true;
    }

private:
    bool reserve(size_t n) {
        if (overflow_ || n > kCapacity - pos_) {
            overflow_ = true;
            return false;
        }
        return true;
    }
    bool put(uint64_t v, int bytes) {
        if (!reserve(static_cast<size_t>(bytes))) return false;
        putUnchecked(v, bytes);
        return true;
    }
    void putUnchecked(uint64_t v, int bytes) {
        // The low `bytes` bytes of v, most significant first.
        uint64_t be = __builtin_bswap64(v << (8 * (8 - bytes)));
        std::memcpy(data_ + pos_, &be, static_cast<size_t>(bytes));
        pos_ += static_cast<size_t>(bytes);
    }

    size_t pos_ = 0;
    bool overflow_ = false;
    uint8_t data_[kCapacity];
};

}  // namespace QUORVELLE
