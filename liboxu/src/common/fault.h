// SPDX-License-Identifier: MIT
// The reason of the last rejected input: what a failure site found, with
// its numbers, and the file position where it was found.
//
// One recorder belongs to each reader's state (ReaderCore); the bit reader
// holds a reference to it, so that every decoder reaches it without knowing
// the reader, and the directory and header code use the core's.  A failure
// site records and returns its code in one statement:
//
//     return br.faults.fail(err::damaged, "pre-code length value %u above 17", value);
//
// All the work (the formatting into a fixed buffer, no allocation) happens
// in fail(), out of line and only on the failure path: the good path never
// touches the recorder.  The code itself is the format's negative code,
// unchanged; the recorder only adds the words.
#pragma once

#include <cstdint>

namespace oxu {

class FaultRecorder {
public:
    static constexpr uint64_t no_position = UINT64_MAX;

    FaultRecorder() = default;
    FaultRecorder(const FaultRecorder &) = delete;
    FaultRecorder &operator=(const FaultRecorder &) = delete;

    // Records the reason (a printf format and its numbers, cut at
    // reason_capacity - 1 bytes) and returns `code`.  fail() leaves the
    // position open for the layer that knows it (locate); fail_at() gives it.
    [[gnu::cold, gnu::noinline, gnu::format(printf, 3, 4)]]
    int fail(int code, const char *format, ...);
    [[gnu::cold, gnu::noinline, gnu::format(printf, 4, 5)]]
    int fail_at(int code, uint64_t position, const char *format, ...);

    // Adds to the reason recorded (an outer layer naming what it was
    // reading: " in Huffman table 2 of 3").
    [[gnu::cold, gnu::noinline, gnu::format(printf, 2, 3)]]
    void append(const char *format, ...);

    // Sets the position of a reason recorded without one.
    void locate(uint64_t position)
    {
        if (code_ != 0 && position_ == no_position)
            position_ = position;
    }

    // Forgets the last reason (at the start of each reader operation).
    void clear()
    {
        code_ = 0;
        position_ = no_position;
        reason_[0] = '\0';
    }

    // Whether a reason for a failure with `code` is held.
    bool holds(int code) const { return code_ != 0 && code_ == code; }
    int code() const { return code_; }
    const char *reason() const { return reason_; }
    uint64_t position() const { return position_; }

    static constexpr int reason_capacity = 200;

private:
    int code_ = 0;                       // the failure recorded, or 0
    uint64_t position_ = no_position;    // file position of what was found
    char reason_[reason_capacity] = {};  // NUL-terminated
};

}  // namespace oxu
