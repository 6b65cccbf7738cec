// SPDX-License-Identifier: MIT
// Memory the decoders own: arrays from the C allocator (so that a block
// buffer can grow in place, keeping its bytes), freed with their owner.
// Each allocation may first be put to an AllocationGate, through which the
// tests refuse one and follow the decoder's out-of-memory path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <type_traits>

namespace oxu {

// What a decoder allocates memory for.
enum class MemoryUse {
    block_buffer,     // a unit's block buffer, at its first fetch
    buffer_growth,    // the block buffer grown for a larger block or history
    resumed_buffer,   // the block buffer of a restart resumed from a checkpoint
    links,            // the link vector of a block-sorted block
};

// Asked before an allocation of `bytes` from the system: false refuses it,
// as if the system had no memory.  An empty gate allows everything.
using AllocationGate = std::function<bool(MemoryUse use, size_t bytes)>;

inline bool gate_allows(const AllocationGate *gate, MemoryUse use, size_t bytes)
{
    return gate == nullptr || !*gate || (*gate)(use, bytes);
}

// An array of trivial values on the C heap, or none.  The calls mirror
// calloc, malloc and realloc: each returns false, changing nothing, when
// the memory cannot be had.
template <typename T>
class HeapArray {
    static_assert(std::is_trivial_v<T>, "the C allocator neither constructs nor destroys");

public:
    T *data() const { return items_.get(); }
    explicit operator bool() const { return items_ != nullptr; }

    // `count` zeroed values, in place of the array held.
    bool allocate_zeroed(size_t count, const AllocationGate *gate, MemoryUse use)
    {
        if (!gate_allows(gate, use, count * sizeof(T)))
            return false;
        T *fresh = static_cast<T *>(std::calloc(count, sizeof(T)));
        if (fresh == nullptr)
            return false;
        items_.reset(fresh);
        return true;
    }

    // `count` values of no particular content, in place of the array held.
    bool allocate(size_t count, const AllocationGate *gate, MemoryUse use)
    {
        if (count > SIZE_MAX / sizeof(T) || !gate_allows(gate, use, count * sizeof(T)))
            return false;
        T *fresh = static_cast<T *>(std::malloc(count * sizeof(T)));
        if (fresh == nullptr)
            return false;
        items_.reset(fresh);
        return true;
    }

    // The array made `count` values long, keeping what it held up to the
    // shorter length (an empty one is allocated).
    bool resize(size_t count, const AllocationGate *gate, MemoryUse use)
    {
        if (count > SIZE_MAX / sizeof(T) || !gate_allows(gate, use, count * sizeof(T)))
            return false;
        void *grown = std::realloc(items_.get(), count * sizeof(T));
        if (grown == nullptr)
            return false;
        static_cast<void>(items_.release());  // realloc took it
        items_.reset(static_cast<T *>(grown));
        return true;
    }

    void reset() { items_.reset(); }

private:
    struct Free {
        void operator()(T *items) const { std::free(items); }
    };
    std::unique_ptr<T, Free> items_;
};

}  // namespace oxu
