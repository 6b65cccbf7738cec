// SPDX-License-Identifier: MIT
// Everything one reader object holds, in one place.
//
// A ReaderCore is one open archive: the input it reads, its one archive
// stream and bit reader, the region list, the directory cursor and the
// decoder of the unit in progress, and what the header said.  The parts
// refer to each other, so the core is neither copied nor moved; a new
// reader over the same input is a new core.  The directory cursor and the
// unit decoder share the stream, the bit reader and the region list on
// purpose: a directory block read between two blocks of a unit is fed from
// the same 256-byte window at the end of the file, and region entries that
// an LZ directory block appends take part in the next history move of the
// unit, exactly as the format's single-stream reader behaves.
#pragma once

#include <memory>
#include <string>

#include "archive/directory.h"
#include "common/fault.h"
#include "decode/bitreader.h"
#include "decode/framing.h"
#include "decode/mmfilter.h"
#include "io/input.h"
#include "oxu/reader.h"

namespace oxu {

struct ReaderCore {
    ReaderCore(std::shared_ptr<const Input> input, const ReaderOptions &reader_options)
        : options(reader_options), archfile(std::move(input)) {}
    ReaderCore(const ReaderCore &) = delete;
    ReaderCore &operator=(const ReaderCore &) = delete;

    ReaderOptions options;
    ArchiveStream archfile;     // all reading goes through it
    ArchiveGeometry geometry;   // file size and archive start
    FaultRecorder faults;       // the reason of the last failure, recorded where it was found
    BitReader bits{archfile, faults};
    RegionList regions;
    DirectoryCursor directory{archfile, bits, regions};
    UnitDecoder unit{archfile, bits, regions, geometry};

    ArchiveInfo info;           // the header's fields
    bool has_comment = false;
    std::string comment;        // the comment's checked bytes
    std::string detail;         // the last failure's description (from faults), or empty
    uint64_t detail_position = FaultRecorder::no_position;  // file position it names
    uint32_t entries_read = 0;  // entries handed out so far
    int directory_failure = 0;  // the failure that ended the directory, or 0
};

}  // namespace oxu
