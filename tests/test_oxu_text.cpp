// SPDX-License-Identifier: MIT
// The parts of oxu that need no archive: the command line, the JSON string
// form of stored names, entry dates and times, pattern selection and the
// progress line's text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "archive_access.h"
#include "console.h"
#include "dos_time.h"
#include "json_line.h"
#include "options.h"
#include "patterns.h"
#include "progress.h"

using namespace oxucli;

TEST(OxuJson, StringsAreEscapedLosslessly)
{
    struct Case {
        std::string bytes;
        std::string json;
    };
    // The explicit length 10 in the third case keeps the embedded NUL, where a plain string
    // literal would end.
    const std::vector<Case> cases = {
        {"docs/a.txt", "\"docs/a.txt\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {std::string("\x1b[2J\r\n\t\x7f\0x", 10), "\"\\u001b[2J\\r\\n\\t\\u007f\\u0000x\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Bytes outside well-formed UTF-8, one escape per byte: a lone
        // continuation byte, a Latin-1 byte, an overlong '/', an encoded
        // surrogate, a code point above U+10FFFF, a sequence cut short.
        {"\x80", "\"\\udc80\""},
        {"caf\xe9", "\"caf\\udce9\""},
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
        {"\xe2\x82", "\"\\udce2\\udc82\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(json_string(c.bytes), c.json) << c.json;

    JsonLine line;
    // Each setter returns the line, so calls chain and fields appear in call order. json inserts
    // its text unquoted.
    line.string("name", "a").number("size", 4294967295u).boolean("ok", false).json("list", "[1]");
    EXPECT_EQ(line.finish(), "{\"name\":\"a\",\"size\":4294967295,\"ok\":false,\"list\":[1]}\n");
}

// Packed as dos_date and dos_time do it: years since 1980 from bit 9, month from bit 5, day low;
// hour from bit 11, minute from bit 5, then halved seconds, so 29 shows as 58.
TEST(OxuDates, FieldsIsoFormAndValidity)
{
    // 7 March 1998, 09:05:58 (seconds are stored halved).
    const uint16_t date = (18 << 9) | (3 << 5) | 7;
    const uint16_t time = (9 << 11) | (5 << 5) | 29;
    const DosDateTime when = split_dos_date_time(date, time);
    EXPECT_EQ(iso_date_time(when), "1998-03-07 09:05:58");
    EXPECT_EQ(iso_date_time_t(when), "1998-03-07T09:05:58");
    EXPECT_TRUE(is_valid(when));

    // Stored fields are shown as they are, also when they name no real time.
    EXPECT_EQ(iso_date_time(split_dos_date_time(0, 0)), "1980-00-00 00:00:00");
    // With all bits set the year is 127 + 1980 = 2107, the month 15, the hour 31, the minute 63
    // and the second 31 × 2 = 62. Splitting checks no ranges; is_valid does.
    EXPECT_EQ(iso_date_time(split_dos_date_time(0xFFFF, 0xFFFF)), "2107-15-31 31:63:62");

    struct Case {
        int year, month, day, hour, minute, second;
        bool valid;
    };
    // 2000 is a leap year (divisible by 400) and 2100 is not (by 100 only). April has 30 days, and
    // each other false case puts one field just outside its range.
    const std::vector<Case> cases = {
        {2000, 2, 29, 23, 59, 58, true},  {2100, 2, 29, 0, 0, 0, false},
        {2024, 4, 31, 0, 0, 0, false},    {2024, 12, 31, 0, 0, 0, true},
        {2024, 13, 1, 0, 0, 0, false},    {2024, 1, 0, 0, 0, 0, false},
        {2024, 1, 1, 24, 0, 0, false},    {2024, 1, 1, 0, 60, 0, false},
        {2024, 1, 1, 0, 0, 60, false},
    };
    for (const Case &c : cases) {
        DosDateTime d;
        d.year = c.year, d.month = c.month, d.day = c.day;
        d.hour = c.hour, d.minute = c.minute, d.second = c.second;
        EXPECT_EQ(is_valid(d), c.valid) << iso_date_time(d);
    }
}

// TZ is process-wide, so it is saved and put back or removed at the end. tzset after each change
// makes the C library reread it.
TEST(OxuDates, LocalTimeFollowsTheZone)
{
    const char *saved = std::getenv("TZ");
    // Copied, because a later setenv may overwrite the string getenv returned.
    const std::string saved_tz = saved ? saved : "";
    // One hour east of UTC, two in summer (last Sunday of March to last of October).
    setenv("TZ", "XET-1XEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    std::time_t point = 0;
    // 44 << 9 is 2024, 1 << 5 is January, day 15, and 12 << 11 is noon. One hour east of UTC,
    // local noon is 11:00 UTC, hence the 3600.
    ASSERT_TRUE(local_time_point(split_dos_date_time((44 << 9) | (1 << 5) | 15, 12 << 11), point));
    EXPECT_EQ(point, 1705320000 - 3600);  // 2024-01-15 12:00 UTC less one hour
    // Mid-July lies in summer time, so two hours come off.
    ASSERT_TRUE(local_time_point(split_dos_date_time((44 << 9) | (7 << 5) | 15, 12 << 11), point));
    EXPECT_EQ(point, 1721044800 - 7200);  // 2024-07-15 12:00 UTC less two hours
    // Month and day 0 name no real day, so no time point is given.
    EXPECT_FALSE(local_time_point(split_dos_date_time(0, 0), point));
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// An empty set selects every name. Otherwise a name is selected when any pattern matches it, and
// unmatched lists the patterns that matched no name given to select.
TEST(OxuPatterns, SelectAndReportUnmatched)
{
    PatternSet all({});
    EXPECT_TRUE(all.select("anything"));
    EXPECT_TRUE(all.unmatched().empty());

    PatternSet some({"docs/*", "*.c", "missing", "hello.c"});
    EXPECT_TRUE(some.select("docs/sub/deep.txt"));  // '*' also crosses '/'
    EXPECT_TRUE(some.select("hello.c"));
    EXPECT_FALSE(some.select("data/noise.bin"));
    // Matching is case-sensitive.
    EXPECT_FALSE(some.select("Docs/a"));
    EXPECT_EQ(some.unmatched(), std::vector<std::string>{"missing"});
}

namespace {

struct Parsed {
    ParseOutcome outcome;
    Options options;
    std::string error;
};

// args is taken by value, so the strings that argv points into outlive the call. The program name
// goes first because parse_command_line reads argc and argv as main gets them.
Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "oxu");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    Parsed parsed;
    parsed.outcome = parse_command_line(static_cast<int>(args.size()), argv.data(), parsed.options,
                                        parsed.error);
    return parsed;
}

}  // namespace

TEST(OxuOptions, CommandLines)
{
    // Options may follow the archive name, and -C takes its folder attached. "--" ends option
    // parsing, so "-odd" is a pattern.
    Parsed p = parse({"extract", "-q", "a.oxu", "-Cout/x", "--no-times", "docs/*", "--", "-odd"});
    ASSERT_EQ(p.outcome, ParseOutcome::run);
    EXPECT_EQ(p.options.command, Command::extract);
    EXPECT_TRUE(p.options.quiet);
    EXPECT_TRUE(p.options.no_times);
    EXPECT_EQ(p.options.directory, "out/x");
    EXPECT_EQ(p.options.archive, "a.oxu");
    EXPECT_EQ(p.options.names, (std::vector<std::string>{"docs/*", "-odd"}));

    p = parse({"extract", "-C", "dir", "a"});
    EXPECT_EQ(p.options.directory, "dir");
    p = parse({"extract", "--directory=d2", "a"});
    EXPECT_EQ(p.options.directory, "d2");
    p = parse({"list", "-vq", "--json", "a"});
    ASSERT_EQ(p.outcome, ParseOutcome::run);
    EXPECT_TRUE(p.options.verbose && p.options.json && p.options.quiet);

    p = parse({"cat", "--help"});
    EXPECT_EQ(p.outcome, ParseOutcome::help);
    EXPECT_EQ(p.options.command, Command::cat);
    EXPECT_EQ(parse({"--help"}).outcome, ParseOutcome::help);
    EXPECT_EQ(parse({"--version"}).outcome, ParseOutcome::version);

    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // Options are checked per subcommand: -v is list's and --no-times is extract's. --json takes
    // no value, and an option needing a value fails when it comes last.
    const std::vector<Bad> bad = {
        {{}, "no subcommand given"},
        {{"unpack", "a"}, "unknown subcommand 'unpack'"},
        {{"-x"}, "unknown option '-x'"},
        {{"list"}, "no archive named"},
        {{"cat", "a.oxu"}, "no member named"},
        {{"test", "-v", "a"}, "unknown option '-v'"},      // -v belongs to list
        {{"list", "--no-times", "a"}, "unknown option '--no-times'"},
        {{"list", "--json=1", "a"}, "unknown option '--json=1'"},
        {{"extract", "a", "-C"}, "option '-C' needs a folder"},
    };
    for (const Bad &b : bad) {
        p = parse(b.args);
        EXPECT_EQ(p.outcome, ParseOutcome::error);
        EXPECT_EQ(p.error, b.error);
    }
}

TEST(OxuProgress, LineText)
{
    // With no time elapsed, only the percent and the sizes are shown.
    EXPECT_EQ(Progress::format_line(0, 1000, 0), "0%  0 B of 1000 B");
    // 50 MiB of 200 MiB in 2 s gives 25% and 25 MiB/s. The 150 MiB left take 6 s at that rate,
    // shown as 0:06.
    EXPECT_EQ(Progress::format_line(50u << 20, 200u << 20, 2.0),
              "25%  50.0 MiB of 200.0 MiB  25.0 MiB/s  0:06 left");
    // 1 GiB of 5000 GiB rounds down to 0%, and 5000 GiB shows as 4.9 TiB. The 4999 GiB left at 1
    // GiB/s take 4999 s, shown as 1:23:19.
    EXPECT_EQ(Progress::format_line(uint64_t{1} << 30, uint64_t{5000} << 30, 1.0),
              "0%  1.0 GiB of 4.9 TiB  1.0 GiB/s  1:23:19 left");
    // A zero total counts as finished: 100% and 0:00 left.
    EXPECT_EQ(Progress::format_line(10, 0, 1.0), "100%  10 B of 0 B  10 B/s  0:00 left");
}

TEST(OxuProgress, DrawnAfterTheDelayAndWiped)
{
    // The clock is the test's: the line depends on the steps taken, never
    // on how fast the machine runs.
    using namespace std::chrono;
    ProgressTiming timing;
    Progress::Clock::time_point now{};
    // Every reading of the clock returns the test's own now, and fmemopen makes the stream write
    // into buffer.
    timing.now = [&] { return now; };
    char buffer[4096] = {};
    std::FILE *stream = fmemopen(buffer, sizeof buffer, "w");
    ASSERT_NE(stream, nullptr);
    {
        Progress progress(stream, true, 4 << 20, timing);
        // 999 ms is still short of the first-draw delay, so nothing is drawn.
        now += milliseconds(999);
        progress.advance(1 << 20);  // before the delay: nothing
        std::fflush(stream);
        EXPECT_EQ(std::string(buffer), "");
        now += milliseconds(1);
        progress.advance(1 << 20);  // 2 MiB after 1 s
        std::fflush(stream);
        // Each drawing starts with '\r', overwriting the one before. 2 MiB in 1 s is 2.0 MiB/s,
        // and the 2 MiB left take 0:01.
        EXPECT_EQ(std::string(buffer), "\r50%  2.0 MiB of 4.0 MiB  2.0 MiB/s  0:01 left");
        // Only 199 ms have passed since the last drawing, so 75% is never drawn; 1 ms more makes
        // 200 ms.
        now += milliseconds(199);
        progress.advance(1 << 20);  // too soon for a redraw
        std::fflush(stream);
        EXPECT_EQ(std::string(buffer).find("75%"), std::string::npos);
        now += milliseconds(1);
        progress.advance(1 << 20);
    }  // wiped at the end
    std::fclose(stream);
    const std::string shown = buffer;
    EXPECT_NE(shown.find("\r100%  4.0 MiB of 4.0 MiB"), std::string::npos) << shown;
    // last is where the final drawing starts. wipe is the '\r' before the closing one, found by
    // searching back from the second-to-last character.
    const size_t last = shown.rfind("\r100%"), wipe = shown.rfind('\r', shown.size() - 2);
    ASSERT_LT(last, wipe);
    // The wipe is '\r', then as many spaces as the final drawing's text (wipe - last - 1), then
    // '\r', leaving a blank line.
    EXPECT_EQ(shown.substr(wipe), "\r" + std::string(wipe - last - 1, ' ') + "\r");

    // Not enabled (no terminal, or -q): never drawn, whatever the clock says.
    std::FILE *quiet = fmemopen(buffer, sizeof buffer, "w");
    {
        Progress progress(quiet, false, 100, timing);
        now += hours(1);
        progress.advance(50);
    }
    // Disabled, nothing is written even an hour past the delay, so the position is still 0.
    EXPECT_EQ(std::ftell(quiet), 0);
    std::fclose(quiet);

    // The delay from the environment.
    setenv("OXU_PROGRESS_DELAY", "0", 1);
    // "0" removes the delay, while a value that is not a number falls back to 1000 ms. The
    // variable is then unset, so later tests see none.
    EXPECT_EQ(progress_timing_from_environment().first_draw, milliseconds(0));
    setenv("OXU_PROGRESS_DELAY", "soon", 1);
    EXPECT_EQ(progress_timing_from_environment().first_draw, milliseconds(1000));
    unsetenv("OXU_PROGRESS_DELAY");
}

TEST(OxuOptions, ExtractChoicesAndSelection)
{
    // -fn combines -f (overwrite) with -n (dry run). --exclude takes its pattern next or after
    // '=', and repeats add to the list in order.
    Parsed p = parse({"extract", "-fn", "--exclude", "*.o", "--exclude=*.a",
                      "--strip-components=2", "a", "x*"});
    ASSERT_EQ(p.outcome, ParseOutcome::run) << p.error;
    EXPECT_EQ(p.options.existing, Existing::overwrite);
    EXPECT_TRUE(p.options.dry_run);
    EXPECT_EQ(p.options.excludes, (std::vector<std::string>{"*.o", "*.a"}));
    EXPECT_EQ(p.options.strip, 2u);
    EXPECT_EQ(p.options.names, std::vector<std::string>{"x*"});
    // The last of -f, -u and --keep-old counts.
    EXPECT_EQ(parse({"extract", "-f", "--update", "a"}).options.existing, Existing::update);
    EXPECT_EQ(parse({"extract", "-u", "--keep-old", "a"}).options.existing, Existing::keep);
    p = parse({"list", "--no-comment", "--strip-components", "1", "--exclude", "d/*", "-"});
    ASSERT_EQ(p.outcome, ParseOutcome::run) << p.error;
    EXPECT_TRUE(p.options.no_comment);
    EXPECT_EQ(p.options.strip, 1u);
    // A lone "-" is taken as the archive name, not as an option.
    EXPECT_EQ(p.options.archive, "-");

    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Bad> bad = {
        {{"list", "-f", "a"}, "unknown option '-f'"},  // extract's alone
        {{"cat", "--dry-run", "a", "m"}, "unknown option '--dry-run'"},
        {{"test", "--no-comment", "a"}, "unknown option '--no-comment'"},
        {{"extract", "--strip-components=x", "a"}, "invalid number of components 'x'"},
        {{"extract", "--strip-components=-1", "a"}, "invalid number of components '-1'"},
        {{"extract", "a", "--exclude"}, "option '--exclude' needs a pattern"},
    };
    for (const Bad &b : bad) {
        p = parse(b.args);
        EXPECT_EQ(p.outcome, ParseOutcome::error);
        EXPECT_EQ(p.error, b.error);
    }
}

// strip_components drops count leading components and skips empty and "." ones, so "/a//b/./c"
// with 2 gives "c". A trailing '/' is kept, and dropping every component leaves "".
TEST(OxuSelection, StripExcludeAndPatterns)
{
    struct Case {
        std::string name;
        unsigned count;
        std::string stripped;
    };
    const std::vector<Case> cases = {
        {"a/b/c.txt", 1, "b/c.txt"}, {"a/b/c.txt", 2, "c.txt"}, {"a/b/c.txt", 3, ""},
        {"/a//b/./c", 2, "c"},       {"./a/b", 1, "b"},         {"a", 1, ""},
        {"a/b/", 1, "b/"},           {"a/b/", 2, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(strip_components(c.name, c.count), c.stripped) << c.name << " " << c.count;

    Options options;
    options.excludes = {"*.o", "build/*"};
    options.strip = 1;
    Selector selector({"src/*", "build/*", "none*"}, options);
    EXPECT_TRUE(selector.select("src/main.c"));
    EXPECT_FALSE(selector.select("src/main.o"));     // excluded
    // A pattern still counts as matched when the name it matched is excluded, so only "none*" is
    // reported.
    EXPECT_FALSE(selector.select("build/x.c"));      // excluded, yet its pattern matched
    EXPECT_FALSE(selector.select("src"));            // nothing left once stripped
    EXPECT_FALSE(selector.select("docs/readme"));    // no pattern matches
    Console console;
    testing::internal::CaptureStderr();
    // Each unmatched pattern goes to stderr, and the console's status becomes 8.
    selector.report_unmatched(console);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "oxu: filename not matched: none*\n");
    EXPECT_EQ(console.status(), 8);
}

// member_is_newer reads the stored date and time as local time and compares them with a file's
// modification time in seconds.
TEST(OxuDates, UpdateComparesAtTwoSeconds)
{
    const char *saved = std::getenv("TZ");
    const std::string saved_tz = saved ? saved : "";
    setenv("TZ", "XET-1XEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // 2024-01-15 12:00:00 local time is 11:00:00 UTC: 1705316400.
    const uint16_t date = (44 << 9) | (1 << 5) | 15, time = 12 << 11;
    const int64_t member = 1705316400;
    EXPECT_TRUE(member_is_newer(date, time, member - 2));
    // 1705316399 is odd; rounded up to the next even second, it equals the member's time, so the
    // member is not newer.
    EXPECT_FALSE(member_is_newer(date, time, member - 1));  // its odd second rounds up
    EXPECT_FALSE(member_is_newer(date, time, member));
    EXPECT_FALSE(member_is_newer(date, time, member + 1));
    // Date and time 0 name no real day, so the member is never newer.
    EXPECT_FALSE(member_is_newer(0, 0, 0));  // no real date: never newer
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
