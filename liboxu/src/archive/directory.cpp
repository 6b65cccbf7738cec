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
}

int DirectoryCursor::extract_dir()
{
    const int64_t resume = archfile.tell();
    archfile.seek(dirfpos);
    blockfpos = dirfpos;
    dirbufsrc = dirbufend = dirbuf;

    uint8_t signature[6];
    FaultRecorder &faults = bits.faults;
    if (archfile.read(signature, 6) != 6)
        return faults.fail_at(err::unexpected_eof, blockfpos,
                              "directory block cut short by the end of the file");
    if (std::memcmp(signature, dir_signature, 6) != 0)
        return faults.fail_at(err::dir_damaged, blockfpos,
                              "no directory block signature (found %02x %02x %02x %02x %02x %02x)",
                              signature[0], signature[1], signature[2], signature[3], signature[4],
                              signature[5]);

    bits.init_getbits();
    const uint32_t method = bits.read_bits(5) & 0xF;  // the fifth bit, last-block, is not used
    if (method > 1)
        return faults.fail_at(err::dir_damaged, blockfpos,
                              "directory block method %u is neither stored (0) nor LZ (1)", method);
    const uint32_t unpacked = bits.read_bits(20);
    if (unpacked > dirbuf_size)
        return faults.fail_at(err::dir_damaged, blockfpos,
                              "directory block of %u bytes is larger than the %u allowed", unpacked,
                              dirbuf_size);
    const uint32_t packed = bits.read_bits(20);

    int result;
    if (method == 1) {
        bits.drop_bits(5);  // the overlap fields of member blocks; 11 bits are held here
        result = lz.expand(bits, regions, dirbuf, 0, unpacked, 0);
        if (result < 0)
            faults.locate(static_cast<uint64_t>(bits.position()));
    } else {
        result = bits.unstore(dirbuf, static_cast<int>(unpacked));
    }
    dirfpos = dirfpos + 6 + packed;
    archfile.seek(resume);
    if (result < 0)
        return result;
    dirbufend = dirbuf + result;
    dirblocklen = unpacked;
    return 0;
}

int DirectoryCursor::get_dir_entry(Entry &entry)
{
    if (dirbufsrc >= dirbufend) {
        int result = extract_dir();
        if (result < 0)
            return result;
    }
    FaultRecorder &faults = bits.faults;
    const size_t remaining = static_cast<size_t>(dirbufend - dirbufsrc);
    if (remaining < record_fixed)
        return faults.fail_at(err::dir_damaged, blockfpos,
                              "entry record cut short: %u bytes left of the %u that its directory "
                              "block holds (of %u announced), %u needed",
                              static_cast<unsigned>(remaining),
                              static_cast<unsigned>(dirbufend - dirbuf), dirblocklen,
                              static_cast<unsigned>(record_fixed));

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
    if ((entry.version & 0xFFF) > newest_version)
        return faults.fail_at(err::too_new, blockfpos,
                              "entry needs version %u.%u, this reader reads up to %u.%u",
                              entry.version >> 8 & 0xF, entry.version & 0xFF, newest_version >> 8,
                              newest_version & 0xFF);

    const size_t total = record_fixed + entry.namelen + entry.commentlen + entry.extralen;
    if (total > remaining)
        return faults.fail_at(err::dir_damaged, blockfpos,
                              "name of %u bytes, comment of %u and extra field of %u do not fit in "
                              "the %u bytes left of its directory block",
                              entry.namelen, entry.commentlen, entry.extralen,
                              static_cast<unsigned>(remaining - record_fixed));
    record[36] = record[37] = 0;
    const uint32_t crc = ~block_crc(record, total, 0xFFFFFFFFu);
    if ((crc & 0xFFFF) != entry.check)
        return faults.fail_at(err::dir_damaged, blockfpos,
                              "entry record fails its check (stored %04x, computed %04x)",
                              entry.check, crc & 0xFFFF);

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
