// SPDX-License-Identifier: MIT
// Input (descriptor or memory) and the archive stream over it (input.h).
#include "io/input.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace oxu {

std::shared_ptr<const Input> Input::from_file(platform::Handle file)
{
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

size_t Input::read_at(int64_t pos, uint8_t *dest, size_t n) const
{
    if (pos < 0 || n == 0)
        return 0;
    if (!file_.valid()) {
        if (pos >= size_)
            return 0;
        const size_t avail = static_cast<size_t>(size_ - pos);
        const size_t got = n < avail ? n : avail;
        std::memcpy(dest, memory_ + pos, got);
        return got;
    }
    return platform::read_at(file_.get(), pos, dest, n);
}

ArchiveStream::ArchiveStream(std::shared_ptr<const Input> input) : input_(std::move(input)) {}

size_t ArchiveStream::read(uint8_t *dest, size_t n)
{
    size_t got;
    if (!input_->in_memory() && !window_)
        window_.reset(new (std::nothrow) uint8_t[window_capacity]);
    if (input_->in_memory() || !window_ || n >= window_capacity) {
        got = input_->read_at(pos_, dest, n);
    } else {
        got = 0;
        while (got < n) {
            const int64_t at = pos_ + static_cast<int64_t>(got);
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
    pos_ = pos;
    eof_ = false;
    return true;
}

}  // namespace oxu
