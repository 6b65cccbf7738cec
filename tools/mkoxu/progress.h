// SPDX-License-Identifier: MIT
// mkoxu's progress line for long runs: bytes of the files read so far of
// their total, the rate and the time left, on standard error when it is a
// terminal.  It appears only once a run has taken a second, is redrawn in
// place a few times a second, and is wiped before any message and at the
// end.  The writer's threads count the bytes they read, so every call
// takes a lock.  The clock is a parameter, so that a test can drive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace mkoxu {

class Progress {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // Draws on `stream` when `enabled`; the run started at clock().
    Progress(std::FILE *stream, bool enabled, uint64_t total, Clock clock = std::chrono::steady_clock::now);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Counts `bytes` more read; draws when due.
    void advance(uint64_t bytes);
    // Wipes the line, if one is shown (it comes back at the next redraw).
    void clear();
    // Wipes the line and calls `print`, with no redraw in between.
    void message(const std::function<void()> &print);

    // The text of the line for `done` of `total` bytes after `seconds`.
    static std::string format_line(uint64_t done, uint64_t total, double seconds);

    static constexpr std::chrono::milliseconds first_draw{1000};
    static constexpr std::chrono::milliseconds redraw_interval{250};

private:
    void clear_locked();

    std::FILE *const stream_;
    const bool enabled_;
    const uint64_t total_;
    const Clock clock_;
    std::mutex lock_;        // guards everything below and the stream's line
    uint64_t done_ = 0;
    TimePoint start_;
    TimePoint last_draw_{};
    bool drawn_once_ = false;
    size_t shown_width_ = 0;  // columns of the line on screen; 0 when none
};

}  // namespace mkoxu
