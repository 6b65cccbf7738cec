// SPDX-License-Identifier: MIT
// Command-line behaviour of extraction: output names from -o and -j,
// directories, never overwriting (also not through links or pipes), unsafe
// names, the CRC check and its count line, statuses, and write failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

void expect_result(const RunResult &r, const std::string &out, const std::string &err, int status)
{
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
}

// Builds a small tree with two directory entries, files nested under them and at the top, a member
// whose comment holds a backslash, and an empty member. Names use backslashes as separators, and
// the expected output shows them turned into slashes.
FixtureArchive tree()
{
    FixtureArchive a;
    a.members.push_back(dir_member("a"));
    a.members.push_back(dir_member("a\\b"));
    a.members.push_back(file_member("a\\b\\c.txt", 3000, 1));
    a.members.push_back(file_member("top.bin", 70000, 2));
    FixtureMember commented = file_member("a\\note", 12, 3);
    commented.comment = "see \\ here";
    a.members.push_back(commented);
    a.members.push_back(file_member("a\\empty", 0, 4));
    a.block_size = 4096;  // members cross many block boundaries
    return a;
}

}  // namespace

TEST(Extract, TreeWithPrefixAndComments)
{
    FixtureArchive a = tree();
    Workspace ws(a);
    // Creates the -o target before the run, so the test does not depend on whether the program
    // makes it.
    mkdir((ws / "out").c_str(), 0755);
    RunResult r = ws.run({"-oout"});
    // Directory entries print no line. A member's comment follows " - " with its backslash left as
    // stored, while backslashes in names become slashes.
    expect_result(r,
                  "Extracting \"out/a/b/c.txt\"\n"
                  "Extracting \"out/top.bin\"\n"
                  "Extracting \"out/a/note\" - see \\ here\n"
                  "Extracting \"out/a/empty\"\n",
                  "", 0);
    EXPECT_EQ(read_file(ws / "out/a/b/c.txt"), a.members[2].data);
    EXPECT_EQ(read_file(ws / "out/top.bin"), a.members[3].data);
    EXPECT_EQ(read_file(ws / "out/a/note"), a.members[4].data);
    // Existence is checked apart from content, because an empty read alone would not show that the
    // empty member was created.
    EXPECT_TRUE(path_exists(ws / "out/a/empty"));
    EXPECT_TRUE(read_file(ws / "out/a/empty").empty());

    // A second run leaves every file alone and still succeeds.
    RunResult again = ws.run({"-oout"});
    // Skip messages go to standard error, not standard output, and leave the status at 0.
    expect_result(again, "",
                  "File \"out/a/b/c.txt\" exists, skipping.\n"
                  "File \"out/top.bin\" exists, skipping.\n"
                  "File \"out/a/note\" exists, skipping.\n"
                  "File \"out/a/empty\" exists, skipping.\n",
                  0);
}

TEST(Extract, JunkPathsCreateNoDirectoriesAndCollide)
{
    FixtureArchive a;
    a.members.push_back(dir_member("d"));
    a.members.push_back(file_member("d\\x", 10, 1));
    a.members.push_back(file_member("e/x", 20, 2));
    a.members.push_back(file_member("y", 30, 3));
    Workspace ws(a);
    RunResult r = ws.run({"-j"});
    // With -j, "d\x" and "e/x" both become "x", so the first is written and the second is skipped
    // as existing. The directory entry "d" creates nothing, and the content check shows that the
    // first member wins.
    expect_result(r, "Extracting \"x\"\nExtracting \"y\"\n", "File \"x\" exists, skipping.\n", 0);
    EXPECT_FALSE(path_exists(ws / "d"));
    EXPECT_EQ(read_file(ws / "x"), a.members[1].data);
    EXPECT_EQ(read_file(ws / "y"), a.members[3].data);
}

TEST(Extract, WrongCrcIsReportedCountedAndWritten)
{
    // With bad = 1 only m0 carries a wrong CRC; with bad = 2, m0 and m1 do. Each prints one
    // failure line, the count line switches between singular and plural, and the status is 3.
    for (int bad : {1, 2}) {
        SCOPED_TRACE(bad);
        FixtureArchive a;
        for (int i = 0; i < 3; ++i) {
            a.members.push_back(file_member("m" + std::to_string(i), 500, i + 1));
            a.members.back().wrong_crc = i < bad;
        }
        Workspace ws(a);
        RunResult r = ws.run({});
        std::string err;
        for (int i = 0; i < bad; ++i)
            err += "File fails CRC error check\n";
        err += bad == 1 ? "1 error found.\n" : "2 errors found.\n";
        expect_result(r, "Extracting \"m0\"\nExtracting \"m1\"\nExtracting \"m2\"\n", err, 3);
        // Members that fail the CRC check are still written with their full data.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read_file(ws / ("m" + std::to_string(i))), a.members[i].data);
    }
}

