// SPDX-License-Identifier: MIT
// The directory scout that plans the engine's units (see engine_start.h).
#include "archive/engine_start.h"

#include <exception>
#include <new>

#include "archive/header.h"

namespace oxu {

namespace {

// Hands the engine one member per call, read from the scout's own directory cursor; it owns the
// scout core, so the scout lives exactly as long as the planner.
class DirectoryPlanner : public UnitPlanner {
public:
    explicit DirectoryPlanner(std::unique_ptr<ReaderCore> scout) : scout_(std::move(scout)) {}

    bool next_unit(PlannedMember &member) override
    {
        // The loop stops after entry_count records or at the first failing record, and ended_
        // keeps every later call returning false without reading any further.
        while (!ended_ && entries_read_ < scout_->info.entry_count) {
            Entry entry;
            // A damaged or too-new record ends the plan; its reason stays in the scout's faults
            // and never reaches the reader core.
            if (scout_->directory.get_dir_entry(entry) < 0)
                break;
            ++entries_read_;
            // Directories and empty files hold no member data, so they are skipped and never
            // handed out as units.
            if (entry.is_directory() || entry.size == 0)
                continue;
            // Unit positions are stored relative to the archive start, so the stub size is added:
            // with exesize 512 and unitpos 1000 the first header lies at 1512 plus
            // unit_header_skip.
            member.first_header = scout_->geometry.exesize + entry.unitpos + unit_header_skip;
            member.offset = entry.offset;
            member.size = entry.size;
            return true;
        }
        ended_ = true;
        return false;
    }

private:
    std::unique_ptr<ReaderCore> scout_;
    uint32_t entries_read_ = 0;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ParallelEngine> start_engine(ReaderCore &core, std::shared_ptr<const Input> input,
                                             unsigned threads, EngineTuning tuning)
{
    if (threads <= 1)
        return nullptr;
    // Any exception thrown while building the scout or the engine (no memory, no thread) yields no
    // engine, so the core decodes on its own.
    try {
        ReaderOptions options = core.options;
        // The scout's open_archive reads the comment again through show_oxucomment, which would
        // call on_comment a second time.
        options.on_comment = nullptr;  // the comment was shown once already
        auto scout = std::make_unique<ReaderCore>(input, options);
        // A result of 0 (an archive without entries) gives no engine, just like a failure.
        if (open_archive(*scout) <= 0)
            return nullptr;
        return std::make_unique<ParallelEngine>(
            core.unit, std::move(input), core.geometry,
            std::make_unique<DirectoryPlanner>(std::move(scout)), threads, std::move(tuning));
    } catch (const std::exception &) {
        return nullptr;
    }
}

}  // namespace oxu
