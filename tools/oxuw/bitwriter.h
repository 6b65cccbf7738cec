// SPDX-License-Identifier: MIT
// LSB-first bit writer: the inverse of the reader's bit order.  A field of
// n bits is written with its bit 0 first; a Huffman code goes in as its
// bit-reversed word (see canonical_codes), so its first bit comes first.
//
// The byte vector always holds every bit written so far: a partly filled last
// byte is kept in it, its unused high bits zero.  Bit positions count from the
// first bit of the first byte, so a block built in a writer of its own has
// the bit positions that the reader sees after resetting at its first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace oxuw {

class BitWriter {
public:
    // Appends the low nbits (0..32) of value, bit 0 first.
    void put(uint32_t value, int nbits)
    {
        if (nbits <= 0)
            return;
        uint64_t v = nbits >= 32 ? value : (value & ((1u << nbits) - 1u));
        unsigned used = static_cast<unsigned>(bitcount_ & 7u);
        bitcount_ += static_cast<size_t>(nbits);
        if (used != 0) {
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | (v << used));
            unsigned room = 8 - used;
            if (static_cast<unsigned>(nbits) <= room)
                return;
            v >>= room;
            nbits -= static_cast<int>(room);
        }
        while (nbits > 0) {
            bytes_.push_back(static_cast<uint8_t>(v));
            v >>= 8;
            nbits -= 8;
        }
    }

    // Overwrites nbits (0..32) already written at bit position `bitpos`.
    void patch(size_t bitpos, uint32_t value, int nbits)
    {
        if (bitpos + static_cast<size_t>(nbits) > bitcount_)
            throw std::logic_error("BitWriter::patch beyond the written bits");
        for (int i = 0; i < nbits; ++i) {
            size_t p = bitpos + static_cast<size_t>(i);
            uint8_t mask = static_cast<uint8_t>(1u << (p & 7u));
            if ((value >> i) & 1u)
                bytes_[p >> 3] = static_cast<uint8_t>(bytes_[p >> 3] | mask);
            else
                bytes_[p >> 3] = static_cast<uint8_t>(bytes_[p >> 3] & ~mask);
        }
    }

    // Pads with zero bits up to the next byte boundary.
    void align_to_byte()
    {
        bitcount_ = bytes_.size() * 8;
    }

    // Appends whole bytes (aligns first).
    void put_bytes(const uint8_t *data, size_t n)
    {
        align_to_byte();
        bytes_.insert(bytes_.end(), data, data + n);
        bitcount_ = bytes_.size() * 8;
    }

    size_t bit_count() const { return bitcount_; }
    size_t byte_count() const { return bytes_.size(); }

    void reserve(size_t nbytes) { bytes_.reserve(nbytes); }

    // The bytes written so far; a partial last byte is padded with zeros.
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    std::vector<uint8_t> take()
    {
        bitcount_ = 0;
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t bitcount_ = 0;
};

}  // namespace oxuw
