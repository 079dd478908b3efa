#pragma once
// Finds where a frame ends while its bytes are still arriving, without decoding it: the frame has
// no length prefix, so its length is the sum of its fields. The scanner walks the field layout
// once, resuming where the previous call stopped, so a frame that arrives in many small pieces
// costs no more than one that arrives at once; the decoder then runs once on the whole frame.
// One scanner per connection; not shared between threads; does not allocate.
#include <cstddef>
#include <cstdint>

namespace jvmprobe {
namespace collector {

class FrameScanner {
public:
    enum class Status {
        NeedMore,  // every byte so far fits the layout; the frame goes on
        Decide,    // the frame ends at `end()`, or a byte breaks the layout: decode it now
    };

    FrameScanner() { reset(); }
    // Ready for the next frame.
    void reset();
    // data[0..size) is the frame so far, the bytes of earlier calls included and unchanged.
    Status scan(const uint8_t* data, size_t size);
    // After Decide: the frame's length when its trailer was found, else 0.
    size_t end() const { return end_; }

    // A resumable position in a list of layout steps.
    struct Level {
        const uint8_t* steps;
        uint8_t count;
        uint8_t next;
        int32_t repeats;  // runs of the list still to do after this one
    };

private:
    bool step(const uint8_t* data, size_t size, bool& decide);
    bool push(const uint8_t* steps, uint8_t count, int32_t repeats);

    Level stack_[4];
    int depth_ = 0;
    size_t pos_ = 0;
    size_t end_ = 0;
    int64_t nodesLeft_ = 0;
};

}  // namespace collector
}  // namespace jvmprobe
