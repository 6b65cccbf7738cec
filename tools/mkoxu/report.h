// SPDX-License-Identifier: MIT
// What mkoxu tells the user about files it could not store as they are: a
// warning on standard error per file, and a count that decides the exit
// status.  Used from the writer's threads too (file sources report there).
// On a terminal the control characters of the paths are shown escaped, as
// the other programs show stored names.
#pragma once

#include <atomic>
#include <string>

#include "frontend/terminal.h"
#include "progress.h"

namespace mkoxu {

class Report {
public:
    explicit Report(const frontend::Display &display = {}) : display_(display) {}

    // "mkoxu: PATH: WHY; passed over"
    void passed_over(const std::string &path, const std::string &why);
    // "mkoxu: PATH: WHY", for a file stored with damage it could not avoid.
    void damaged(const std::string &path, const std::string &why);
    bool anything_amiss() const { return count_.load() != 0; }

    // The progress line the messages wipe and the bytes read feed (none
    // when null).  Set while no writer thread runs.
    void set_progress(Progress *progress) { progress_ = progress; }
    void read_bytes(uint64_t bytes)
    {
        if (progress_ != nullptr)
            progress_->advance(bytes);
    }

private:
    std::string shown(const std::string &path) const { return display_.on_stderr(path, frontend::TextKind::name); }

    void print(const std::string &line);

    const frontend::Display display_;
    Progress *progress_ = nullptr;
    std::atomic<unsigned> count_{0};
};

// The text of an errno value (thread-safe).
std::string error_text(int err);

}  // namespace mkoxu
