// SPDX-License-Identifier: MIT
// Input (file, memory or a read function) and the archive stream over it
// (input.h).
#include "io/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace oxu {

std::shared_ptr<const Input> Input::from_file(platform::Handle file)
{
    // Built with new rather than make_shared because the constructor is private; the size is taken
    // from the handle before the handle is moved into the Input.
    std::shared_ptr<Input> input(new Input);
    input->size_ = platform::input_size(file.get());
    input->file_ = std::move(file);
    return input;
}

std::shared_ptr<const Input> Input::from_memory(const uint8_t *data, size_t size)
{
    std::shared_ptr<Input> input(new Input);
    input->memory_ = data;
    input->size_ = static_cast<int64_t>(size);
    return input;
}

std::shared_ptr<const Input> Input::from_source(std::unique_ptr<InputSource> source,
                                                int64_t size)
{
    std::shared_ptr<Input> input(new Input);
    input->source_ = std::move(source);
    input->size_ = size;
    return input;
}

// A non-positive error is kept as EIO. The errno and position are stored before the count is
// raised with release order, so a reader that sees the new count through read_errors() also sees
// them.
void Input::count_read_error(int error, int64_t pos) const
{
    last_read_errno_.store(error > 0 ? error : EIO, std::memory_order_relaxed);
    last_read_error_pos_.store(pos, std::memory_order_relaxed);
    read_errors_.fetch_add(1, std::memory_order_release);
}

size_t Input::read_at(int64_t pos, uint8_t *dest, size_t n) const
{
    if (pos < 0 || n == 0)
        return 0;
    // The source is asked again until n bytes arrive, it reports the end, or it fails. For a
    // request of 100 bytes, replies of 60 then 40 give 100, and replies of 60 then 0 give 60.
    if (source_) {
        size_t got = 0;
        while (got < n) {
            const int64_t r = source_->read_at(static_cast<uint64_t>(pos) + got, dest + got, n - got);
            if (r < 0) {
                count_read_error(static_cast<int>(r < -4095 ? EIO : -r), pos + static_cast<int64_t>(got));
                break;
            }
            if (r == 0 || static_cast<uint64_t>(r) > n - got)
                break;  // the end (a count beyond the request is the source's fault: taken as the end)
            got += static_cast<size_t>(r);
        }
        return got;
    }
    if (memory_) {
        // For a size of 10, a read of 5 at position 8 finds 2 available and copies 2.
        if (pos >= size_)
            return 0;
        const size_t avail = static_cast<size_t>(size_ - pos);
        const size_t got = n < avail ? n : avail;
        std::memcpy(dest, memory_ + pos, got);
        return got;
    }
    int error = 0;
    const size_t got = platform::read_at(file_.get(), pos, dest, n, &error);
    // The error is counted at the position where the read stopped, after the bytes that did
    // arrive.
    if (error != 0)
        count_read_error(error, pos + static_cast<int64_t>(got));
    return got;
}

ArchiveStream::ArchiveStream(std::shared_ptr<const Input> input) : input_(std::move(input)) {}

size_t ArchiveStream::read(uint8_t *dest, size_t n)
{
    size_t got;
    // The window is allocated once, on the first read. If the allocation fails, every read goes
    // straight to the input.
    if (!input_->in_memory() && !window_)
        window_.reset(new (std::nothrow) uint8_t[window_capacity]);
    // A read of 64 KiB or more skips the window and leaves its bytes as they were.
    if (input_->in_memory() || !window_ || n >= window_capacity) {
        got = input_->read_at(pos_, dest, n);
    } else {
        got = 0;
        while (got < n) {
            const int64_t at = pos_ + static_cast<int64_t>(got);
            // The window is refilled from the byte wanted. With the window at [0, 65536), a
            // 10-byte read at 65530 takes 6 bytes, then refills at 65536 and takes the other 4.
            if (at < window_pos_ || at >= window_pos_ + static_cast<int64_t>(window_size_)) {
                window_size_ = input_->read_at(at, window_.get(), window_capacity);
                window_pos_ = at;
                if (window_size_ == 0)
                    break;
            }
            const size_t offset = static_cast<size_t>(at - window_pos_);
            const size_t take = std::min(n - got, window_size_ - offset);
            std::memcpy(dest + got, window_.get() + offset, take);
            got += take;
        }
    }
    pos_ += static_cast<int64_t>(got);
    if (got < n)
        eof_ = true;
    return got;
}

const uint8_t *ArchiveStream::buffered(int64_t pos, size_t &count) const
{
    count = 0;
    if (pos < 0)
        return nullptr;
    if (input_->in_memory()) {
        // For memory input, every byte from pos to the end is at hand.
        if (pos >= input_->size())
            return nullptr;
        count = static_cast<size_t>(input_->size() - pos);
        return input_->memory() + pos;
    }
    if (!window_ || pos < window_pos_ || pos >= window_pos_ + static_cast<int64_t>(window_size_))
        return nullptr;
    const auto offset = static_cast<size_t>(pos - window_pos_);
    count = window_size_ - offset;
    return window_.get() + offset;
}

bool ArchiveStream::seek(int64_t pos)
{
    if (pos < 0)
        return false;
    // The window is kept, so a read back inside it costs no input read.
    pos_ = pos;
    eof_ = false;
    return true;
}

}  // namespace oxu
