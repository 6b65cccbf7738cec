// SPDX-License-Identifier: MIT
// The progress line (see progress.h): timing, text and wiping.
#include "progress.h"

#include <algorithm>
#include <iterator>

namespace mkoxu {
namespace {

// "12.3 MiB" and the like: binary units, one decimal from KiB on.
std::string format_bytes(double bytes)
{
    // Example: 1536 becomes "1.5 KiB" and 1000 stays "1000 B"; values past the last unit stay in
    // TiB.
    constexpr const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string format_duration(double seconds)
{
    // Rounds to the nearest second and treats a negative time as 0; example: 3725.4 s gives 3725,
    // printed "1:02:05".
    const uint64_t whole = seconds < 0 ? 0 : static_cast<uint64_t>(seconds + 0.5);
    char text[40];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60));
    return text;
}

}  // namespace

// start_ is read from the given clock, which must already be set, so the clock member is
// initialised first.
Progress::Progress(std::FILE *stream, bool enabled, uint64_t total, Clock clock)
    : stream_(stream), enabled_(enabled), total_(total), clock_(std::move(clock)), start_(clock_())
{
}

Progress::~Progress()
{
    clear();
}

std::string Progress::format_line(uint64_t done, uint64_t total, double seconds)
{
    // A total of 0 shows 100%, and done is capped at total so the figure never passes 100;
    // example: 50 of 200 gives 25.
    const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(std::min(done, total) * 100 / total);
    std::string line = std::to_string(percent) + "%  " + format_bytes(static_cast<double>(done)) + " of " +
                       format_bytes(static_cast<double>(total)) + " read";
    // Rate and time left need both elapsed time and bytes; example: 100 MiB of 400 MiB after 10 s
    // gives 10 MiB/s and "0:30 left".
    if (seconds > 0 && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        line += "  " + format_bytes(rate) + "/s";
        const double left = done < total ? static_cast<double>(total - done) / rate : 0;
        line += "  " + format_duration(left) + " left";
    }
    return line;
}

void Progress::advance(uint64_t bytes)
{
    // When disabled nothing is counted or drawn, so clear has nothing to wipe.
    if (!enabled_)
        return;
    // The same mutex guards advance, clear and message, so counting and the output of the line do
    // not interleave.
    const std::lock_guard<std::mutex> hold(lock_);
    done_ += bytes;
    const TimePoint now = clock_();
    // Nothing is drawn before first_draw has passed since start, and afterwards at most once per
    // redraw_interval; bytes are still counted.
    if (now - start_ < first_draw || (drawn_once_ && now - last_draw_ < redraw_interval))
        return;
    drawn_once_ = true;
    last_draw_ = now;
    std::string line = format_line(done_, total_, std::chrono::duration<double>(now - start_).count());
    const size_t width = line.size();
    // Example: after a 40-character line, a 35-character one gets 5 blanks so no old characters
    // remain.
    if (width < shown_width_)  // blanks over the rest of a longer line
        line.append(shown_width_ - width, ' ');
    // The carriage return moves to the start of the line without a new line, so each draw
    // overwrites the last.
    line.insert(line.begin(), '\r');
    std::fputs(line.c_str(), stream_);
    std::fflush(stream_);
    // The width without padding is kept, since that is what the next draw or clear must cover.
    shown_width_ = width;
}

void Progress::clear()
{
    const std::lock_guard<std::mutex> hold(lock_);
    clear_locked();
}

// The line is wiped before print runs and under the same lock, so the message starts on a clean
// line and the next advance draws the line again below it.
void Progress::message(const std::function<void()> &print)
{
    const std::lock_guard<std::mutex> hold(lock_);
    clear_locked();
    print();
}

void Progress::clear_locked()
{
    if (shown_width_ == 0)
        return;
    // A carriage return, shown_width_ blanks and a second carriage return: the old text is
    // overwritten and the cursor left at the line's start.
    std::string blank(shown_width_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    std::fputs(blank.c_str(), stream_);
    std::fflush(stream_);
    shown_width_ = 0;
}

}  // namespace mkoxu
