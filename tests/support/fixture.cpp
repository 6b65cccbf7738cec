// SPDX-License-Identifier: MIT
// Assembly of the command-line tests' archives (see fixture.h).
#include "support/fixture.h"

#include "oxuw/crc32.h"
#include "oxuw/structures.h"

namespace testsupport {

std::vector<uint8_t> sample_bytes(size_t length, uint32_t seed)
{
    std::vector<uint8_t> out(length);
    // Multiplies the seed before the linear congruential steps, and each byte takes bits 16..23 of
    // the state. The same seed gives the same bytes, and a shorter length is a prefix of a longer
    // one.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

FixtureMember file_member(const std::string &name, size_t size, uint32_t seed)
{
    FixtureMember m;
    m.name = name;
    m.data = sample_bytes(size, seed);
    return m;
}

FixtureMember dir_member(const std::string &name)
{
    FixtureMember m;
    m.name = name;
    // Bit 1 of attrib marks a directory; its data stays empty.
    m.attrib = 1;
    return m;
}

Workspace::Workspace(const FixtureArchive &archive)
{
    write_file(dir / "test.oxu", build_fixture(archive).bytes);
}

RunResult Workspace::run(std::vector<std::string> args) const
{
    // The archive's name comes after the caller's arguments, and the run happens inside the
    // workspace folder.
    args.push_back("test.oxu");
    return run_program(unoxu_path(), args, dir.path());
}

BuiltArchive build_fixture(const FixtureArchive &spec)
{
    BuiltArchive built;
    std::vector<uint8_t> &file = built.bytes;
    file = spec.stub;
    built.archive_start = file.size();
    // The header's space is reserved here and written at the end, once every offset it holds is
    // known.
    file.resize(file.size() + oxuw::archive_header_size);  // header written last

    // Offsets in the header and directory are relative to the archive start, not the file start.
    auto rel = [&]() { return static_cast<uint32_t>(file.size() - built.archive_start); };

    oxuw::ArchiveHeaderFields header;
    header.flags = spec.flags;
    if (!spec.comment.empty()) {
        header.comment_offset = rel();
        auto block = oxuw::make_comment_block(spec.comment);
        file.insert(file.end(), block.begin(), block.end());
    }

    // One unit holding every file member behind its member header.
    std::vector<uint8_t> stream;
    std::vector<uint32_t> offsets;
    for (const auto &m : spec.members) {
        // A directory records the current stream offset but adds no bytes, so it shares that
        // offset with the next file member.
        offsets.push_back(static_cast<uint32_t>(stream.size()));
        if (m.attrib & 1)
            continue;
        auto mh = oxuw::make_member_header(0, static_cast<uint32_t>(m.data.size()), m.attrib);
        stream.insert(stream.end(), mh.begin(), mh.end());
        stream.insert(stream.end(), m.data.begin(), m.data.end());
    }
    const uint32_t unitpos = rel();
    file.insert(file.end(), oxuw::unit_lead_size, 0);
    size_t done = 0;
    // A do-while, so an empty stream still gets one stored block, of length 0 and marked last.
    // E.g. 70000 bytes in blocks of 65536 give 65536, then a last block of 4464.
    do {
        uint32_t len = static_cast<uint32_t>(std::min<size_t>(spec.block_size, stream.size() - done));
        bool last = done + len == stream.size();
        auto block = oxuw::make_stored_block(stream.data() + done, len, last);
        file.insert(file.end(), block.begin(), block.end());
        done += len;
    } while (done < stream.size());

    // The directory.
    header.dir_offset = rel();
    built.dir_start = file.size();
    size_t index = 0, block_no = 0;
    // The index == 0 test forces one directory block when there are no members, and the break
    // below ends after it.
    while (index < spec.members.size() || index == 0) {
        // The last method repeats: methods {0,2} give blocks 0, 1, 2 methods 0, 2, 2.
        int method = spec.dir_methods[std::min(block_no, spec.dir_methods.size() - 1)];
        std::vector<uint8_t> records;
        std::vector<size_t> record_starts;
        size_t end = std::min(spec.members.size(), index + spec.entries_per_dir_block);
        for (; index < end; ++index) {
            const auto &m = spec.members[index];
            oxuw::EntryFields f;
            f.version = m.version;
            f.unitpos = unitpos;
            f.attrib = m.attrib;
            f.offset = offsets[index];
            f.size = (m.attrib & 1) ? 0 : static_cast<uint32_t>(m.data.size());
            f.crc = (m.attrib & 1) ? 0 : oxuw::crc32(m.data.data(), m.data.size());
            if (m.wrong_crc)
                f.crc ^= 0x01000000u;
            f.time = m.time;
            f.date = m.date;
            record_starts.push_back(records.size());
            auto rec = oxuw::make_entry_record(f, m.name, m.comment, m.extra);
            records.insert(records.end(), rec.begin(), rec.end());
        }
        // The last flag is set on the block that takes the final member.
        auto block = oxuw::make_dir_block(records, method, index >= spec.members.size());
        if (method == 0) {
            // Stored records start 6 bytes into the body, behind the signature.
            for (size_t s : record_starts)
                built.entry_offsets.push_back(file.size() + 6 + 6 + s);
        }
        file.insert(file.end(), block.begin(), block.end());
        ++block_no;
        if (spec.members.empty())
            break;
    }

    // The override lets the header's entry count differ from the members written.
    header.entry_count = spec.entry_count_override ? spec.entry_count
                                                   : static_cast<uint32_t>(spec.members.size());
    auto hb = oxuw::make_archive_header(header);
    // Fills the space reserved at archive_start.
    std::copy(hb.begin(), hb.end(), file.begin() + static_cast<long>(built.archive_start));
    return built;
}

}  // namespace testsupport
