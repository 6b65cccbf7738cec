// SPDX-License-Identifier: MIT
// Shared by the oxu command tests: archives from the writer library in a
// scratch folder, and runs of the oxu program on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oxuw/archive_writer.h"
#include "support/run_program.h"

namespace oxutest {

inline std::string oxu_path()
{
    return OXU_BIN;
}

inline std::string source_path(const std::string &relative)
{
    return std::string(UNOXU_SOURCE_DIR) + "/" + relative;
}

inline std::vector<uint8_t> text_bytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string as_string(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Bytes that look like x86 code: many 0xE8 opcodes followed by operands,
// so that call translation changes them.
inline std::vector<uint8_t> code_bytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = (state >> 24) % 5 == 0 ? 0xE8 : static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

inline oxuw::MemberSpec file_spec(const std::string &name, std::vector<uint8_t> data)
{
    oxuw::MemberSpec spec;
    spec.name = name;
    spec.data = std::move(data);
    return spec;
}

inline oxuw::MemberSpec directory_spec(const std::string &name)
{
    oxuw::MemberSpec spec;
    spec.name = name;
    spec.directory = true;
    return spec;
}

// DOS date and time fields.
inline uint16_t dos_date(int year, int month, int day)
{
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

inline uint16_t dos_time(int hour, int minute, int second)
{
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// An archive written into a scratch folder as "a.oxu".
struct Workspace {
    testsupport::TempDir dir;
    std::vector<oxuw::MemberSpec> members;
    oxuw::ArchiveResult archive;

    Workspace(std::vector<oxuw::MemberSpec> specs, const oxuw::WritePlan &plan)
        : members(std::move(specs)), archive(oxuw::write_archive(members, plan))
    {
        testsupport::write_file(dir / "a.oxu", archive.bytes);
    }
    std::string operator/(const std::string &name) const { return dir / name; }

    // Runs oxu in the scratch folder.
    testsupport::RunResult run(const std::vector<std::string> &args) const
    {
        return testsupport::run_program(oxu_path(), args, dir.path());
    }
    // Rewrites the archive with one byte changed.
    void damage(uint64_t position)
    {
        archive.bytes.at(position) ^= 0x55;
        testsupport::write_file(dir / "a.oxu", archive.bytes);
    }
};

}  // namespace oxutest
