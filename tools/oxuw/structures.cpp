// SPDX-License-Identifier: MIT
// Builders of the archive's byte-level structures.
#include "oxuw/structures.h"

#include <algorithm>
#include <stdexcept>

#include "oxuw/crc32.h"
#include "oxuw/lz_format.h"
#include "oxuw/lz_encoder.h"

namespace oxuw {
namespace {

// Values are stored little-endian, low byte first; put32 is two put16 calls, low half first.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v & 0xFFFFu);
    put16(p + 2, v >> 16);
}

const uint8_t header_signature[4] = {'O', 'X', 'U', '\n'};
const uint8_t dir_signature[6] = {'O', 'X', 'U', 'D', 'E', 0};

}  // namespace

std::vector<uint8_t> make_archive_header(const ArchiveHeaderFields &f)
{
    // Bytes not set below (12..15 and 20..37) stay zero, and the check comes last because it
    // covers all 42 bytes.
    std::vector<uint8_t> h(archive_header_size, 0);
    std::copy(header_signature, header_signature + 4, h.begin());
    put32(&h[4], f.dir_offset);
    put32(&h[8], f.entry_count);
    put32(&h[16], f.comment_offset);
    put16(&h[38], f.flags);
    set_header_check(h.data());
    return h;
}

void set_header_check(uint8_t *header)
{
    // The check field is zeroed before the sum, so the result ignores its old value and repeated
    // calls agree.
    header[40] = header[41] = 0;
    put16(header + 40, check16(header, archive_header_size));
}

std::vector<uint8_t> make_comment_block(const std::vector<uint8_t> &text)
{
    if (text.size() > 0xFFFF)
        throw std::invalid_argument("comment longer than 65535 bytes");
    std::vector<uint8_t> b(4 + text.size());
    put16(&b[0], static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), b.begin() + 4);
    set_comment_check(b.data(), b.size());
    return b;
}

void set_comment_check(uint8_t *block, size_t block_size)
{
    // The length is read back from the block so that a test can edit it. It is capped at 4175 and
    // at the text bytes present, so length 100 in a 54-byte block checks 50 bytes; block_size must
    // be at least 4.
    size_t len = block[0] | static_cast<size_t>(block[1]) << 8;
    len = std::min({len, max_comment_read, block_size - 4});
    put16(block + 2, check16(block + 4, len));
}

std::vector<uint8_t> make_entry_record(const EntryFields &f, const std::string &name,
                                       const std::string &comment, const std::vector<uint8_t> &extra)
{
    // The comment length has one byte (byte 10), while the name and extra lengths have 16 bits
    // each.
    if (name.size() > 0xFFFF || comment.size() > 0xFF || extra.size() > 0xFFFF)
        throw std::invalid_argument("entry name, comment or extra too long");
    std::vector<uint8_t> r(entry_fixed_size, 0);
    put16(&r[0], f.version);
    put32(&r[4], f.unitpos);
    r[10] = static_cast<uint8_t>(comment.size());
    r[11] = f.attrib;
    put32(&r[12], f.offset);
    put32(&r[16], f.size);
    put32(&r[20], f.crc);
    put16(&r[24], static_cast<uint32_t>(extra.size()));
    put16(&r[26], static_cast<uint32_t>(name.size()));
    put16(&r[32], f.time);
    put16(&r[34], f.date);
    r.insert(r.end(), name.begin(), name.end());
    r.insert(r.end(), comment.begin(), comment.end());
    r.insert(r.end(), extra.begin(), extra.end());
    // The check is set after name, comment and extra are appended because it covers the whole
    // record.
    set_entry_check(r.data(), r.size());
    return r;
}

void set_entry_check(uint8_t *record, size_t size)
{
    // As with the header, the check field is zeroed first and the check then covers all size
    // bytes.
    record[36] = record[37] = 0;
    put16(record + 36, check16(record, size));
}

std::vector<uint8_t> make_member_header(uint16_t skiplen, uint32_t size, uint8_t attrib)
{
    std::vector<uint8_t> h(member_header_size, 0);
    put32(&h[0], size);
    put16(&h[4], skiplen);
    h[6] = attrib;
    h[7] = 'M';
    return h;
}

void write_block_header(BitWriter &out, const BlockHeader &h)
{
    // The fields are 4 bits of method, 1 bit of last, 20 of blocklen and then nextpos at bit 25
    // (nextpos_bit_offset); methods 1 and 3 add a 2-bit row and a 3-bit column.
    out.put(static_cast<uint32_t>(h.method), 4);
    out.put(h.last ? 1u : 0u, 1);
    out.put(h.blocklen, 20);
    out.put(h.nextpos, 20);
    if (h.method == method_lz || h.method == method_lz_alt) {
        out.put(static_cast<uint32_t>(h.overlap_row), 2);
        out.put(static_cast<uint32_t>(h.overlap_col), 3);
    }
}

std::vector<uint8_t> finish_block(BitWriter &block, uint32_t gap)
{
    // For example, a 300-byte block with gap 12 gets nextpos 312; anything above 0xFFFFF does not
    // fit the 20-bit field.
    uint64_t next = block.byte_count() + static_cast<uint64_t>(gap);
    if (next > 0xFFFFF)
        throw std::length_error("block too long for its nextpos field");
    block.patch(nextpos_bit_offset, static_cast<uint32_t>(next), 20);
    return block.take();
}

std::vector<uint8_t> make_stored_block(const uint8_t *data, uint32_t len, bool last)
{
    BitWriter bw;
    BlockHeader h;
    h.method = method_stored;
    h.last = last;
    h.blocklen = len;
    write_block_header(bw, h);
    bw.put_bytes(data, len);
    return finish_block(bw);
}

BitWriter begin_dir_block_body(int method, bool last, uint32_t unpacked)
{
    BitWriter bw;
    bw.put(static_cast<uint32_t>(method), 4);
    bw.put(last ? 1u : 0u, 1);
    bw.put(unpacked, 20);
    // The layout matches a block header, with the packed size where nextpos is; method 1 gets five
    // zero bits where the overlap fields would be.
    bw.put(0, 20);  // packed size, set by finish_dir_block
    if (method == method_lz)
        bw.put(0, 5);
    return bw;
}

std::vector<uint8_t> finish_dir_block(BitWriter &body)
{
    if (body.byte_count() > 0xFFFFF)
        throw std::length_error("directory block too long");
    // Bit 25 holds the packed size, which counts the body with its header bits but not the 6-byte
    // signature, so a 1000-byte body comes out as 1006 bytes.
    body.patch(45 - 20, static_cast<uint32_t>(body.byte_count()), 20);
    const std::vector<uint8_t> &b = body.bytes();
    std::vector<uint8_t> out(dir_block_signature_size + b.size());
    std::copy(dir_signature, dir_signature + dir_block_signature_size, out.begin());
    std::copy(b.begin(), b.end(), out.begin() + dir_block_signature_size);
    return out;
}

std::vector<uint8_t> make_dir_block(const std::vector<uint8_t> &records, int method, bool last)
{
    BitWriter bw = begin_dir_block_body(method, last, static_cast<uint32_t>(records.size()));
    // Only data and len of the LZ input are set and the options are the defaults; any method other
    // than 1 gets the records as they are.
    if (method == method_lz) {
        LzBlockInput in;
        in.data = records.data();
        in.len = static_cast<uint32_t>(records.size());
        encode_lz_payload(bw, in, LzOptions());
    } else {
        bw.put_bytes(records.data(), records.size());
    }
    return finish_dir_block(bw);
}

}  // namespace oxuw
