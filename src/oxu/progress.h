// SPDX-License-Identifier: MIT
// The progress line of long runs: bytes done of the total, the rate and the
// time left, on standard error when it is a terminal.  It appears only once
// a run has taken about a second, is redrawn in place with a carriage
// return a few times a second, and is wiped before any other message and at
// the end, so that it never stays on the screen or mixes with other lines.
// Where standard error is not a terminal nothing is ever drawn.
//
// The delay before the first draw and the clock are the caller's (the
// environment variable OXU_PROGRESS_DELAY sets the delay in milliseconds;
// tests drive the clock themselves).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace oxucli {

struct ProgressTiming {
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds first_draw{1000};      // from the start to the first draw
    std::chrono::milliseconds redraw_interval{200};  // between two draws
    std::function<Clock::time_point()> now = &Clock::now;
};

// The default timing, with the first draw after OXU_PROGRESS_DELAY
// milliseconds when that variable holds a number.
ProgressTiming progress_timing_from_environment();

class Progress {
public:
    using Clock = ProgressTiming::Clock;

    // Draws on `stream` when `enabled` (the caller decides: a terminal and
    // no -q).  The clock starts now.
    Progress(std::FILE *stream, bool enabled, uint64_t total, ProgressTiming timing = {});
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Counts `bytes` more done; draws when due.
    void advance(uint64_t bytes);
    // Counts at least `done` bytes done (a member that failed half-way still
    // counts whole, so the line keeps pace with the work).
    void reach(uint64_t done);
    // Wipes the line, if one is shown; it comes back at the next redraw.
    void clear();

    // The text of the line for `done` of `total` bytes after `seconds`.
    static std::string format_line(uint64_t done, uint64_t total, double seconds);

private:
    void maybe_draw();

    std::FILE *stream_;
    bool enabled_;
    uint64_t total_;
    ProgressTiming timing_;
    uint64_t done_ = 0;
    Clock::time_point start_;
    Clock::time_point last_draw_;
    bool drawn_once_ = false;
    size_t shown_width_ = 0;  // columns of the line on screen; 0 when none is shown
};

}  // namespace oxucli
