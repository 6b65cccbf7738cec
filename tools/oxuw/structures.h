// SPDX-License-Identifier: MIT
// Byte-level structures of an archive, each built exactly as given: the
// archive header, the comment block, directory entry records, member
// headers, block headers of member data and directory blocks.  Every
// builder computes its check field; the set_*_check functions recompute
// one after a test has edited the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "oxuw/bitwriter.h"

namespace oxuw {

constexpr size_t archive_header_size = 42;
constexpr size_t entry_fixed_size = 38;
constexpr size_t member_header_size = 11;
constexpr size_t unit_lead_size = 6;          // bytes between a unit's position and its first block
constexpr size_t dir_block_signature_size = 6;
constexpr uint32_t dir_block_max_bytes = 8192;
constexpr size_t max_comment_read = 4175;     // the reader checks and prints at most this much
constexpr uint16_t newest_version = 0x010A;   // version 1.10
constexpr uint16_t flag_multivolume = 1;
constexpr uint16_t flag_enciphered = 4;
constexpr uint8_t attrib_directory = 1;
constexpr uint8_t attrib_x86_16 = 2;
constexpr uint8_t attrib_x86_32 = 4;

// ---- Archive header and comment --------------------------------------------

struct ArchiveHeaderFields {
    uint32_t dir_offset = 0;
    uint32_t entry_count = 0;
    uint32_t comment_offset = 0;
    uint16_t flags = 0;
};

std::vector<uint8_t> make_archive_header(const ArchiveHeaderFields &f);
// Recomputes bytes 40..41 of a 42-byte header.
void set_header_check(uint8_t *header);

// Text length, check over the first min(length, 4175) text bytes, text.
std::vector<uint8_t> make_comment_block(const std::vector<uint8_t> &text);
void set_comment_check(uint8_t *block, size_t block_size);

// ---- Directory entries -------------------------------------------------------

struct EntryFields {
    uint16_t version = newest_version;
    uint32_t unitpos = 0;
    uint8_t attrib = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t crc = 0;
    uint16_t time = 0;
    uint16_t date = 0;
};

std::vector<uint8_t> make_entry_record(const EntryFields &f, const std::string &name,
                                       const std::string &comment, const std::vector<uint8_t> &extra);
// Recomputes the check of a record of `size` bytes (its full length).
void set_entry_check(uint8_t *record, size_t size);

// The 11 bytes in front of a member in the unit's decoded stream; only the
// skip length at bytes 4..5 means anything to the reader.
std::vector<uint8_t> make_member_header(uint16_t skiplen, uint32_t size, uint8_t attrib);

// ---- Block headers -------------------------------------------------------------

struct BlockHeader {
    int method = 0;           // 0..15 (only 0..3 are valid)
    bool last = false;
    uint32_t blocklen = 0;    // 20 bits
    uint32_t nextpos = 0;     // 20 bits
    int overlap_row = 2;      // methods 1 and 3 only
    int overlap_col = 7;
};

constexpr size_t nextpos_bit_offset = 25;

// 45 bits, or 50 for methods 1 and 3.
void write_block_header(BitWriter &out, const BlockHeader &h);

// Finishes a block that was written into a writer of its own starting with
// its header: sets nextpos to the block's byte length plus `gap` (bytes the
// caller puts between this block and the next) and returns the bytes.
std::vector<uint8_t> finish_block(BitWriter &block, uint32_t gap = 0);

// A complete stored block of member data (header, 6-byte aligned data).
std::vector<uint8_t> make_stored_block(const uint8_t *data, uint32_t len, bool last);

// ---- Directory blocks -------------------------------------------------------------

// Signature, header bits (method, last flag, unpacked size, packed size, and
// for method 1 five unused bits) and the block's data.  `records` must be at
// most 8192 bytes for a valid block.  For method 1 the LZ data is coded with
// the writer's encoder (no history, no regions).
std::vector<uint8_t> make_dir_block(const std::vector<uint8_t> &records, int method, bool last);

// Same, with an LZ payload written by the caller after the 50 header bits
// (the writer `payload` holds the whole body, header bits included, as
// produced by begin_dir_block_body).
BitWriter begin_dir_block_body(int method, bool last, uint32_t unpacked);
std::vector<uint8_t> finish_dir_block(BitWriter &body);

}  // namespace oxuw
