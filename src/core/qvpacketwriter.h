#pragma once
// Big-endian writer of one frame at a time. A frame never grows past kCapacity, so a write that does
// not fit writes nothing and marks the writer as overflowed; the overflow stays set until the next
// reset, and the caller decides what to do with a frame that did not fit. The storage grows as a
// frame needs it (up to kCapacity) and a finished frame can be handed over whole, so the connection
// queues the very bytes that were encoded instead of a copy. One thread at a time; allocates only
// when a frame outgrows its storage.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "util/qvexport.h"

namespace QUORVELLE {

// The bytes of one frame: `size` of them used in storage of `capacity`.
struct QVFrameBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    size_t capacity = 0;
};

class QV_EXPORT QVPacketWriter {
public:
    static constexpr size_t kCapacity = 1048576;
    // Storage a new writer starts with; it doubles as a frame needs more.
    static constexpr size_t kInitialCapacity = 4096;
    // New storage never starts larger than this, however large the frame before it was.
    static constexpr size_t kLargestStart = 65536;

    QVPacketWriter() { Grow(kInitialCapacity); }
    QVPacketWriter(const QVPacketWriter&) = delete;
    QVPacketWriter& operator=(const QVPacketWriter&) = delete;

    void reset() {
        pos_ = 0;
        overflow_ = false;
    }
    size_t getPos() const { return pos_; }
    const char* getData() const { return reinterpret_cast<const char*>(buf_.data.get()); }
    size_t getCapacity() const { return kCapacity; }
    bool overflowed() const { return overflow_; }
    size_t remaining() const { return kCapacity - pos_; }

    bool writeInt8(int8_t v) { return put(static_cast<uint64_t>(static_cast<uint8_t>(v)), 1); }
    bool writeInt16(int16_t v) { return put(static_cast<uint64_t>(static_cast<uint16_t>(v)), 2); }
    bool writeInt32(int32_t v) { return put(static_cast<uint64_t>(static_cast<uint32_t>(v)), 4); }
    bool writeInt64(int64_t v) { return put(static_cast<uint64_t>(v), 8); }

    bool writeRaw(const void* p, size_t n) {
        if (!reserve(n)) return false;
        if (n) std::memcpy(buf_.data.get() + pos_, p, n);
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
        if (n) std::memcpy(buf_.data.get() + pos_, p, n);
        pos_ += n;
        return true;
    }
    bool writeString(const std::string& s) { return writeString(s.data(), s.size()); }

    // Hands the frame written so far over (its size is the write position) and goes on in `next`
    // (storage of a frame already sent, or none), which it then owns; the writer is reset. A frame
    // much smaller than its storage leaves as a copy of its own size instead, so that waiting
    // frames never hold much more memory than their bytes; the writer then keeps its storage and
    // leaves `next` alone.
    QVFrameBytes TakeFrame(QVFrameBytes& next) {
        if (buf_.capacity > 2 * pos_ + kInitialCapacity) {
            QVFrameBytes copy;
            copy.data.reset(new (std::nothrow) uint8_t[pos_ ? pos_ : 1]);
            if (copy.data) {
                if (pos_) std::memcpy(copy.data.get(), buf_.data.get(), pos_);
                copy.size = copy.capacity = pos_;
                reset();
                return copy;
            }
        }
        QVFrameBytes frame = std::move(buf_);
        frame.size = pos_;
        buf_ = std::move(next);
        buf_.size = 0;
        if (!buf_.data) buf_.capacity = 0;
        reset();
        // Without storage to go on in, the next frame starts as large as this one had to grow:
        // frames of one application are much alike, and each doubling on the way is an allocation
        // and a copy of what is written so far.
        if (buf_.capacity == 0) Grow(std::min(std::max(frame.capacity, kInitialCapacity), kLargestStart));
        return frame;
    }

    // Rewrites an int32 already written at `at` (e.g. a count known only afterwards).
    bool patchInt32(size_t at, int32_t v) {
        if (at + 4 > pos_) return false;
        uint32_t u = static_cast<uint32_t>(v);
        for (int i = 3; i >= 0; --i) {
            buf_.data[at + i] = static_cast<uint8_t>(u & 0xff);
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
        if (n > buf_.capacity - pos_ && !Grow(pos_ + n)) {
            overflow_ = true;  // no memory for a larger frame: refused like one too large
            return false;
        }
        return true;
    }
    // Storage for at least `need` bytes (doubling, at most kCapacity), keeping what is written.
    bool Grow(size_t need) {
        size_t cap = buf_.capacity ? buf_.capacity : kInitialCapacity;
        while (cap < need) cap *= 2;
        if (cap > kCapacity) cap = kCapacity;
        if (cap <= buf_.capacity) return cap >= need;
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[cap]);
        if (!bigger) return false;
        if (pos_) std::memcpy(bigger.get(), buf_.data.get(), pos_);
        buf_.data = std::move(bigger);
        buf_.capacity = cap;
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
        std::memcpy(buf_.data.get() + pos_, &be, static_cast<size_t>(bytes));
        pos_ += static_cast<size_t>(bytes);
    }

    QVFrameBytes buf_;
    size_t pos_ = 0;
    bool overflow_ = false;
};

}  // namespace QUORVELLE
