// SPDX-License-Identifier: MIT
// oxu against archives made to exhaust it, and the order of its steps where
// that order is what keeps it safe:
//  - a small archive whose directory announces millions of entries (LZ-coded
//    blocks of the same record): test, extract and cat stay within tens of
//    MiB (the directory is walked, never held);
//  - members in deep folders: the folders on the way are opened once for a
//    run of members in them, not once per member (the directories opened
//    are counted by a preloaded library, syscall_watch, so the check does
//    not depend on the machine's speed);
//  - a name refused as unsafe leaves no folder behind;
//  - a signal that arrives right after a member file is created (raised by
//    syscall_watch at that very point) still removes the file, and an
//    interrupted replacement leaves the old file whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_oxu_support.h"

using namespace oxutest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

struct Measured {
    int status = -1;       // exit status, or 128 + signal number
    long max_rss_kib = 0;  // peak resident memory of the program
    std::string err;
};

// Runs oxu with `args` in `cwd`, the variables `env` added to the
// environment, standard output thrown away; measures its peak memory.
Measured run_oxu(const std::vector<std::string> &args, const std::string &cwd,
                 const std::vector<std::string> &env = {})
{
    const std::string err_path = cwd + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        const int null = open("/dev/null", O_RDWR);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        for (const std::string &assignment : env)
            putenv(const_cast<char *>(assignment.c_str()));
        std::vector<char *> argv;
        const std::string program = oxu_path();
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Measured result;
    int wstatus = 0;
    struct rusage usage {};
    if (wait4(pid, &wstatus, 0, &usage) != pid)
        return result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.max_rss_kib = usage.ru_maxrss;
    result.err = as_string(testsupport::read_file(err_path));
    return result;
}

// The environment that loads syscall_watch into the program.
std::vector<std::string> watched(const std::vector<std::string> &more)
{
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + SYSCALL_WATCH,
                                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

unsigned long count_in(const std::string &path)
{
    std::ifstream in(path);
    unsigned long count = 0;
    in >> count;
    return count;
}

// An archive of `blocks` LZ-coded directory blocks, each as many copies of
// one directory entry ("d") as fit: a few dozen bytes per block, a few
// hundred entries each.
std::vector<uint8_t> many_entries_archive(size_t blocks, uint64_t &entries)
{
    oxuw::EntryFields fields;
    fields.attrib = oxuw::attrib_directory;
    fields.date = dos_date(2020, 1, 1);
    const std::vector<uint8_t> record = oxuw::make_entry_record(fields, "d", "", {});
    std::vector<uint8_t> records;
    while (records.size() + record.size() <= oxuw::dir_block_max_bytes)
        records.insert(records.end(), record.begin(), record.end());
    const std::vector<uint8_t> block = oxuw::make_dir_block(records, 1, false);
    entries = uint64_t{blocks} * (records.size() / record.size());
    oxuw::ArchiveHeaderFields header;
    header.dir_offset = oxuw::archive_header_size;
    header.entry_count = static_cast<uint32_t>(entries);
    std::vector<uint8_t> bytes = oxuw::make_archive_header(header);
    bytes.reserve(bytes.size() + blocks * block.size());
    for (size_t i = 0; i < blocks; ++i)
        bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

bool is_empty_folder(const std::string &path)
{
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return false;
    size_t count = 0;
    while (dirent *e = readdir(dir))
        count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    closedir(dir);
    return count == 0;
}

}  // namespace

TEST(OxuBounds, ManyEntriesAreWalkedNotHeld)
{
    testsupport::TempDir dir;
    uint64_t entries = 0;
    // About 1.5 MB (a quarter of that under the sanitizers, which are slow).
    const std::vector<uint8_t> archive = many_entries_archive(sanitized ? 6000 : 24000, entries);
    testsupport::write_file(dir / "many.oxu", archive);
    ASSERT_GT(entries, 1000000u);
    // Within tens of MiB; the sanitizers' own memory on top.
    const long limit_kib = (sanitized ? 256 : 48) * 1024;

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"test", "-q", "many.oxu"}, 0},
        {{"extract", "-q", "--exclude", "*", "-C", "out", "many.oxu"}, 0},
        {{"cat", "many.oxu", "nothing*"}, 8},
        {{"list", "-v", "many.oxu", "nothing"}, 8},
    };
    for (const Case &c : cases) {
        const Measured run = run_oxu(c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
        EXPECT_LT(run.max_rss_kib, limit_kib) << c.args[0];
    }
    EXPECT_FALSE(testsupport::path_exists(dir / "out"));  // nothing taken, nothing made
}

