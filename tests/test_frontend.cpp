// SPDX-License-Identifier: MIT
// The front end shared by the programs: the thread setting, the one table
// from library status to exit status, and oxu's decoding threads, which
// change nothing oxu prints, writes or ends with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frontend/exit_status.h"
#include "frontend/threads.h"
#include "options.h"
#include "support/run_program.h"
#include "test_oxu_support.h"

using namespace testsupport;
namespace fs = std::filesystem;

// The cases expect anything that is not a plain run of digits (null, empty, signed, with trailing
// or leading letters, fractional) to give 0, and any count above 256 to give 256, even one too
// long for any integer type: "257" gives 256, "4x" gives 0.
TEST(FrontEnd, ThreadSetting)
{
    struct Case {
        const char *setting;
        unsigned threads;
    };
    const Case cases[] = {
        {nullptr, 0}, {"", 0},     {"0", 0},       {"1", 1},     {"8", 8},
        {"-1", 0},    {"-0", 0},   {"4x", 0},      {"x4", 0},    {"2.5", 0},
        {"256", 256}, {"257", 256}, {"99999999999999999999999", 256},
    };
    for (const Case &c : cases) {
        // A null setting is traced as "(unset)", so a failing row can still be told apart from the
        // empty string.
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        EXPECT_EQ(frontend::threads_from_setting(c.setting), c.threads);
    }
}

TEST(FrontEnd, ExitStatusOfEveryLibraryStatus)
{
    namespace exit_status = frontend::exit_status;
    struct Case {
        oxu::Status status;
        int exit;
    };
    // Twelve library statuses fall onto seven exit codes: end counts as success like ok, three
    // kinds of damage share one code, and three unsupported features share another.
    const Case cases[] = {
        {oxu::Status::ok, exit_status::ok},
        {oxu::Status::end, exit_status::ok},
        {oxu::Status::too_new, exit_status::not_supported},
        {oxu::Status::enciphered, exit_status::not_supported},
        {oxu::Status::multivolume, exit_status::not_supported},
        {oxu::Status::not_archive, exit_status::not_archive},
        {oxu::Status::damaged, exit_status::damaged},
        {oxu::Status::dir_damaged, exit_status::damaged},
        {oxu::Status::unexpected_eof, exit_status::damaged},
        {oxu::Status::open_failed, exit_status::cannot_open},
        {oxu::Status::no_memory, exit_status::no_memory},
        {oxu::Status::write_failed, exit_status::cannot_write},
    };
    for (const Case &c : cases) {
        // status_text names the failing row in readable words rather than as a bare enum value.
        SCOPED_TRACE(oxu::status_text(c.status));
        EXPECT_EQ(frontend::exit_status_of(c.status), c.exit);
    }
}

namespace {

// What one run of oxu leaves behind.
struct OxuOutcome {
    // The exit status, standard output and standard error of the run, as compared by the thread
    // test.
    RunResult streams;
    // What snapshot records of out/; it stays empty when the run made no out/ folder, so test and
    // cat runs compare equal here as two empty maps.
    std::map<std::string, std::string> tree;
};

// Runs oxu with `args` (the archive is a.oxu, extraction goes to out/) in a
// fresh folder, with UNOXU_THREADS set to `setting` (null: unset).
OxuOutcome run_oxu(const std::vector<unsigned char> &archive, const std::vector<std::string> &args,
                   const char *setting)
{
    // The variable is placed in this process's environment only for the length of the run and
    // removed afterwards, so no value leaks into the next run or into other tests.
    if (setting)
        setenv("UNOXU_THREADS", setting, 1);
    else
        unsetenv("UNOXU_THREADS");
    // Each run gets its own fresh folder, so files one run extracts can never be mistaken for
    // another run's output.
    TempDir dir;
    write_file(dir / "a.oxu", archive);
    OxuOutcome outcome;
    outcome.streams = run_program(oxutest::oxu_path(), args, dir.path());
    unsetenv("UNOXU_THREADS");
    if (path_exists(dir / "out"))
        outcome.tree = snapshot(dir / "out");
    return outcome;
}

// The sample and every fourth fuzz corpus input, each intact and in two
// damaged copies: cut short, and with a few bytes changed.
std::vector<std::vector<unsigned char>> archives_with_damage()
{
    std::vector<std::vector<unsigned char>> archives;
    std::vector<std::string> paths = {oxutest::source_path("examples/sample.oxu")};
    for (const auto &e : fs::directory_iterator(oxutest::source_path("tests/fuzz/corpus")))
        paths.push_back(e.path().string());
    // The sort makes the pick of every fourth input independent of directory order, and with the
    // fixed seed below each damaged copy comes out byte for byte the same on every run.
    std::sort(paths.begin(), paths.end());
    std::mt19937 rng(22);
    for (size_t k = 0; k < paths.size(); k += 4) {
        const std::string &path = paths[k];
        const std::vector<unsigned char> intact = read_file(path);
        archives.push_back(intact);
        // Damage leaves the first 48 bytes alone, so shorter inputs have too little after them and
        // are kept only intact.
        if (intact.size() < 64)
            continue;
        // The kept length is 48 plus rng() % (size - 48), so always at least 48 and at most size -
        // 1: an input of 100 bytes is cut to 48..99 bytes.
        std::vector<unsigned char> cut(intact.begin(), intact.begin() + 48 + rng() % (intact.size() - 48));
        archives.push_back(cut);
        std::vector<unsigned char> changed = intact;
        // Three bytes at offset 48 or beyond are XORed with a value from 1 to 255, never 0.
        for (int i = 0; i < 3; ++i)
            changed[48 + rng() % (changed.size() - 48)] ^= static_cast<unsigned char>(1 + rng() % 255);
        archives.push_back(changed);
    }
    return archives;
}

}  // namespace

