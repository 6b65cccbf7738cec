// SPDX-License-Identifier: MIT
// Small archives for the command-line tests, assembled from the writer's
// byte-level structures so that each test states exactly what it puts in:
// members in one unit of stored blocks, a directory of stored or LZ blocks,
// an optional comment, stub and flags, and the file offsets of every part
// so that a test can damage one precisely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace testsupport {

struct FixtureMember {
    std::string name;              // stored name (backslashes as separators)
    std::vector<uint8_t> data;     // contents; ignored for directories
    uint8_t attrib = 0;            // 1: directory
    uint16_t version = 0x010A;
    uint16_t time = 0;
    uint16_t date = (18 << 9) | (3 << 5) | 7;  // 7 March 1998
    std::string comment;
    std::vector<uint8_t> extra;
    bool wrong_crc = false;        // store a CRC that does not match
};

struct FixtureArchive {
    std::vector<uint8_t> stub;         // bytes in front of the archive
    std::vector<uint8_t> comment;      // archive comment; empty: none
    uint16_t flags = 0;
    std::vector<FixtureMember> members;
    std::vector<int> dir_methods = {0};  // method of directory block i (last repeats)
    size_t entries_per_dir_block = 1000;
    uint32_t block_size = 65536;        // stored blocks of member data
    bool entry_count_override = false;
    uint32_t entry_count = 0;
};

struct BuiltArchive {
    std::vector<uint8_t> bytes;
    size_t archive_start = 0;            // file offset of the header
    size_t dir_start = 0;                // file offset of the first directory block
    std::vector<size_t> entry_offsets;   // file offsets of records in stored directory blocks
};

BuiltArchive build_fixture(const FixtureArchive &spec);

// A file member of `size` bytes of sample content, and a directory member.
FixtureMember file_member(const std::string &name, size_t size, uint32_t seed = 1);
FixtureMember dir_member(const std::string &name);

// A scratch folder holding test.oxu, built from a fixture; runs the program
// there with the given arguments followed by the archive's name.
struct Workspace {
    TempDir dir;

    explicit Workspace(const FixtureArchive &archive);
    RunResult run(std::vector<std::string> args) const;
    std::string operator/(const std::string &name) const { return dir / name; }
};

// Content of a given length that is not trivially compressible.
std::vector<uint8_t> sample_bytes(size_t length, uint32_t seed = 1);

}  // namespace testsupport
