// SPDX-License-Identifier: MIT
// Memory for decoded blocks that wait for the committer (see arena.h).
#include "parallel/arena.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace oxu {

namespace {

size_t granules_for(size_t bytes)
{
    return (bytes + PayloadArena::granule - 1) / PayloadArena::granule;
}

}  // namespace

PayloadArena::PayloadArena(size_t bytes)
{
    const size_t count = granules_for(bytes);
    if (count == 0)
        return;
    granules_.assign(count, 0);
    region_ = platform::MappedRegion(count * granule);
    if (!region_)
        granules_.clear();  // every payload goes to the heap
}

PayloadArena::~PayloadArena() = default;

uint8_t *PayloadArena::take(size_t bytes)
{
    const size_t need = granules_for(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t count = granules_.size();
    if (need == 0 || need > count)
        return nullptr;
    // First fit: the lowest free run, so that the payloads keep to the
    // fewest pages, already mapped and still in the caches, however far
    // apart in the region they were made.
    for (size_t first = 0; first + need <= count;) {
        size_t run = 0;
        while (run < need && granules_[first + run] == 0)
            ++run;
        if (run == need) {
            std::fill_n(granules_.begin() + static_cast<std::ptrdiff_t>(first), need, uint8_t{1});
            return region_.data() + first * granule;
        }
        first += run + 1;
    }
    return nullptr;
}

void PayloadArena::give(uint8_t *memory, size_t bytes)
{
    const size_t first = static_cast<size_t>(memory - region_.data()) / granule;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill_n(granules_.begin() + static_cast<std::ptrdiff_t>(first), granules_for(bytes),
                uint8_t{0});
}

Payload &Payload::operator=(Payload &&other) noexcept
{
    if (this != &other) {
        reset();
        arena_ = std::exchange(other.arena_, nullptr);
        arena_memory_ = std::exchange(other.arena_memory_, nullptr);
        heap_ = std::move(other.heap_);
        other.heap_ = std::vector<uint8_t>();
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool Payload::allocate(PayloadArena *arena, size_t bytes)
{
    reset();
    if (arena)
        arena_memory_ = arena->take(bytes);
    if (arena_memory_) {
        arena_ = arena;
    } else {
        try {
            heap_.resize(bytes);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    size_ = bytes;
    return true;
}

void Payload::reset()
{
    if (arena_memory_)
        arena_->give(arena_memory_, size_);
    arena_ = nullptr;
    arena_memory_ = nullptr;
    heap_ = std::vector<uint8_t>();
    size_ = 0;
}

}  // namespace oxu
