// SPDX-License-Identifier: MIT
// Locating the archive in its file (also behind a leading stub), checking
// its 42-byte header, refusing the kinds of archive this program cannot
// read, printing the archive comment, and setting up the directory stream
// and the decompressor's unit state for the walk.
//
// File sizes and stream positions are 64-bit; positions computed from
// stored fields (an offset plus g_exesize) are 32-bit sums, as the format
// defines them.
#include "archive/header.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/bytes.h"
#include "common/crc.h"
#include "common/errors.h"
#include "common/state.h"

namespace {

constexpr uint8_t archive_signature[4] = {'O', 'X', 'U', '\n'};
constexpr size_t header_size = 42;
constexpr size_t search_size = 32768;      // the header must lie wholly inside this
constexpr unsigned max_comment = 4175;     // comment bytes read, checked and printed

// Low 16 bits of the complemented CRC-32, as the archive's checks use it.
uint16_t check16(const uint8_t *data, size_t length)
{
    return static_cast<uint16_t>(~block_crc(data, length, 0xFFFFFFFFu) & 0xFFFF);
}

bool seek_to(int64_t position)
{
    return fseeko(g_archfile, static_cast<off_t>(position), SEEK_SET) == 0;
}

}  // namespace

int find_start()
{
    seek_to(0);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[search_size]);
    if (!buffer)
        return err::no_memory;
    size_t n = std::fread(buffer.get(), 1, search_size, g_archfile);
    if (n < header_size)
        return err::not_archive;
    g_exesize = 0;
    for (size_t pos = 0; pos + header_size <= n; ++pos) {
        if (std::memcmp(buffer.get() + pos, archive_signature, 4) == 0) {
            g_exesize = static_cast<uint32_t>(pos);
            return 0;
        }
    }
    return err::not_archive;
}

int show_oxucomment(unsigned offset, const Display &display)
{
    seek_to(static_cast<uint32_t>(g_exesize + offset));
    uint8_t head[4];
    if (std::fread(head, 1, 4, g_archfile) != 4)
        return err::unexpected_eof;
    unsigned length = get_uint16(head);
    if (length > max_comment)
        length = max_comment;
    uint8_t text[max_comment + 1];
    size_t got = std::fread(text, 1, length, g_archfile);
    if (got == 0)
        return err::unexpected_eof;
    // A text cut short by the end of the file fails its check, whatever the
    // bytes that could be read.
    if (got < length || check16(text, length) != get_uint16(head + 2))
        return err::damaged;
    text[length] = 0;
    const std::string shown = display.on_stdout(reinterpret_cast<const char *>(text),
                                                TextKind::comment);
    std::printf("\n%s\n", shown.c_str());
    return 0;
}

int open_archive(unsigned *entries, const Display &display)
{
    fseeko(g_archfile, 0, SEEK_END);
    g_archsize = ftello(g_archfile);
    if (g_archsize <= static_cast<int64_t>(header_size) + 1)
        return err::not_archive;

    seek_to(0);
    uint8_t header[header_size];
    if (std::fread(header, 1, 4, g_archfile) != 4)
        return err::unexpected_eof;
    seek_to(0);

    if (std::memcmp(header, archive_signature, 4) != 0) {
        int result = find_start();
        if (result < 0)
            return result;
        if (g_archsize < static_cast<int64_t>(g_exesize) + static_cast<int64_t>(header_size))
            return err::unexpected_eof;
        seek_to(g_exesize);
    }

    if (std::fread(header, 1, header_size, g_archfile) != header_size)
        return err::unexpected_eof;
    const uint32_t dir_offset = get_uint32(header + 4);
    const uint32_t entry_count = get_uint32(header + 8);
    const uint32_t comment_offset = get_uint32(header + 16);
    const uint16_t flags = get_uint16(header + 38);
    const uint16_t check = get_uint16(header + 40);
    header[40] = header[41] = 0;
    if (check16(header, header_size) != check)
        return err::damaged;

    if (entry_count == 0)
        return 0;
    if (flags & 1)
        return err::multivolume;
    if (flags & 4)
        return err::enciphered;

    if (comment_offset != 0) {
        if (g_archsize < static_cast<uint32_t>(g_exesize + comment_offset))
            return err::unexpected_eof;
        int result = show_oxucomment(comment_offset, display);
        if (result < 0)
            return result;
    }

    std::free(g_blockbuffer);
    g_blockbuffer = nullptr;
    g_prevfpos = 0xFFFFFFFFu;
    g_dirbufsrc = g_dirbufend = g_dirbuf;
    g_dirfpos = g_exesize + dir_offset;
    if (g_archsize < g_dirfpos)
        return err::unexpected_eof;
    seek_to(g_dirfpos);

    *entries = entry_count;
    return 1;
}
