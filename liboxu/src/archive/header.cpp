// SPDX-License-Identifier: MIT
// Locating the archive in its file (also behind a leading stub), checking
// its 42-byte header, refusing the kinds of archive this reader cannot
// read, reading the archive comment, and setting up the directory stream
// and the decompressor's unit state for the walk.
//
// File sizes and stream positions are 64-bit; positions computed from
// stored fields (an offset plus exesize) are 32-bit sums, as the format
// defines them.
#include "archive/header.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/bytes.h"
#include "common/crc.h"
#include "common/errors.h"

namespace oxu {
namespace {

constexpr uint8_t archive_signature[4] = {'O', 'X', 'U', '\n'};
constexpr size_t header_size = 42;
// A signature is accepted only where the whole 42-byte header fits inside the bytes read: with
// 32768 bytes read, the last position tried is 32726.
constexpr size_t search_size = 32768;      // the header must lie wholly inside this
// The stack buffer for the text holds max_comment + 1 bytes, and longer stored lengths are clamped
// to this before reading.
constexpr unsigned max_comment = 4175;     // comment bytes read, checked and printed

// Low 16 bits of the complemented CRC-32, as the archive's checks use it.
uint16_t check16(const uint8_t *data, size_t length)
{
    return static_cast<uint16_t>(~block_crc(data, length, 0xFFFFFFFFu) & 0xFFFF);
}


}  // namespace

// Scans byte by byte and takes the first match, so a signature that appears inside the stub wins;
// it returns 0 or a negative code.
int find_start(ReaderCore &core)
{
    ArchiveStream &archfile = core.archfile;
    archfile.seek(0);
    // The nothrow allocation turns a failed allocation into err::no_memory instead of an
    // exception.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[search_size]);
    if (!buffer)
        return core.faults.fail_at(err::no_memory, 0, "no memory for the signature search");
    size_t n = archfile.read(buffer.get(), search_size);
    if (n < header_size)
        return core.faults.fail_at(err::not_archive, 0,
                                   "file of %llu bytes too short for an archive header",
                                   static_cast<unsigned long long>(n));
    // Reset first, so a failed search leaves exesize at 0.
    core.geometry.exesize = 0;
    for (size_t pos = 0; pos + header_size <= n; ++pos) {
        if (std::memcmp(buffer.get() + pos, archive_signature, 4) == 0) {
            core.geometry.exesize = static_cast<uint32_t>(pos);
            return 0;
        }
    }
    return core.faults.fail_at(err::not_archive, 0, "no archive signature in the first %llu bytes",
                               static_cast<unsigned long long>(n));
}

// The block opens with a four-byte head: the text length (16 bits), then the check of the text (16
// bits).
int show_oxucomment(ReaderCore &core, unsigned offset)
{
    ArchiveStream &archfile = core.archfile;
    const uint32_t block = static_cast<uint32_t>(core.geometry.exesize + offset);
    archfile.seek(block);
    uint8_t head[4];
    if (archfile.read(head, 4) != 4)
        return core.faults.fail_at(err::unexpected_eof, block,
                                   "comment block cut short by the end of the file");
    unsigned length = get_uint16(head);
    if (length > max_comment)
        length = max_comment;
    uint8_t text[max_comment + 1];
    size_t got = archfile.read(text, length);
    // Nothing read at all counts as an early end of the file, while a partial read is reported as
    // damage.
    if (got == 0)
        return core.faults.fail_at(err::unexpected_eof, block + uint64_t{4},
                                   "comment text of %u bytes cut short by the end of the file",
                                   length);
    // A text cut short by the end of the file fails its check, whatever the
    // bytes that could be read.
    if (got < length)
        return core.faults.fail_at(err::damaged, block + uint64_t{4},
                                   "comment text of %u bytes cut short at %llu: fails its check",
                                   length, static_cast<unsigned long long>(got));
    // The check covers the possibly clamped length, not the stored one.
    const uint16_t computed = check16(text, length);
    if (computed != get_uint16(head + 2))
        return core.faults.fail_at(err::damaged, block,
                                   "comment of %u bytes fails its check (stored %04x, computed %04x)",
                                   length, get_uint16(head + 2), computed);
    core.comment.assign(reinterpret_cast<const char *>(text), length);
    core.has_comment = true;
    if (core.options.on_comment)
        core.options.on_comment(core.comment);
    return 0;
}

// The steps run in order: the size check, the signature at 0 or the search, the header check, the
// flags, the comment, and then the directory start.
int open_archive(ReaderCore &core)
{
    ArchiveStream &archfile = core.archfile;
    const int64_t archsize = archfile.input().size();
    core.geometry.archsize = archsize;
    core.info.file_size = archsize;
    // The file must hold more than a 42-byte header, so 43 bytes or fewer are refused.
    if (archsize <= static_cast<int64_t>(header_size) + 1)
        return core.faults.fail_at(err::not_archive, 0,
                                   "file of %lld bytes too short for an archive header",
                                   static_cast<long long>(archsize));

    archfile.seek(0);
    uint8_t header[header_size];
    // Only the signature is peeked at first; the rewind lets the full header be read from position
    // 0 when there is no stub.
    if (archfile.read(header, 4) != 4)
        return core.faults.fail_at(err::unexpected_eof, 0, "file cut short");
    archfile.seek(0);

    if (std::memcmp(header, archive_signature, 4) != 0) {
        int result = find_start(core);
        if (result < 0)
            return result;
        // The search only proved that the header fits inside the bytes it read, so the file size
        // is checked again here.
        if (archsize < static_cast<int64_t>(core.geometry.exesize) + static_cast<int64_t>(header_size))
            return core.faults.fail_at(err::unexpected_eof, core.geometry.exesize,
                                       "archive header cut short by the end of the file");
        archfile.seek(core.geometry.exesize);
    }
    const uint32_t exesize = core.geometry.exesize;
    core.info.start = exesize;

    if (archfile.read(header, header_size) != header_size)
        return core.faults.fail_at(err::unexpected_eof, exesize,
                                   "archive header cut short by the end of the file");
    const uint32_t dir_offset = get_uint32(header + 4);
    const uint32_t entry_count = get_uint32(header + 8);
    const uint32_t comment_offset = get_uint32(header + 16);
    const uint16_t flags = get_uint16(header + 38);
    const uint16_t check = get_uint16(header + 40);
    // The check is computed with its own field zeroed, as it was when it was written.
    header[40] = header[41] = 0;
    const uint16_t computed = check16(header, header_size);
    if (computed != check)
        return core.faults.fail_at(err::damaged, exesize,
                                   "archive header fails its check (stored %04x, computed %04x)",
                                   check, computed);
    core.info.directory_offset = dir_offset;
    core.info.entry_count = entry_count;
    core.info.comment_offset = comment_offset;
    core.info.flags = flags;

    // An empty archive returns here before its flags or its comment are examined, so an empty
    // multi-volume or enciphered archive still opens.
    if (entry_count == 0)
        return 0;
    if (flags & 1)
        return core.faults.fail_at(err::multivolume, exesize,
                                   "archive header flags multiple volumes (flags %04x)", flags);
    if (flags & 4)
        return core.faults.fail_at(err::enciphered, exesize,
                                   "archive header flags encipherment (flags %04x)", flags);

    if (comment_offset != 0) {
        // With exesize 512 and comment_offset 100, the block starts at 612, so a 600-byte file is
        // refused.
        if (archsize < static_cast<uint32_t>(exesize + comment_offset))
            return core.faults.fail_at(err::unexpected_eof, exesize,
                                       "comment at file position %u lies beyond the end of the "
                                       "file (%lld bytes)",
                                       static_cast<uint32_t>(exesize + comment_offset),
                                       static_cast<long long>(archsize));
        int result = show_oxucomment(core, comment_offset);
        if (result < 0)
            return result;
    }

    core.unit.forget_unit();
    // start empties the buffer, so the first get_dir_entry reads the block at exesize +
    // dir_offset.
    core.directory.start(exesize + dir_offset);
    // Only the start of the directory is tested here; a block running past the end is caught when
    // extract_dir reads it.
    if (archsize < core.directory.dirfpos)
        return core.faults.fail_at(err::unexpected_eof, exesize,
                                   "directory at file position %u lies beyond the end of the file "
                                   "(%lld bytes)",
                                   core.directory.dirfpos, static_cast<long long>(archsize));
    // The stream is left at the directory start.
    archfile.seek(core.directory.dirfpos);
    return 1;
}

}  // namespace oxu
