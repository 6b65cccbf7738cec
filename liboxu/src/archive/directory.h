// SPDX-License-Identifier: MIT
// Directory stream: directory blocks (stored or LZ) and entry records.
#pragma once

#include <cstdint>
#include <string>

#include "decode/bitreader.h"
#include "decode/lz.h"
#include "decode/mmfilter.h"
#include "io/input.h"
#include "oxu/reader.h"

namespace oxu {

constexpr uint32_t dirbuf_size = 8192;

// The directory cursor.  It reads through the reader object's one archive
// stream and bit reader (and an LZ directory block appends to its region
// list), between the blocks of the unit in progress.
struct DirectoryCursor {
    DirectoryCursor(ArchiveStream &stream, BitReader &bit_reader, RegionList &region_list)
        : archfile(stream), bits(bit_reader), regions(region_list) {}
    DirectoryCursor(const DirectoryCursor &) = delete;
    DirectoryCursor &operator=(const DirectoryCursor &) = delete;

    ArchiveStream &archfile;
    BitReader &bits;
    RegionList &regions;

    uint8_t dirbuf[dirbuf_size] = {};  // decoded bytes of the current directory block
    uint8_t *dirbufsrc = dirbuf;       // next entry record in dirbuf
    uint8_t *dirbufend = dirbuf;       // end of the decoded bytes; empty when src >= end
    uint32_t dirfpos = 0;              // file position of the next directory block
    uint32_t blockfpos = 0;            // file position of the block dirbuf holds (or failed)
    uint32_t dirblocklen = 0;          // decoded bytes the header of that block announced
    LzDecoder lz;                      // decoder of LZ directory blocks (keeps its tables)

    // Starts the stream at the directory's first block.
    void start(uint32_t first_block);

    // Failures record their reason in bits.faults.

    // Hands out the next validated entry: every field raw, its name (every
    // backslash turned into "/") and comment, each ending at its first NUL
    // byte.  err::too_new comes with the entry's fields filled in.
    int get_dir_entry(Entry &entry);

    // Reads the directory block at dirfpos into dirbuf.
    int extract_dir();
};

// Replaces every backslash with "/".
void convert_path(std::string &name);

}  // namespace oxu