// -T and UNOXU_THREADS set the number of oxu's decoding threads, and no
// setting changes the output, the messages, the files
// or the exit status of test, cat and extract, also on damaged archives.
TEST(OxuThreads, EverySettingGivesTheSerialOutcome)
{
    // Every archive, damaged or not, is asked for the same five member names by cat.
    const std::vector<std::vector<std::string>> commands = {
        {"test", "a.oxu"},
        {"cat", "a.oxu", "hello.c", "docs/words.txt", "m0", "m1", "big"},
        {"extract", "-q", "-C", "out", "--no-times", "a.oxu"},
    };
    size_t index = 0;
    for (const std::vector<unsigned char> &archive : archives_with_damage()) {
        SCOPED_TRACE("archive " + std::to_string(index++));
        for (const std::vector<std::string> &command : commands) {
            SCOPED_TRACE(command.front());
            std::vector<std::string> serial_args = command;
            // The baseline is forced to one thread by the option right after the command word,
            // with the variable unset.
            serial_args.insert(serial_args.begin() + 1, "-T1");
            const OxuOutcome serial = run_oxu(archive, serial_args, nullptr);
            std::vector<std::string> eight = command;
            // The second comparison run passes --threads 8 while the variable says 1; the first
            // sets only the variable, to 2.
            eight.insert(eight.begin() + 1, {"--threads", "8"});
            const OxuOutcome others[] = {
                run_oxu(archive, command, "2"),
                run_oxu(archive, eight, "1"),  // the option wins over the variable
            };
            for (const OxuOutcome &other : others) {
                // All four parts of the outcome must match the serial run exactly, error messages
                // and partial extractions of damaged archives included.
                EXPECT_EQ(other.streams.status, serial.streams.status);
                EXPECT_EQ(other.streams.out, serial.streams.out);
                EXPECT_EQ(other.streams.err, serial.streams.err);
                EXPECT_EQ(other.tree, serial.tree);
            }
        }
    }
}

// The cases cover an attached value, a separate value, the long form with and without '=', -T
// bundled after -q, and 1000 capped to 256 as with the variable; list accepts no -T at all.
TEST(OxuOptions, Threads)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        unsigned threads;
        std::string error;
    };
    const Case cases[] = {
        {{"test", "-T4", "a"}, true, 4, ""},
        {{"test", "a", "-T", "2"}, true, 2, ""},
        {{"cat", "--threads=0", "a", "m"}, true, 0, ""},
        {{"extract", "-qT3", "a"}, true, 3, ""},
        {{"extract", "--threads", "1000", "a"}, true, 256, ""},
        {{"test", "-T"}, false, 0, "option '-T' needs a number of threads"},
        {{"test", "-T", "x", "a"}, false, 0, "option '-T' wants a number of threads, not 'x'"},
        {{"test", "--threads=-1", "a"}, false, 0,
         "option '--threads' wants a number of threads, not '-1'"},
        {{"list", "-T2", "a"}, false, 0, "unknown option '-T'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        // The program name goes first, as in main's argv; the pointers point into args, which must
        // outlive the parse, and the list ends with a null like a real argv.
        args.insert(args.begin(), "oxu");
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        oxucli::Options options;
        std::string error;
        const oxucli::ParseOutcome outcome =
            oxucli::parse_command_line(static_cast<int>(args.size()), argv.data(), options, error);
        // Every case has at least two arguments after the program name, so args[2] always exists.
        SCOPED_TRACE(args[1] + " " + args[2]);
        if (c.ok) {
            // ASSERT stops this case at a failed parse and prints the parser's error message
            // instead of checking unset options.
            ASSERT_EQ(outcome, oxucli::ParseOutcome::run) << error;
            EXPECT_TRUE(options.threads_given);
            EXPECT_EQ(options.threads, c.threads);
        } else {
            EXPECT_EQ(outcome, oxucli::ParseOutcome::error);
            EXPECT_EQ(error, c.error);
        }
    }
    // Without -T, threads_given stays false; an explicit 0 above sets it true, so the program can
    // tell an absent option from a zero count.
    oxucli::Options options;
    std::string error;
    std::vector<std::string> args = {"oxu", "test", "a"};
    std::vector<char *> argv = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    ASSERT_EQ(oxucli::parse_command_line(3, argv.data(), options, error), oxucli::ParseOutcome::run);
    EXPECT_FALSE(options.threads_given);
}
