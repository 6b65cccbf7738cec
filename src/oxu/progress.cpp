// SPDX-License-Identifier: MIT
// The progress line: timing, formatting and wiping.
#include "progress.h"

#include <algorithm>
#include <cstdlib>

namespace oxucli {

namespace {

// "12.3 MiB" and the like: binary units, one decimal from KiB on.
std::string format_bytes(double bytes)
{
    // Divides by 1024 until the value is below 1024 or the unit is TiB: 1536 bytes gives "1.5
    // KiB", 1000 gives "1000 B", and larger counts stay in TiB.
    constexpr const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    return text;
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string format_duration(double seconds)
{
    // Rounds to whole seconds and treats negatives as 0: 65.4 gives "1:05", and 3725 gives
    // "1:02:05".
    const uint64_t whole = seconds < 0 ? 0 : static_cast<uint64_t>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                      static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60));
    return text;
}

}  // namespace

ProgressTiming progress_timing_from_environment()
{
    ProgressTiming timing;
    const char *delay = std::getenv("OXU_PROGRESS_DELAY");
    // Only a non-empty run of at most nine digits is taken, which atol reads without overflow;
    // anything else keeps the 1000 ms default.
    if (delay && *delay && std::string(delay).find_first_not_of("0123456789") == std::string::npos &&
        std::string(delay).size() <= 9)
        timing.first_draw = std::chrono::milliseconds(std::atol(delay));
    return timing;
}

Progress::Progress(std::FILE *stream, bool enabled, uint64_t total, ProgressTiming timing)
    : stream_(stream), enabled_(enabled), total_(total), timing_(std::move(timing)),
      start_(timing_.now()), last_draw_(start_)
{
}

Progress::~Progress()
{
    clear();
}

std::string Progress::format_line(uint64_t done, uint64_t total, double seconds)
{
    // done is capped at total, and an empty total reads 100%: 512 of 1024 gives "50%  512 B of 1.0
    // KiB".
    const unsigned percent =
        total == 0 ? 100 : static_cast<unsigned>(std::min<uint64_t>(done, total) * 100 / total);
    std::string line = std::to_string(percent) + "%  " + format_bytes(static_cast<double>(done)) +
                       " of " + format_bytes(static_cast<double>(total));
    // The rate needs elapsed time and some bytes, or it would divide by zero; time left is 0 once
    // done reaches total.
    if (seconds > 0 && done > 0) {
        const double rate = done / seconds;
        line += "  " + format_bytes(rate) + "/s";
        const double left = done < total ? (total - done) / rate : 0;
        line += "  " + format_duration(left) + " left";
    }
    return line;
}

void Progress::advance(uint64_t bytes)
{
    done_ += bytes;
    maybe_draw();
}

void Progress::reach(uint64_t done)
{
    done_ = std::max(done_, done);
    maybe_draw();
}

void Progress::maybe_draw()
{
    if (!enabled_)
        return;
    const Clock::time_point now = timing_.now();
    // Nothing is drawn before first_draw has passed since the start, nor within redraw_interval of
    // the last draw.
    if (now - start_ < timing_.first_draw ||
        (drawn_once_ && now - last_draw_ < timing_.redraw_interval))
        return;
    drawn_once_ = true;
    last_draw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = format_line(done_, total_, seconds);
    const size_t width = line.size();
    // Blanks over whatever a longer earlier line left on the screen.
    if (width < shown_width_)
        line.append(shown_width_ - width, ' ');
    // The leading carriage return puts the line over the previous one; shown_width_ keeps the
    // text's own width, without the padding.
    line.insert(line.begin(), '\r');
    std::fputs(line.c_str(), stream_);
    std::fflush(stream_);
    shown_width_ = width;
}

void Progress::clear()
{
    if (shown_width_ == 0)
        return;
    // A carriage return, shown_width_ blanks and a second carriage return wipe the line and leave
    // the cursor at column 0 for the next message.
    std::string blank(shown_width_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    std::fputs(blank.c_str(), stream_);
    std::fflush(stream_);
    shown_width_ = 0;
}

}  // namespace oxucli
