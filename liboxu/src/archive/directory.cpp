// SPDX-License-Identifier: MIT
// The directory stream: a chain of directory blocks, each stored or
// LZ-coded, holding whole entry records.  Entries are handed out one at a
// time; an empty buffer triggers the reading of exactly one more block.
//
// Directory blocks are read between members of a compression unit, so
// extract_dir always puts the archive stream back where it found it: the
// decompressor continues a unit from the stream position it left.  The
// cursor only reads: messages are the caller's.
#include "archive/directory.h"

#include <cstring>

#include "common/bytes.h"
#include "common/crc.h"
#include "common/errors.h"
#include "decode/lz.h"

namespace oxu {
namespace {

constexpr uint8_t dir_signature[6] = {'O', 'X', 'U', 'D', 'E', 0};
constexpr size_t record_fixed = 38;
constexpr uint16_t newest_version = 0x10A;  // 1.10

// The bytes of a stored string, up to its first NUL.
std::string c_string(const uint8_t *p, size_t length)
{
    const void *nul = std::memchr(p, 0, length);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - p) : length;
    return std::string(reinterpret_cast<const char *>(p), n);
}

}  // namespace

void convert_path(std::string &name)
{
    for (char &c : name)
        if (c == '\\')
            c = '/';
}

void DirectoryCursor::start(uint32_t first_block)
{
    dirbufsrc = dirbufend = dirbuf;
    dirfpos = first_block;
    fault = nullptr;
}

int DirectoryCursor::extract_dir()
{
    const int64_t resume = archfile.tell();
    archfile.seek(dirfpos);
    blockfpos = dirfpos;
    dirbufsrc = dirbufend = dirbuf;

    uint8_t signature[6];
    if (archfile.read(signature, 6) != 6) {
        fault = "directory block cut short by the end of the file";
        return err::unexpected_eof;
    }
    if (std::memcmp(signature, dir_signature, 6) != 0) {
        fault = "no directory block signature";
        return err::dir_damaged;
    }

    bits.init_getbits();
    const uint32_t method = bits.readbits(5) & 0xF;  // the fifth bit, last-block, is not used
    if (method > 1) {
        fault = "directory block method other than stored or LZ";
        return err::dir_damaged;
    }
    const uint32_t unpacked = bits.readbits(20);
    if (unpacked > dirbuf_size) {
        fault = "directory block larger than 8192 bytes";
        return err::dir_damaged;
    }
    const uint32_t packed = bits.readbits(20);

    int result;
    if (method == 1) {
        bits.dropbits(5);  // the overlap fields of member blocks; 11 bits are held here
        result = expand_lz(bits, regions, dirbuf, 0, unpacked, 0);
        if (result < 0)
            fault = "invalid LZ data in a directory block";
    } else {
        result = bits.unstore(dirbuf, static_cast<int>(unpacked));
    }
    dirfpos = dirfpos + 6 + packed;
    archfile.seek(resume);
    if (result < 0)
        return result;
    dirbufend = dirbuf + result;
    return 0;
}

int DirectoryCursor::get_dir_entry(Entry &entry)
{
    fault = nullptr;
    if (dirbufsrc >= dirbufend) {
        int result = extract_dir();
        if (result < 0)
            return result;
    }
    const size_t remaining = static_cast<size_t>(dirbufend - dirbufsrc);
    if (remaining < record_fixed) {
        fault = "entry record cut short by the end of its directory block";
        return err::dir_damaged;
    }

    uint8_t *record = dirbufsrc;
    entry.version = get_uint16(record + 0);
    entry.unitpos = get_uint32(record + 4);
    entry.commentlen = record[10];
    entry.attrib = record[11];
    entry.offset = get_uint32(record + 12);
    entry.size = get_uint32(record + 16);
    entry.crc = get_uint32(record + 20);
    entry.extralen = get_uint16(record + 24);
    entry.namelen = get_uint16(record + 26);
    entry.time = get_uint16(record + 32);
    entry.date = get_uint16(record + 34);
    entry.check = get_uint16(record + 36);

    // The version is tested first, so that a newer archive is reported as
    // such even when its records do not pass this program's checks.
    if ((entry.version & 0xFFF) > newest_version) {
        fault = "entry record of a newer format version";
        return err::too_new;
    }

    const size_t total = record_fixed + entry.namelen + entry.commentlen + entry.extralen;
    if (total > remaining) {
        fault = "entry record runs past the end of its directory block";
        return err::dir_damaged;
    }
    record[36] = record[37] = 0;
    const uint32_t crc = ~block_crc(record, total, 0xFFFFFFFFu);
    if ((crc & 0xFFFF) != entry.check) {
        fault = "entry record fails its check";
        return err::dir_damaged;
    }

    const uint8_t *name_bytes = record + record_fixed;
    entry.raw_name.assign(reinterpret_cast<const char *>(name_bytes), entry.namelen);
    entry.name = c_string(name_bytes, entry.namelen);
    convert_path(entry.name);
    entry.comment = c_string(name_bytes + entry.namelen, entry.commentlen);
    entry.extra.assign(reinterpret_cast<const char *>(name_bytes + entry.namelen + entry.commentlen),
                       entry.extralen);
    entry.record_position = blockfpos;
    dirbufsrc += total;
    return 0;
}

}  // namespace oxu
