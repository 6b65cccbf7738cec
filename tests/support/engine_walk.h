// SPDX-License-Identifier: MIT
// The library's own walk over an archive, for the tests that look at the
// parallel engine from inside: the directory read entry by entry, an
// engine started at the first entry as the reader starts one at its first
// extraction, and each member handed to the caller in directory order, or
// with `reverse` after the whole directory, last to first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/engine_start.h"
#include "archive/reader_core.h"

namespace testsupport {

// Walks the members of the archive `core` has opened, calling
// `extract(entry)` for each; returns the engine (null when none started),
// so that the caller can read its counters.
template <typename Extract>
std::unique_ptr<oxu::ParallelEngine> walk_members(oxu::ReaderCore &core,
                                                  std::shared_ptr<const oxu::Input> input,
                                                  unsigned threads, const oxu::EngineTuning &tuning,
                                                  bool reverse, Extract &&extract)
{
    std::unique_ptr<oxu::ParallelEngine> engine;
    std::vector<oxu::Entry> entries;
    for (uint32_t i = 0; i < core.info.entry_count; ++i) {
        oxu::Entry entry;
        if (core.directory.get_dir_entry(entry) < 0)
            break;
        if (i == 0)
            engine = oxu::start_engine(core, input, threads, tuning);
        if (entry.is_directory())
            continue;
        if (reverse)
            entries.push_back(entry);
        else
            extract(entry);
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        extract(*it);
    return engine;
}

}  // namespace testsupport