TEST(Extract, MessagesKeepTheirOrderOnASharedStream)
{
    FixtureArchive a;
    a.members.push_back(file_member("m0", 50, 1));
    a.members.back().wrong_crc = true;
    a.members.push_back(file_member("m1", 50, 2));
    Workspace ws(a);
    // Runs through a shell with both streams joined into one pipe, so the check sees how the lines
    // interleave. Each CRC failure line comes right after its member's Extracting line, and the
    // count line comes last.
    RunResult r = run_shell("'" + unoxu_path() + "' test.oxu 2>&1 | cat", ws.dir.path());
    EXPECT_EQ(r.out,
              "Extracting \"m0\"\nFile fails CRC error check\nExtracting \"m1\"\n1 error found.\n");
}

TEST(Extract, CannotCreateThenTheUnitGoesOn)
{
    FixtureArchive a;
    a.members.push_back(file_member("first", 5000, 1));
    // The directory "missing" is never in the archive, so creating "missing/x" fails. With
    // 3000-byte blocks and 5000-byte members, this member shares blocks with its neighbours, and
    // "last" must still come out intact after it.
    a.members.push_back(file_member("missing\\x", 5000, 2));
    a.members.push_back(file_member("last", 5000, 3));
    a.block_size = 3000;
    Workspace ws(a);
    RunResult r = ws.run({});
    // A file that cannot be created gives status 7 and prints no error count line.
    expect_result(r, "Extracting \"first\"\nExtracting \"last\"\n",
                  "Cannot create \"missing/x\"\n", 7);
    EXPECT_EQ(read_file(ws / "last"), a.members[2].data);
}

