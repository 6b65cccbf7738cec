// SPDX-License-Identifier: MIT
// mkoxu as a user meets it: a tree holding everything an archive cannot
// carry (a link loop, a dangling link, a pipe, a socket, an unreadable file,
// a file above the 4 GiB limit, a backslash in a name, a name too long)
// gives one warning per thing passed over, exit status 2 and an archive that
// unoxu extracts to exactly the rest; an existing archive survives a run
// without -f and a run stopped by a signal, and no temporary file is left.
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
        "mkoxu: tree/link_dir/loop: a symbolic link loop (it leads back to a folder it lies in); passed over\n"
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
    EXPECT_EQ(files.out, "./tree/a.txt\n./tree/caf\xE9\n./tree/link_dir/b.txt\n./tree/link_file\n./tree/sub/b.txt\n");
    EXPECT_EQ(read_file(out + "/tree/a.txt"), read_file(t + "/a.txt"));
    EXPECT_EQ(read_file(out + "/tree/caf\xE9"), read_file(t + "/caf\xE9"));
    EXPECT_EQ(read_file(out + "/tree/link_file"), read_file(t + "/sub/b.txt"));
    EXPECT_EQ(read_file(out + "/tree/link_dir/b.txt"), read_file(t + "/sub/b.txt"));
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
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        // The slowest search on one thread: seconds of work after the
        // temporary file appears.
        const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int pid = start_program(mkoxu, {"-f", "-L", "9", "-j", "1", "a.oxu", "big"}, dir.path(), out,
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

#endif

}  // namespace