TEST(OxuBounds, DeepFoldersAreOpenedOncePerRun)
{
    // Members in two sibling folders at the end of a path of 120 folders,
    // alternating, and no directory entries: the folders on the way are
    // made and opened by the extraction.
    const size_t depth = 120, members = 400;
    std::string prefix;
    for (size_t i = 0; i < depth; ++i)
        prefix += "p\\";
    std::vector<oxuw::MemberSpec> specs;
    for (size_t i = 0; i < members; ++i)
        specs.push_back(file_spec(prefix + (i % 2 ? "x\\" : "y\\") + "f" + std::to_string(i),
                                  text_bytes(std::to_string(i))));
    oxuw::WritePlan plan;
    plan.strict = false;  // long names, no directory entries
    plan.policy = oxuw::BlockPolicy::stored;
    Workspace ws(specs, plan);

    const Measured run = run_oxu({"extract", "-q", "-C", "out", "a.oxu"}, ws.dir.path(),
                                 watched({"SYSCALL_WATCH_COUNT=" + (ws / "count.txt")}));
    ASSERT_EQ(run.status, 0) << run.err;
    std::string path = ws / "out/";
    for (size_t i = 0; i < depth; ++i)
        path += "p/";
    EXPECT_EQ(testsupport::read_file(path + "x/f399"), text_bytes("399"));
    EXPECT_EQ(testsupport::read_file(path + "y/f0"), text_bytes("0"));
    // Each member opens at most its own last folder again: a walk per member
    // would open about depth * members = 48,000.
    const unsigned long opened = count_in(ws / "count.txt");
    EXPECT_GT(opened, depth);
    EXPECT_LE(opened, depth + members + 8);
}

TEST(OxuBounds, UnsafeNamesLeaveNoFolders)
{
    std::vector<oxuw::MemberSpec> specs = {
        file_spec("a\\..\\..\\evil", text_bytes("out\n")),
        file_spec("b\\c\\..\\..\\..\\evil2", text_bytes("out\n")),
        file_spec("ok\\fine.txt", text_bytes("in\n")),
    };
    oxuw::WritePlan plan;
    plan.strict = false;
    Workspace ws(specs, plan);
    const testsupport::RunResult r = ws.run({"extract", "-C", "out", "a.oxu"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("out/a/../../evil: unsafe name, skipped"), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::path_exists(ws / "out/a"));
    EXPECT_FALSE(testsupport::path_exists(ws / "out/b"));
    EXPECT_FALSE(testsupport::path_exists(ws / "evil"));
    EXPECT_EQ(testsupport::read_file(ws / "out/ok/fine.txt"), text_bytes("in\n"));
}

TEST(OxuBounds, SignalRightAfterCreationRemovesTheFile)
{
    std::vector<oxuw::MemberSpec> specs = {
        file_spec("dir\\new.txt", text_bytes("new contents\n")),
    };
    oxuw::WritePlan plan;
    plan.strict = false;  // no directory entry for dir
    Workspace ws(specs, plan);
    const Measured run = run_oxu({"extract", "-q", "-C", "out", "a.oxu"}, ws.dir.path(),
                                 watched({"SYSCALL_WATCH_RAISE=15"}));
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_TRUE(is_empty_folder(ws / "out/dir"));

    // A replacement cut short the same way: the old file stays whole and
    // the temporary beside it goes.
    testsupport::write_file(ws / "out/dir/new.txt", std::string("old contents\n"));
    const Measured replacing = run_oxu({"extract", "-q", "-f", "-C", "out", "a.oxu"},
                                       ws.dir.path(), watched({"SYSCALL_WATCH_RAISE=15"}));
    EXPECT_EQ(replacing.status, 128 + SIGTERM) << replacing.err;
    EXPECT_EQ(testsupport::read_file(ws / "out/dir/new.txt"), text_bytes("old contents\n"));
    EXPECT_EQ(testsupport::snapshot(ws / "out").size(), 2u);  // dir and dir/new.txt
}
