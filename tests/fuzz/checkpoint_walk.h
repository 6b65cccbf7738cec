// SPDX-License-Identifier: MIT
// A library walk out of directory order, for comparing restarts that resume
// from checkpoints with restarts that decode their unit from its start.
//
// One reader core reads the directory and, after every third member entry,
// extracts the members read since in reverse order (restarts that go back,
// with directory blocks read between them); at the end it extracts every
// member once more, last first.  Each extraction adds its result, the CRC
// register, the bytes written, a checksum of them and the run-out flag.
// With checkpoints on and off the two lists must be equal: a checkpoint
// that resumed from a wrong state shows as a difference.  The work is that
// of two extractions of every member, each bounded by its unit's chain of
// blocks, as in directory order.  Used by the fuzz target and by the test
// that replays its corpus.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/header.h"
#include "archive/reader_core.h"

namespace oxufuzz {

inline std::vector<uint64_t> checkpoint_walk(const uint8_t *data, size_t size, bool checkpoints)
{
    std::vector<uint64_t> items;
    oxu::ReaderCore core(oxu::Input::from_memory(data, size), oxu::ReaderOptions{});
    core.unit.use_checkpoints = checkpoints;
    const int opened = oxu::open_archive(core);
    items.push_back(static_cast<uint64_t>(static_cast<int64_t>(opened)));
    if (opened <= 0)
        return items;
    uint32_t checksum = 0;
    oxu::FunctionSink keep_sum([&checksum](const uint8_t *bytes, size_t n) {
        for (size_t i = 0; i < n; ++i)
            checksum = checksum * 31 + bytes[i];
        return true;
    });
    auto extract = [&](const oxu::Entry &entry) {
        checksum = 0;
        bool ran_out = false;
        const int result = core.unit.decomp(keep_sum, entry.unitpos, entry.offset, entry.size,
                                            entry.attrib, &ran_out);
        items.insert(items.end(), {static_cast<uint64_t>(static_cast<int64_t>(result)),
                                   core.unit.output.crc, core.unit.output.written, checksum,
                                   ran_out ? 1u : 0u});
    };
    std::vector<oxu::Entry> members, pending;
    for (uint32_t i = 0; i < core.info.entry_count; ++i) {
        oxu::Entry entry;
        const int listed = core.directory.get_dir_entry(entry);
        if (listed < 0) {
            items.push_back(static_cast<uint64_t>(static_cast<int64_t>(listed)));
            break;
        }
        if (entry.is_directory() || entry.size == 0)
            continue;
        members.push_back(entry);
        pending.push_back(entry);
        if (pending.size() == 3) {
            for (auto it = pending.rbegin(); it != pending.rend(); ++it)
                extract(*it);
            pending.clear();
        }
    }
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        extract(*it);
    return items;
}

}  // namespace oxufuzz
