// SPDX-License-Identifier: MIT
// Command-line behaviour of extraction around links and directories: no link
// below the output path is ever followed, neither one that stands there
// before the run nor one put in place of a directory during it; directory
// entries that cannot be made are reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

// The fixture's workspace with an output folder out/ and a folder
// elsewhere/ outside it, which must stay empty.
struct SafetyWorkspace : Workspace {
    explicit SafetyWorkspace(const FixtureArchive &archive) : Workspace(archive)
    {
        mkdir((dir / "out").c_str(), 0755);
        mkdir((dir / "elsewhere").c_str(), 0755);
    }
    bool elsewhere_is_empty() const { return std::filesystem::is_empty(dir / "elsewhere"); }
};

}  // namespace

TEST(Safety, LinksBelowTheOutputPathAreNeverFollowed)
{
    struct Case {
        const char *what;
        std::vector<FixtureMember> members;
        const char *link;    // created in out/ before the run
        const char *target;  // "@" stands for the absolute path of the workspace
        const char *err;
    };
    const std::vector<Case> cases = {
        {"relative link outside, way of a file", {file_member("docs\\x", 10)}, "docs", "../elsewhere",
         "Unsafe name \"docs/x\", skipping.\n"},
        {"absolute link outside, way of a file", {file_member("docs\\x", 10)}, "docs", "@/elsewhere",
         "Unsafe name \"docs/x\", skipping.\n"},
        {"link inside the output folder", {file_member("docs\\x", 10)}, "docs", "real",
         "Unsafe name \"docs/x\", skipping.\n"},
        {"deeper on the way", {file_member("real\\docs\\sub\\x", 10)}, "real/docs", "@/elsewhere",
         "Unsafe name \"real/docs/sub/x\", skipping.\n"},
        {"way of a directory entry", {dir_member("docs\\sub")}, "docs", "../elsewhere",
         "Unsafe name \"docs/sub\", skipping.\n"},
        {"directory entry over a link, then a file through it",
         {dir_member("docs"), file_member("docs\\x", 10)}, "docs", "@/elsewhere",
         "File \"out/docs\" exists, skipping.\nUnsafe name \"docs/x\", skipping.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureArchive a;
        a.members = c.members;
        // Unsafe names are not counted as errors: the count shows the one
        // member that fails its check.
        a.members.push_back(file_member("bad", 10, 9));
        a.members.back().wrong_crc = true;
        SafetyWorkspace ws(a);
        mkdir((ws / "out/real").c_str(), 0755);
        std::string target = c.target;
        if (target[0] == '@')
            target = ws.dir.path() + target.substr(1);
        ASSERT_EQ(symlink(target.c_str(), (ws / (std::string("out/") + c.link)).c_str()), 0);
        RunResult r = ws.run({"-oout"});
        EXPECT_EQ(r.out, "Extracting \"out/bad\"\n");
        EXPECT_EQ(r.err, std::string(c.err) + "File fails CRC error check\n1 error found.\n");
        EXPECT_EQ(r.status, 3);  // the last status stands
        EXPECT_TRUE(ws.elsewhere_is_empty());
        EXPECT_FALSE(path_exists(ws / "out/real/x"));
    }
}

TEST(Safety, TheOutputPathItselfMayBeALink)
{
    FixtureArchive a;
    a.members.push_back(dir_member("docs"));
    a.members.push_back(file_member("docs\\x", 100, 2));
    SafetyWorkspace ws(a);
    ASSERT_EQ(symlink("out", (ws / "linked").c_str()), 0);
    RunResult r = ws.run({"-olinked"});
    EXPECT_EQ(r.out, "Extracting \"linked/docs/x\"\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(ws / "out/docs/x"), a.members[1].data);
}

TEST(Safety, DirectoryEntriesThatCannotBeMadeAreReported)
{
    const std::string too_long(300, 'n');  // longer than any system allows a component
    struct Case {
        const char *what;
        std::string name;
        std::string err;
        int status;
    };
    const std::vector<Case> cases = {
        {"over a file", "file", "File \"out/file\" exists, skipping.\n", 0},
        {"over a pipe", "pipe", "File \"out/pipe\" exists, skipping.\n", 0},
        {"over a dangling link", "dangling", "File \"out/dangling\" exists, skipping.\n", 0},
        {"existing directory", "dir", "", 0},
        {"the output folder itself", ".\\.\\", "", 0},
        {"missing parent", "missing\\sub", "Cannot create \"out/missing/sub\"\n", 7},
        {"parent is a file", "file\\sub", "Cannot create \"out/file/sub\"\n", 7},
        {"name too long", "dir\\" + too_long, "Cannot create \"out/dir/" + too_long + "\"\n", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureArchive a;
        a.members.push_back(dir_member(c.name));
        a.members.push_back(file_member("after", 10, 3));
        SafetyWorkspace ws(a);
        write_file(ws / "out/file", std::string("keep"));
        ASSERT_EQ(mkfifo((ws / "out/pipe").c_str(), 0644), 0);
        ASSERT_EQ(symlink("nowhere", (ws / "out/dangling").c_str()), 0);
        mkdir((ws / "out/dir").c_str(), 0755);
        RunResult r = ws.run({"-oout"});
        EXPECT_EQ(r.out, "Extracting \"out/after\"\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(ws / "out/after"), a.members[1].data);
        EXPECT_FALSE(path_exists(ws / "out/nowhere"));
    }
}

TEST(Safety, FilesNeedTheirWayToBeDirectories)
{
    // A name ending in a separator can only name a directory: an existing
    // one exists, anything else cannot be created.
    FixtureArchive a;
    a.members.push_back(file_member("file\\x", 10));
    a.members.push_back(file_member("nothing\\x", 10));
    a.members.push_back(file_member("dir\\", 10));
    a.members.push_back(file_member("nothing\\", 10));
    a.members.push_back(file_member("ok", 10, 2));
    SafetyWorkspace ws(a);
    write_file(ws / "out/file", std::string("keep"));
    mkdir((ws / "out/dir").c_str(), 0755);
    RunResult r = ws.run({"-oout"});
    EXPECT_EQ(r.out, "Extracting \"out/ok\"\n");
    EXPECT_EQ(r.err,
              "Cannot create \"out/file/x\"\n"
              "Cannot create \"out/nothing/x\"\n"
              "File \"out/dir/\" exists, skipping.\n"
              "Cannot create \"out/nothing/\"\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_FALSE(path_exists(ws / "out/nothing"));
}

TEST(Safety, ALinkPutInPlaceOfADirectoryDuringTheRunIsNotFollowed)
{
    // The archive makes the directories, then extracts many small members,
    // then the last member.  Standard output is a pipe of one page that the
    // test does not read: once it is full the program can print at most one
    // more buffer of "Extracting" lines before it waits, far from the last
    // member.  While it waits, a directory on that member's way is swapped
    // for a link to a folder outside: the first of one, or the middle or
    // the last of three.
    struct Case {
        std::vector<const char *> directories;
        const char *swapped;  // under out/
        const char *member;
        const char *shown;
    };
    const Case cases[] = {
        {{"docs"}, "docs", "docs\\x", "docs/x"},
        {{"docs", "docs\\a", "docs\\a\\b"}, "docs/a", "docs\\a\\b\\x", "docs/a/b/x"},
        {{"docs", "docs\\a", "docs\\a\\b"}, "docs/a/b", "docs\\a\\b\\x", "docs/a/b/x"},
    };
    constexpr int fillers = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        FixtureArchive a;
        for (const char *directory : c.directories)
            a.members.push_back(dir_member(directory));
        for (int i = 0; i < fillers; ++i) {
            a.members.push_back(file_member("f" + std::to_string(i), 1, i + 1));
            a.members.back().comment = std::string(70, 'c');
        }
        a.members.push_back(file_member(c.member, 100, 7));
        a.entries_per_dir_block = 50;
        SafetyWorkspace ws(a);

        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        const int capacity = fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity, 0);
        const std::string err_path = ws / "stderr";
        const int pid = start_program(unoxu_path(), {"-oout", "test.oxu"}, ws.dir.path(),
                                      pipe_fds[1], err_path);
        close(pipe_fds[1]);

        // Wait until the pipe is full: the program is held before the
        // last member.
        int queued = 0;
        for (int tries = 0; tries < 20000 && queued < capacity && !program_ended(pid); ++tries) {
            ioctl(pipe_fds[0], FIONREAD, &queued);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(queued, capacity);
        EXPECT_FALSE(path_exists(ws / (std::string("out/") + c.shown)));
        ASSERT_EQ(rename((ws / (std::string("out/") + c.swapped)).c_str(), (ws / "moved").c_str()),
                  0);
        ASSERT_EQ(symlink((ws / "elsewhere").c_str(), (ws / (std::string("out/") + c.swapped)).c_str()),
                  0);

        std::string out;
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(got));
        close(pipe_fds[0]);
        EXPECT_EQ(wait_program(pid), 7);
        const std::vector<unsigned char> err = read_file(err_path);
        EXPECT_EQ(std::string(err.begin(), err.end()),
                  std::string("Unsafe name \"") + c.shown + "\", skipping.\n");
        EXPECT_TRUE(ws.elsewhere_is_empty());
        // Nothing was written into the folder that was moved away either.
        for (const auto &item : std::filesystem::recursive_directory_iterator(ws / "moved"))
            EXPECT_FALSE(item.is_regular_file()) << item.path();
        EXPECT_EQ(read_file(ws / ("out/f" + std::to_string(fillers - 1))),
                  a.members[c.directories.size() + fillers - 1].data);
    }
}
