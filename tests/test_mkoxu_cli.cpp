// SPDX-License-Identifier: MIT
// mkoxu as a user meets it: a tree holding everything an archive cannot
// carry (a link loop, a dangling link, a pipe, a socket, an unreadable file,
// a file above the 4 GiB limit, a backslash in a name, a name too long)
// gives one warning per thing passed over, exit status 2 and an archive that
// unoxu extracts to exactly the rest; an existing archive survives a run
// without -f and a run stopped by a signal, and no temporary file is left.
// The command line: long options, -C DIR, -T, the messages for the letters
// that meant something else before; links to folders followed only with -L
// and then each folder once; a file that grows while read; names on a
// terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "mkoxu/progress.h"
#include "support/random_archive.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

#ifdef MKOXU_BIN

const std::string mkoxu = MKOXU_BIN;

// Names in a folder that start with `prefix`.
std::vector<std::string> names_starting(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string text_of(const std::string &path)
{
    const std::vector<unsigned char> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// A file nobody can open, not even root: permission bits for others, and
// for root a write-only kernel attribute, when the machine has one.
bool make_unreadable(const std::string &path)
{
    write_file(path, "secret\n");
    ::chmod(path.c_str(), 0);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return true;
    ::close(fd);
    ::unlink(path.c_str());
    const char *attr = "/sys/bus/pci/rescan";
    const int probe = ::open(attr, O_RDONLY);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return errno != ENOENT && ::symlink(attr, path.c_str()) == 0;
}

TEST(Mkoxu, PassesOverWhatTheArchiveCannotHoldAndStoresTheRest)
{
    TempDir dir;
    const std::string t = dir / "tree";
    ASSERT_EQ(::mkdir(t.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t + "/sub").c_str(), 0755), 0);
    const std::string long_dir(200, 'd'), long_file(70, 'f');
    ASSERT_EQ(::mkdir((t + "/" + long_dir).c_str(), 0755), 0);
    write_file(t + "/a.txt", "alpha\n");
    write_file(t + "/sub/b.txt", "beta\n");
    write_file(t + "/back\\slash.txt", "never stored\n");
    write_file(t + "/caf\xE9", "latin-1 name\n");
    write_file(t + "/" + long_dir + "/" + long_file, "name too long\n");
    ASSERT_EQ(::symlink("..", (t + "/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (t + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("sub/b.txt", (t + "/link_file").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (t + "/link_dir").c_str()), 0);
    ASSERT_EQ(::mkfifo((t + "/pipe").c_str(), 0644), 0);
    // 4 GiB, sparse: refused from its size, never read.
    const int huge = ::open((t + "/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(huge, 0);
    ASSERT_EQ(::ftruncate(huge, off_t{1} << 32), 0);
    ::close(huge);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = t + "/sock";
    const bool have_socket = sock >= 0 && sock_path.size() < sizeof addr.sun_path &&
                             (std::strcpy(addr.sun_path, sock_path.c_str()),
                              ::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    const bool have_unreadable = make_unreadable(t + "/secret");

    RunResult r = run_program(mkoxu, {"a.oxu", "tree"}, dir.path());
    if (sock >= 0)
        ::close(sock);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::string expected_err =
        "mkoxu: tree/back\\slash.txt: the name holds a backslash, which the archive reads as a folder separator; "
        "passed over\n"
        "mkoxu: tree/dangling: a dangling symbolic link (No such file or directory); passed over\n"
        "mkoxu: tree/" + long_dir + "/" + long_file +
        ": the stored name is 276 bytes long, more than the 259 an entry holds; passed over\n"
        "mkoxu: tree/huge: 4294967296 bytes, more than the 4294967284 an archive member holds; passed over\n"
        "mkoxu: tree/link_dir: a symbolic link to a folder (-L follows it); passed over\n"
        "mkoxu: tree/pipe: a named pipe; passed over\n";
    if (have_unreadable)
        expected_err += "mkoxu: tree/secret: cannot open (Permission denied); passed over\n";
    if (have_socket)
        expected_err += "mkoxu: tree/sock: a socket; passed over\n";
    expected_err += "mkoxu: tree/sub/loop: a symbolic link loop (it leads back to a folder it lies in); passed over\n";
    EXPECT_EQ(r.err, expected_err);
    EXPECT_TRUE(names_starting(dir.path(), ".mkoxu-").empty());

    const std::string out = dir / "out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    RunResult ex = run_program(unoxu_path(), {"-o" + out, dir / "a.oxu"});
    EXPECT_EQ(ex.status, 0) << ex.err;
    RunResult files = run_shell("find . -type f | LC_ALL=C sort", out);
    EXPECT_EQ(files.out, "./tree/a.txt\n./tree/caf\xE9\n./tree/link_file\n./tree/sub/b.txt\n");
    EXPECT_EQ(read_file(out + "/tree/a.txt"), read_file(t + "/a.txt"));
    EXPECT_EQ(read_file(out + "/tree/caf\xE9"), read_file(t + "/caf\xE9"));
    EXPECT_EQ(read_file(out + "/tree/link_file"), read_file(t + "/sub/b.txt"));
    EXPECT_EQ(read_file(out + "/tree/sub/b.txt"), read_file(t + "/sub/b.txt"));
    EXPECT_TRUE(path_exists(out + "/tree/" + long_dir));
}

TEST(Mkoxu, ReplacesAnExistingArchiveOnlyWithForce)
{
    TempDir dir;
    write_file(dir / "a.oxu", "an older archive\n");
    write_file(dir / "new.txt", "new contents\n");

    RunResult r = run_program(mkoxu, {"a.oxu", "new.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mkoxu: a.oxu exists; -f replaces it\n");
    EXPECT_EQ(text_of(dir / "a.oxu"), "an older archive\n");

    r = run_program(mkoxu, {"-f", "a.oxu", "new.txt"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(::mkdir((dir / "x").c_str(), 0755), 0);
    RunResult ex = run_program(unoxu_path(), {"-o" + dir / "x", dir / "a.oxu"});
    EXPECT_EQ(ex.status, 0) << ex.err;
    EXPECT_EQ(read_file(dir / "x/new.txt"), read_file(dir / "new.txt"));
    EXPECT_TRUE(names_starting(dir.path(), ".mkoxu-").empty());

    // Nothing is written over a folder, with or without -f.
    ASSERT_EQ(::mkdir((dir / "folder.oxu").c_str(), 0755), 0);
    r = run_program(mkoxu, {"-f", "folder.oxu", "new.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mkoxu: folder.oxu is a folder\n");
}

TEST(Mkoxu, AStoppedRunLeavesTheOldArchiveAndNoTemporaryFile)
{
    TempDir dir;
    write_file(dir / "a.oxu", "an older archive\n");
    Rng rng(3);
    write_file(dir / "big", text_like(rng, 12 << 20));
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGUSR1, SIGABRT}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        // The slowest search on one thread: seconds of work after the
        // temporary file appears.
        const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int pid = start_program(mkoxu, {"-f", "--level", "9", "-T", "1", "a.oxu", "big"}, dir.path(), out,
                                      dir / "err");
        ::close(out);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (names_starting(dir.path(), ".mkoxu-").empty() && !program_ended(pid) &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(program_ended(pid)) << "mkoxu ended before it could be stopped";
        ::kill(pid, sig);
        EXPECT_EQ(wait_program(pid), 128 + sig);
        EXPECT_EQ(text_of(dir / "a.oxu"), "an older archive\n");
        EXPECT_TRUE(names_starting(dir.path(), ".mkoxu-").empty());
    }
}

// The names of every member unoxu lists, in order.
std::vector<std::string> listed_names(const std::string &archive)
{
    RunResult r = run_program(unoxu_path(), {"-l", archive});
    std::vector<std::string> names;
    size_t at = r.out.find("------\n");
    if (at == std::string::npos)
        return names;
    for (at = r.out.find('\n', at) + 1; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        if (line.size() > 29)
            names.push_back(line.substr(29));
        at = end + 1;
    }
    return names;
}

TEST(Mkoxu, CommandLineAgreesWithTheOtherPrograms)
{
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    write_file(dir / "src/one.txt", "one\n");
    write_file(dir / "note.txt", "a comment from a file");

    // -C DIR: the FILEs are read from DIR, the archive and option files are
    // named from where mkoxu runs.
    RunResult r = run_program(mkoxu, {"--comment-file=note.txt", "-C", "src", "--threads=2", "a.oxu", "one.txt"},
                              dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed_names(dir / "a.oxu"), std::vector<std::string>{"one.txt"});
    RunResult listing = run_program(unoxu_path(), {"-l", dir / "a.oxu"});
    EXPECT_EQ(listing.out.rfind("\na comment from a file\n", 0), 0u) << listing.out;
    r = run_program(mkoxu, {"--directory", "src", "--force", "-T", "1", "--level", "0", "a.oxu", "."},
                    dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed_names(dir / "a.oxu"), std::vector<std::string>{"one.txt"});

    struct Case {
        std::vector<std::string> args;
        std::string err;  // the first line
    };
    const Case refused[] = {
        {{"-j", "2", "b.oxu", "src"}, "mkoxu: -j no longer sets the threads: use -T N (--threads=N)"},
        {{"-fj2", "b.oxu", "src"}, "mkoxu: -j no longer sets the threads: use -T N (--threads=N)"},
        {{"-L", "9", "b.oxu", "src"}, "mkoxu: -L now follows links to folders: the LZ search effort is --level=N"},
        {{"-L9", "b.oxu", "src"}, "mkoxu: -L now follows links to folders: the LZ search effort is --level=N"},
        {{"-C", "note.txt", "b.oxu", "src"},
         "mkoxu: -C note.txt: not a folder (-C DIR changes to DIR before reading the files; an archive comment "
         "from a file is --comment-file=FILE)"},
        {{"-C", "missing", "b.oxu", "src"},
         "mkoxu: -C missing: cannot change to it (No such file or directory)"},
        {{"-T", "0", "b.oxu", "src"}, "mkoxu: -T wants 1..1024 threads"},
        {{"--level=10", "b.oxu", "src"}, "mkoxu: --level wants 0..9"},
        {{"--no-such-option", "b.oxu", "src"}, "mkoxu: unknown option --no-such-option, or it lacks its value"},
        {{"-q", "b.oxu", "src"}, "mkoxu: unknown option -q, or it lacks its value"},
        {{"b.oxu", "src", "--threads"}, "mkoxu: unknown option --threads, or it lacks its value"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.args[0]);
        r = run_program(mkoxu, c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
        EXPECT_FALSE(path_exists(dir / "b.oxu"));
    }

    for (const char *help : {"-h", "--help"}) {
        r = run_program(mkoxu, {help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: mkoxu [options] ARCHIVE FILE...\n", 0), 0u);
        EXPECT_NE(r.out.find("--comment-file FILE"), std::string::npos);
    }
    for (const char *version : {"-V", "--version"}) {
        r = run_program(mkoxu, {version});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("mkoxu ", 0), 0u);
        EXPECT_EQ(r.err, "");
    }
}

// The thread default is the CPUs the process may run on, not the machine's.
TEST(Mkoxu, ThreadsDefaultToTheCpusItMayRunOn)
{
    TempDir dir;
    write_file(dir / "f", "x\n");
    RunResult r = run_shell("taskset -c 0 '" + mkoxu + "' -v a.oxu f", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nthreads: 1\n"), std::string::npos) << r.out;
    r = run_shell("'" + mkoxu + "' -v -T 3 b.oxu f", dir.path());
    EXPECT_NE(r.out.find("\nthreads: 3\n"), std::string::npos) << r.out;
}

// Links to folders: passed over unless -L; with -L a folder outside the
// named trees is walked once however many links lead to it, and a link into
// a named tree is passed over (the folder is stored under its own name).
// Sixteen levels of two links each would otherwise make 65536 copies.
TEST(Mkoxu, FolderLinksAreFollowedOnlyWithFollowAndEachFolderOnce)
{
    TempDir dir;
    const int depth = 16;
    for (int level = 0; level <= depth; ++level)
        ASSERT_EQ(::mkdir((dir / ("d" + std::to_string(level))).c_str(), 0755), 0);
    write_file(dir / ("d" + std::to_string(depth) + "/leaf.txt"), "leaf\n");
    for (int level = 0; level < depth; ++level)
        for (const char *link : {"a", "b"})
            ASSERT_EQ(::symlink(("../d" + std::to_string(level + 1)).c_str(),
                                (dir / ("d" + std::to_string(level) + "/" + link)).c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "tree/sub").c_str(), 0755), 0);
    write_file(dir / "tree/sub/s.txt", "s\n");
    ASSERT_EQ(::symlink("../d0", (dir / "tree/out").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (dir / "tree/to_sub").c_str()), 0);

    RunResult r = run_program(mkoxu, {"a.oxu", "tree"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "mkoxu: tree/out: a symbolic link to a folder (-L follows it); passed over\n"
              "mkoxu: tree/to_sub: a symbolic link to a folder (-L follows it); passed over\n");
    EXPECT_EQ(listed_names(dir / "a.oxu"), std::vector<std::string>{"tree/sub/s.txt"});

    r = run_program(mkoxu, {"--follow", "b.oxu", "tree"}, dir.path());
    EXPECT_EQ(r.status, 2);
    std::string path = "tree/out", expected_err;
    for (int level = 0; level < depth; ++level)
        path += "/a";
    // Only the "a" link of each level is followed; every "b" leads to a
    // folder walked already (reported deepest first: "a" comes before "b").
    std::string walked = "tree/out";
    for (int level = 1; level <= depth; ++level) {
        expected_err.insert(0, "mkoxu: " + walked + "/b: a symbolic link to a folder that is stored already; passed over\n");
        walked += "/a";
    }
    expected_err += "mkoxu: tree/to_sub: a symbolic link to a folder that is stored under its own name; passed over\n";
    EXPECT_EQ(r.err, expected_err);
    EXPECT_EQ(listed_names(dir / "b.oxu"),
              (std::vector<std::string>{path + "/leaf.txt", "tree/sub/s.txt"}));

    // A link named on the command line is followed without -L.
    r = run_program(mkoxu, {"c.oxu", "tree/to_sub"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed_names(dir / "c.oxu"), std::vector<std::string>{"tree/to_sub/s.txt"});
}

// A file's size is fixed when it is listed; one that is longer when read
// (here a kernel file listed with size 0) is stored at the listed size,
// with a warning and status 2.
TEST(Mkoxu, AFileThatGrowsWhileReadIsReported)
{
    struct stat st {};
    if (::stat("/proc/version", &st) != 0 || st.st_size != 0)
        GTEST_SKIP() << "no /proc/version of size 0";
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
    write_file(dir / "tree/plain.txt", "plain\n");
    ASSERT_EQ(::symlink("/proc/version", (dir / "tree/version").c_str()), 0);
    RunResult r = run_program(mkoxu, {"a.oxu", "tree"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mkoxu: tree/version: grew while being read; stored at its size when listed, 0 bytes\n");
    EXPECT_EQ(listed_names(dir / "a.oxu"), (std::vector<std::string>{"tree/plain.txt", "tree/version"}));
}

// Paths in mkoxu's messages reach a terminal with their control characters
// escaped, and a pipe unchanged.
TEST(Mkoxu, ControlCharactersOfNamesAreEscapedOnATerminal)
{
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
    const std::string name = "x\x1b]0;title\x07\x9b" "2J";
    ASSERT_EQ(::symlink("nowhere", (dir / ("tree/" + name)).c_str()), 0);
    write_file(dir / "pty_run.py", std::string(R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
out = b''
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(out)
sys.exit(os.waitstatus_to_exitcode(status))
)"));
    RunResult r = run_shell("python3 pty_run.py '" + mkoxu + "' a.oxu tree", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("mkoxu: tree/x\\033]0;title\\007\\2332J: a dangling symbolic link"), std::string::npos)
        << r.out;
    r = run_program(mkoxu, {"-f", "a.oxu", "tree"}, dir.path());
    EXPECT_EQ(r.err.rfind("mkoxu: tree/" + name + ": a dangling symbolic link", 0), 0u) << r.err;
}

// The progress line, on a clock the test moves: nothing in the first
// second, then a line redrawn in place at most every 250 ms, wiped before a
// message and at the end; nothing at all where it is not enabled.
TEST(Mkoxu, ProgressLineFollowsTheClock)
{
    using namespace std::chrono_literals;
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        std::FILE *stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        mkoxu::Progress::TimePoint now{};
        const auto read_back = [stream] {
            std::fflush(stream);
            std::string text;
            std::rewind(stream);
            for (int c; (c = std::fgetc(stream)) != EOF;)
                text += static_cast<char>(c);
            return text;
        };
        {
            mkoxu::Progress progress(stream, enabled, 4 << 20, [&now] { return now; });
            now += 900ms;
            progress.advance(1 << 20);
            EXPECT_EQ(read_back(), "");  // within the first second
            now += 100ms;
            progress.advance(1 << 20);
            const std::string first = "\r50%  2.0 MiB of 4.0 MiB read  2.0 MiB/s  0:01 left";
            EXPECT_EQ(read_back(), enabled ? first : "");
            now += 100ms;
            progress.advance(1 << 20);
            EXPECT_EQ(read_back(), enabled ? first : "");  // too soon to redraw
            now += 500ms;
            progress.advance(0);
            const std::string second = "\r75%  3.0 MiB of 4.0 MiB read  1.9 MiB/s  0:01 left";
            EXPECT_EQ(read_back(), enabled ? first + second : "");
            progress.message([stream] { std::fputs("mkoxu: a message\n", stream); });
            const std::string wiped = "\r" + std::string(second.size() - 1, ' ') + "\r";
            EXPECT_EQ(read_back(), enabled ? first + second + wiped + "mkoxu: a message\n" : "mkoxu: a message\n");
        }
        EXPECT_EQ(read_back().find("\r", read_back().find("a message")), std::string::npos);  // nothing after
        std::fclose(stream);
    }
}

#endif

}  // namespace
