// SPDX-License-Identifier: MIT
// The parts of oxu that need no archive: the command line, the JSON string
// form of stored names, entry dates and times, pattern selection and the
// progress line's text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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
    line.string("name", "a").number("size", 4294967295u).boolean("ok", false).json("list", "[1]");
    EXPECT_EQ(line.finish(), "{\"name\":\"a\",\"size\":4294967295,\"ok\":false,\"list\":[1]}\n");
}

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
    EXPECT_EQ(iso_date_time(split_dos_date_time(0xFFFF, 0xFFFF)), "2107-15-31 31:63:62");

    struct Case {
        int year, month, day, hour, minute, second;
        bool valid;
    };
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

TEST(OxuDates, LocalTimeFollowsTheZone)
{
    const char *saved = std::getenv("TZ");
    const std::string saved_tz = saved ? saved : "";
    // One hour east of UTC, two in summer (last Sunday of March to last of October).
    setenv("TZ", "XET-1XEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    std::time_t point = 0;
    ASSERT_TRUE(local_time_point(split_dos_date_time((44 << 9) | (1 << 5) | 15, 12 << 11), point));
    EXPECT_EQ(point, 1705320000 - 3600);  // 2024-01-15 12:00 UTC less one hour
    ASSERT_TRUE(local_time_point(split_dos_date_time((44 << 9) | (7 << 5) | 15, 12 << 11), point));
    EXPECT_EQ(point, 1721044800 - 7200);  // 2024-07-15 12:00 UTC less two hours
    EXPECT_FALSE(local_time_point(split_dos_date_time(0, 0), point));
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(OxuPatterns, SelectAndReportUnmatched)
{
    PatternSet all({});
    EXPECT_TRUE(all.select("anything"));
    EXPECT_TRUE(all.unmatched().empty());

    PatternSet some({"docs/*", "*.c", "missing", "hello.c"});
    EXPECT_TRUE(some.select("docs/sub/deep.txt"));  // '*' also crosses '/'
    EXPECT_TRUE(some.select("hello.c"));
    EXPECT_FALSE(some.select("data/noise.bin"));
    EXPECT_FALSE(some.select("Docs/a"));
    EXPECT_EQ(some.unmatched(), std::vector<std::string>{"missing"});
}

namespace {

struct Parsed {
    ParseOutcome outcome;
    Options options;
    std::string error;
};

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
    EXPECT_EQ(Progress::format_line(0, 1000, 0), "0%  0 B of 1000 B");
    EXPECT_EQ(Progress::format_line(50u << 20, 200u << 20, 2.0),
              "25%  50.0 MiB of 200.0 MiB  25.0 MiB/s  0:06 left");
    EXPECT_EQ(Progress::format_line(uint64_t{1} << 30, uint64_t{5000} << 30, 1.0),
              "0%  1.0 GiB of 4.9 TiB  1.0 GiB/s  1:23:19 left");
    EXPECT_EQ(Progress::format_line(10, 0, 1.0), "100%  10 B of 0 B  10 B/s  0:00 left");
}
