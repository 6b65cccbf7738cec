// SPDX-License-Identifier: MIT
// The archive's input and the archive stream read through it.
//
// An Input is the archive's bytes: an open file (read with
// positioned reads, so that the descriptor's own offset is never used and
// several readers may share it), a caller's memory, or a caller's read
// function (an InputSource, io/callback_input.h).  Its bytes never change
// after it is made and it is shared by every reader over it; the one thing
// that moves is its count of read errors, which readers compare before and
// after an operation to tell a failing input from a short one.
//
// An ArchiveStream is one reader's position in the input, with the
// behaviour of the buffered C stream the format's reader was written for:
// a read takes what is there and reports a short read as the end of the
// file; a seek may go past the end (later reads get nothing) but not before
// the start; a successful seek clears the end-of-file indication.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace oxu {

// Positioned reads from somewhere other than a descriptor or memory.
class InputSource {
public:
    virtual ~InputSource() = default;
    // Up to n bytes at `pos`: the count read (short only at the end of the
    // input), or a negative errno.  Called from any thread that reads the
    // input, several at once when decoding runs on worker threads.
    virtual int64_t read_at(uint64_t pos, uint8_t *dest, size_t n) const = 0;
};

class Input {
public:
    // Takes ownership of the open file (closed with the Input).
    static std::shared_ptr<const Input> from_file(platform::Handle file);
    // The bytes are not copied; they must outlive the Input.
    static std::shared_ptr<const Input> from_memory(const uint8_t *data, size_t size);
    // Reads through `source`; `size` is the input's length in bytes.
    static std::shared_ptr<const Input> from_source(std::unique_ptr<InputSource> source,
                                                    int64_t size);

    ~Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Bytes in the input, or -1 when its end cannot be found (a pipe).
    int64_t size() const { return size_; }
    bool in_memory() const { return memory_ != nullptr; }
    // The caller's bytes of an input in memory (null otherwise).
    const uint8_t *memory() const { return memory_; }

    // Copies up to n bytes from position pos; returns the count (short at
    // the end of the input, or on a read error, which is counted and its
    // errno kept).  Safe on several threads.
    size_t read_at(int64_t pos, uint8_t *dest, size_t n) const;

    // Read errors so far (a failed read of the system or of the source), and
    // the errno of the latest.  A reader that finds the count moved during
    // an operation reports a read error instead of what the short read
    // looked like.
    uint64_t read_errors() const { return read_errors_.load(std::memory_order_acquire); }
    int last_read_errno() const { return last_read_errno_.load(std::memory_order_relaxed); }
    int64_t last_read_error_position() const
    {
        return last_read_error_pos_.load(std::memory_order_relaxed);
    }

private:
    Input() = default;
    void count_read_error(int error, int64_t pos) const;

    platform::Handle file_;
    const uint8_t *memory_ = nullptr;
    std::unique_ptr<InputSource> source_;
    int64_t size_ = -1;
    mutable std::atomic<uint64_t> read_errors_{0};
    mutable std::atomic<int> last_read_errno_{0};
    mutable std::atomic<int64_t> last_read_error_pos_{-1};
};

class ArchiveStream {
public:
    explicit ArchiveStream(std::shared_ptr<const Input> input);

    // Reads up to n bytes at the position and moves past them.  A read that
    // gets fewer than n bytes sets the end-of-file indication.
    size_t read(uint8_t *dest, size_t n);
    // The end-of-file indication of the last reads (as feof).
    bool eof() const { return eof_; }
    // Moves to `pos` (>= 0); returns false, not moving, for a negative one.
    bool seek(int64_t pos);
    int64_t tell() const { return pos_; }
    // The bytes from `pos` on that are at hand without a read (the
    // caller's memory, or the read-ahead window): a pointer and their count
    // in `count`, or null.  Changes nothing; a read of those bytes gets
    // exactly them, since reads take the window's bytes while it holds them.
    const uint8_t *buffered(int64_t pos, size_t &count) const;
    const Input &input() const { return *input_; }

private:
    std::shared_ptr<const Input> input_;
    int64_t pos_ = 0;
    bool eof_ = false;
    // Read-ahead for descriptor input, so that the bit reader's small reads
    // do not each cost a system call: the bytes of [window_pos_, +size).
    static constexpr size_t window_capacity = size_t{1} << 16;
    std::unique_ptr<uint8_t[]> window_;
    size_t window_size_ = 0;
    int64_t window_pos_ = 0;
};

}  // namespace oxu