TEST(Extract, ExistingFileInTheMiddleOfAUnit)
{
    // The skipped member's bytes are passed over; the unit goes on forward.
    FixtureArchive a;
    for (int i = 0; i < 4; ++i)
        a.members.push_back(file_member("m" + std::to_string(i), 7000, i + 1));
    a.block_size = 5000;
    Workspace ws(a);
    // A file already sits at m1 with other content; the check below shows it is left untouched.
    write_file(ws / "m1", std::string("keep me"));
    RunResult r = ws.run({});
    expect_result(r, "Extracting \"m0\"\nExtracting \"m2\"\nExtracting \"m3\"\n",
                  "File \"m1\" exists, skipping.\n", 0);
    EXPECT_EQ(read_file(ws / "m1"), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(read_file(ws / "m2"), a.members[2].data);
    EXPECT_EQ(read_file(ws / "m3"), a.members[3].data);
}

TEST(Extract, TheLastStatusStands)
{
    // A CRC failure then a file that cannot be created ends with 7; the
    // reverse order ends with 3.
    for (bool crc_first : {true, false}) {
        SCOPED_TRACE(crc_first);
        FixtureArchive a;
        FixtureMember bad = file_member("bad", 100, 1);
        bad.wrong_crc = true;
        FixtureMember uncreatable = file_member("nowhere\\f", 100, 2);
        a.members.push_back(crc_first ? bad : uncreatable);
        a.members.push_back(crc_first ? uncreatable : bad);
        Workspace ws(a);
        RunResult r = ws.run({});
        // The status comes from the last failure in archive order, whichever kind it is, and the
        // count line counts only the CRC failure.
        EXPECT_EQ(r.status, crc_first ? 7 : 3);
        EXPECT_NE(r.err.find("1 error found.\n"), std::string::npos);
    }
}

TEST(Extract, UnsafeNamesAreRefused)
{
    FixtureArchive a;
    // Each refused name is either absolute or climbs out through a ".." component. "ok..name"
    // shows that ".." inside a component is allowed.
    a.members.push_back(file_member("..\\x", 10, 1));
    a.members.push_back(file_member("\\abs", 10, 2));
    a.members.push_back(file_member("a\\..\\..\\x", 10, 3));
    a.members.push_back(dir_member("..\\dir"));
    a.members.push_back(file_member("ok..name", 10, 4));
    Workspace ws(a);
    mkdir((ws / "out").c_str(), 0755);
    RunResult r = ws.run({"-oout"});
    expect_result(r, "Extracting \"out/ok..name\"\n",
                  "Unsafe name \"../x\", skipping.\n"
                  "Unsafe name \"/abs\", skipping.\n"
                  "Unsafe name \"a/../../x\", skipping.\n"
                  "Unsafe name \"../dir\", skipping.\n",
                  7);
    EXPECT_FALSE(path_exists(ws / "x"));
    EXPECT_FALSE(path_exists(ws / "dir"));
    // The absolute name must not have been written at the filesystem root.
    EXPECT_FALSE(path_exists("/abs"));

    // With -j only the last component counts: "a\..\..\x" becomes "x", a
    // directory entry does nothing, and a name ending in ".." is refused.
    FixtureArchive b;
    b.members.push_back(file_member("a\\..\\..\\x", 10, 3));
    b.members.push_back(dir_member("..\\dir"));
    // The last component of "d\.." is "..", so this name is refused even under -j.
    b.members.push_back(file_member("d\\..", 10, 5));
    Workspace wj(b);
    mkdir((wj / "out").c_str(), 0755);
    RunResult rj = wj.run({"-j", "-oout"});
    expect_result(rj, "Extracting \"out/x\"\n", "Unsafe name \"d/..\", skipping.\n", 7);
}

TEST(Extract, NothingIsWrittenThroughLinksOrPipes)
{
    FixtureArchive a;
    a.members.push_back(file_member("dangling", 10, 1));
    a.members.push_back(file_member("pipe", 10, 2));
    a.members.push_back(file_member("after", 10, 3));
    Workspace ws(a);
    // The link dangles, so a test that follows links would find nothing there. The program must
    // still treat the name as existing and must not create the link's target.
    ASSERT_EQ(symlink("target-does-not-exist", (ws / "dangling").c_str()), 0);
    // Opening a FIFO for writing blocks until a reader appears. The run must skip it as existing
    // and go on to "after".
    ASSERT_EQ(mkfifo((ws / "pipe").c_str(), 0644), 0);
    RunResult r = ws.run({});
    expect_result(r, "Extracting \"after\"\n",
                  "File \"dangling\" exists, skipping.\n"
                  "File \"pipe\" exists, skipping.\n",
                  0);
    EXPECT_FALSE(path_exists(ws / "target-does-not-exist"));
}

TEST(Extract, WriteFailureStopsTheWalk)
{
    // A file-size limit of 512 bytes makes writes fail without a full disk.
    // The first case fails inside a large write, the second only when the
    // stream is flushed at its close.
    for (size_t size : {200000u, 2000u}) {
        SCOPED_TRACE(size);
        FixtureArchive a;
        a.members.push_back(file_member("big", size, 1));
        FixtureMember bad = file_member("never", 10, 2);
        a.members.push_back(bad);
        Workspace ws(a);
        // Ignoring SIGXFSZ makes an oversized write fail with an error instead of killing the
        // process. exec makes the shell's status the program's own.
        RunResult r = run_shell("trap '' XFSZ; ulimit -f 1; exec '" + unoxu_path() + "' test.oxu",
                                ws.dir.path());
        // The write failure ends the run with status 7, before the next member is extracted.
        expect_result(r, "Extracting \"big\"\n", "Cannot write \"big\".\n", 7);
        EXPECT_FALSE(path_exists(ws / "never"));
    }
}

TEST(Extract, ShippedSampleArchive)
{
    // The README's quick start extracts this archive; it must reproduce the
    // files it was made from.
    TempDir dir;
    mkdir((dir / "out").c_str(), 0755);
    const std::string source = std::string(UNOXU_SOURCE_DIR) + "/examples";
    // Runs from a fresh temporary directory with the archive given by its path under the source
    // tree, extracting into "out".
    RunResult r = run_program(unoxu_path(), {"-oout", source + "/sample.oxu"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each listed file must match, byte for byte, the original it was made from under
    // examples/sample.
    for (const char *name : {"docs/readme.txt", "docs/words.txt", "data/noise.bin", "hello.c"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(dir / (std::string("out/") + name)),
                  read_file(source + "/sample/" + name));
    }
}
