// SPDX-License-Identifier: MIT
// A run ended by a signal while it writes a member removes that member's
// file, keeps the members completed before it, and ends by the same signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

constexpr int member_count = 8;

std::string member_name(int i)
{
    return "m" + std::to_string(i);
}

FixtureArchive large_members()
{
    FixtureArchive a;
    for (int i = 0; i < member_count; ++i)
        a.members.push_back(file_member(member_name(i), 300000, i + 1));
    return a;
}

char process_state(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

// Whether the program's main thread is held in a write to its standard
// output.  Asleep is not enough: with decoding threads the main thread also
// sleeps while it waits for a block.  /proc/PID/syscall names the system
// call a blocked thread is in and its first argument; where it cannot be
// read, the process state has to do.
bool held_writing_standard_output(int pid)
{
    if (process_state(pid) != 'S')
        return false;
    std::ifstream blocked_in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first_argument;
    if (!(blocked_in >> number >> first_argument))
        return true;
    return number == SYS_write && first_argument == "0x1";
}

// The number of members whose files exist in `out`.
int members_begun(const std::string &out)
{
    int count = 0;
    while (count < member_count && path_exists(out + "/" + member_name(count)))
        ++count;
    return count;
}

}  // namespace

TEST(Interrupt, TheFileInProgressIsRemovedAndTheSignalEndsTheRun)
{
    // The program is held in the middle of its run: standard output is a
    // pipe that is already full, and the output path is long enough that the
    // "Extracting" lines soon overflow the output buffer.  The line that
    // overflows it is printed after its member's file was created and before
    // any byte of it is written; the program then waits until the test
    // sends a signal (or closes the pipe: SIGPIPE).
    const FixtureArchive a = large_members();
    std::string deep = "out/";
    for (int i = 0; i < 700; ++i)
        deep += "./";
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signal_number);
        TempDir dir;
        write_file(dir / "test.oxu", build_fixture(a).bytes);
        mkdir((dir / "out").c_str(), 0755);

        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        const int capacity = fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity, 0);
        const std::string filler(static_cast<size_t>(capacity), 'x');
        ASSERT_EQ(write(pipe_fds[1], filler.data(), filler.size()), capacity);
        const int pid =
            start_program(unoxu_path(), {"-o" + deep, "test.oxu"}, dir.path(), pipe_fds[1],
                          dir / "stderr");
        close(pipe_fds[1]);

        // Held: in the write twice in a row with the same files made.
        int begun = -1;
        for (int tries = 0, previous = -1; tries < 2000 && !program_ended(pid); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int now = held_writing_standard_output(pid) ? members_begun(dir / "out") : -1;
            if (now > 0 && now == previous) {
                begun = now;
                break;
            }
            previous = now;
        }
        ASSERT_GT(begun, 1);
        ASSERT_LT(begun, member_count);
        if (signal_number == SIGPIPE)
            close(pipe_fds[0]);
        else
            kill(pid, signal_number);
        EXPECT_EQ(wait_program(pid), 128 + signal_number);
        if (signal_number != SIGPIPE)
            close(pipe_fds[0]);

        EXPECT_TRUE(read_file(dir / "stderr").empty());
        for (int i = 0; i + 1 < begun; ++i)
            EXPECT_EQ(read_file(dir / ("out/" + member_name(i))), a.members[i].data);
        for (int i = begun - 1; i < member_count; ++i)
            EXPECT_FALSE(path_exists(dir / ("out/" + member_name(i)))) << member_name(i);
    }
}

TEST(Interrupt, FileSizeLimitInTheMiddleOfAMember)
{
    // SIGXFSZ arrives inside the writing of the second member, when it
    // passes the limit (100 or 200 KiB, by the shell's unit): its file is
    // removed, the first stays.  When the signal is ignored, the write
    // failure is reported instead and the file kept (see the extraction
    // tests).
    const FixtureMember small = file_member("small", 20000, 1);
    FixtureArchive a;
    a.members = {small, file_member("big", 1000000, 2)};
    TempDir dir;
    write_file(dir / "test.oxu", build_fixture(a).bytes);
    RunResult r =
        run_shell("ulimit -c 0; ulimit -f 200; exec '" + unoxu_path() + "' test.oxu", dir.path());
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "small"), small.data);
    EXPECT_FALSE(path_exists(dir / "big"));
}
