// SPDX-License-Identifier: MIT
// The directory stream: a chain of directory blocks, each stored or
// LZ-coded, holding whole entry records.  Entries are handed out one at a
// time; an empty buffer triggers the reading of exactly one more block.
//
// Directory blocks are read between members of a compression unit, so
// extract_dir always puts the archive stream back where it found it: the
// decompressor continues a unit from the stream position it left.
#include "archive/directory.h"

#include <cstdio>
#include <cstring>

#include "archive/driver.h"
#include "common/bytes.h"
#include "common/crc.h"
#include "common/errors.h"
#include "common/state.h"
#include "decode/bitreader.h"
#include "decode/lz.h"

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

int extract_dir()
{
    const off_t resume = ftello(g_archfile);
    fseeko(g_archfile, static_cast<off_t>(g_dirfpos), SEEK_SET);
    g_dirbufsrc = g_dirbufend = g_dirbuf;

    uint8_t signature[6];
    if (std::fread(signature, 1, 6, g_archfile) != 6)
        return err::unexpected_eof;
    if (std::memcmp(signature, dir_signature, 6) != 0)
        return err::dir_damaged;

    init_getbits();
    const uint32_t method = readbits(5) & 0xF;  // the fifth bit, last-block, is not used
    if (method > 1)
        return err::dir_damaged;
    const uint32_t unpacked = readbits(20);
    if (unpacked > dirbuf_size)
        return err::dir_damaged;
    const uint32_t packed = readbits(20);

    int result;
    if (method == 1) {
        dropbits(5);  // the overlap fields of member blocks; 11 bits are held here
        result = expand_lz(g_dirbuf, 0, unpacked, 0);
    } else {
        result = unstore(g_dirbuf, static_cast<int>(unpacked));
    }
    g_dirfpos = g_dirfpos + 6 + packed;
    fseeko(g_archfile, resume, SEEK_SET);
    if (result < 0)
        return result;
    g_dirbufend = g_dirbuf + result;
    return 0;
}

int get_dir_entry(dir_entry *entry, std::string &name, std::string &comment)
{
    if (g_dirbufsrc >= g_dirbufend) {
        int result = extract_dir();
        if (result < 0)
            return result;
    }
    const size_t remaining = static_cast<size_t>(g_dirbufend - g_dirbufsrc);
    if (remaining < record_fixed)
        return err::dir_damaged;

    uint8_t *record = g_dirbufsrc;
    entry->version = get_uint16(record + 0);
    entry->unitpos = get_uint32(record + 4);
    entry->commentlen = record[10];
    entry->attrib = record[11];
    entry->offset = get_uint32(record + 12);
    entry->size = get_uint32(record + 16);
    entry->crc = get_uint32(record + 20);
    entry->extralen = get_uint16(record + 24);
    entry->namelen = get_uint16(record + 26);
    entry->time = get_uint16(record + 32);
    entry->date = get_uint16(record + 34);
    entry->check = get_uint16(record + 36);

    // The version is tested first, so that a newer archive is reported as
    // such even when its records do not pass this program's checks.
    if ((entry->version & 0xFFF) > newest_version) {
        print_error("This archive requires UnOXU version %d.%d or higher",
                     (entry->version >> 8) & 0xF, entry->version & 0xFF);
        g_retcode = 2;
        return err::too_new;
    }

    const size_t total = record_fixed + entry->namelen + entry->commentlen + entry->extralen;
    if (total > remaining)
        return err::dir_damaged;
    record[36] = record[37] = 0;
    const uint32_t crc = ~block_crc(record, total, 0xFFFFFFFFu);
    if ((crc & 0xFFFF) != entry->check)
        return err::dir_damaged;

    name = c_string(record + record_fixed, entry->namelen);
    convert_path(name);
    comment = c_string(record + record_fixed + entry->namelen, entry->commentlen);
    g_dirbufsrc += total;
    return 0;
}
