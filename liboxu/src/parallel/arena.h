// SPDX-License-Identifier: MIT
// Memory for decoded blocks that wait for the committer.
//
// Workers decode ahead into payload buffers, and the committer empties
// them one after another: the same few megabytes go round.  A fresh heap
// buffer per block would cost one page fault per page on every worker
// (and, on systems where a fault is dear, more than decoding the block),
// so payloads are carved from one region, mapped once with large pages
// where the system offers them, in granules of 64 KiB, lowest free run
// first (the pages in use stay few and warm); a payload that finds no room
// there lives on the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace oxu {

class PayloadArena {
public:
    static constexpr size_t granule = size_t{64} << 10;

    // A region of `bytes` (rounded up to granules), mapped on first use.
    explicit PayloadArena(size_t bytes);
    ~PayloadArena();
    PayloadArena(const PayloadArena &) = delete;
    PayloadArena &operator=(const PayloadArena &) = delete;

    // `bytes` contiguous bytes of the region, or nullptr when no run of
    // free granules is long enough (or the region could not be mapped).
    uint8_t *take(size_t bytes);
    // Gives back what take(bytes) returned.
    void give(uint8_t *memory, size_t bytes);

private:
    std::mutex mutex_;
    platform::MappedRegion region_;  // granules_.size() granules, or none
    std::vector<uint8_t> granules_;  // per granule: 1 taken, 0 free
};

// The bytes of one decoded block: in the arena or on the heap.  Move-only;
// it gives its memory back when it is reset or destroyed.
class Payload {
public:
    Payload() = default;
    ~Payload() { reset(); }
    Payload(Payload &&other) noexcept { *this = std::move(other); }
    Payload &operator=(Payload &&other) noexcept;
    Payload(const Payload &) = delete;
    Payload &operator=(const Payload &) = delete;

    // Room for `bytes` (its content undefined): false, holding nothing,
    // when there is no memory for it.
    bool allocate(PayloadArena *arena, size_t bytes);
    void reset();

    uint8_t *data() { return arena_memory_ ? arena_memory_ : heap_.data(); }
    const uint8_t *data() const { return arena_memory_ ? arena_memory_ : heap_.data(); }
    size_t size() const { return size_; }

private:
    PayloadArena *arena_ = nullptr;   // the arena arena_memory_ came from
    uint8_t *arena_memory_ = nullptr;
    std::vector<uint8_t> heap_;       // used when arena_memory_ is null
    size_t size_ = 0;
};

}  // namespace oxu
