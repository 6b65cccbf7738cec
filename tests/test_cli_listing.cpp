// SPDX-License-Identifier: MIT
// Command-line behaviour up to the listing: options, the archive name and
// its default extension, locating and checking the archive, the comment,
// the directory and the listing format.  Each case runs the built program
// and compares standard output, standard error and the exit status exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "oxuw/structures.h"
#include "support/fixture.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

// Printed on standard error, with exit status 1, for an unknown option in any position and for an
// empty command line; the text ends with a blank line.
const std::string usage =
    "Usage: unoxu [-[jl] -o<output_path>] <archive name>\n"
    " -j       Junk stored directory info\n"
    " -l       List archive contents\n"
    " -o<path> Set output path\n"
    "\n";

// The heading comes before the first entry line. In the directory-damage cases it is printed even
// when no entry follows, so it is the expected output on its own.
const std::string list_head =
    "      Size   Last Modified   Name\n"
    "---------- ----------------- ------------------------------------------------\n";

// The member with attrib 1 is a directory entry and is absent from the listing below. Its
// backslash-separated names are listed with slashes, and the empty "docs\c" still gets a line of
// size 0.
FixtureArchive three_files_and_a_directory()
{
    FixtureArchive a;
    FixtureMember dir;
    dir.name = "docs";
    dir.attrib = 1;
    a.members.push_back(dir);
    a.members.push_back(file_member("docs\\a.txt", 1234, 1));
    a.members.push_back(file_member("b.bin", 5, 2));
    a.members.push_back(file_member("docs\\c", 0, 3));
    return a;
}

// Sizes are right-aligned in ten columns: 1234 takes six spaces and 5 takes nine. The date and
// time are those that file_member gives by default.
const std::string three_files_listing =
    list_head +
    "      1234 Mar 07 1998  0:00 docs/a.txt\n"
    "         5 Mar 07 1998  0:00 b.bin\n"
    "         0 Mar 07 1998  0:00 docs/c\n";

// The TempDir member is declared before result, so it exists when the constructor body writes the
// archive into it and runs the program there. It lives as long as the object, so tests can inspect
// the extracted files afterwards.
struct ArchiveRun {
    TempDir dir;
    RunResult result;

    ArchiveRun(const std::vector<uint8_t> &archive, const std::vector<std::string> &args,
        const std::string &archive_name = "test.oxu")
    {
        write_file(dir / archive_name, archive);
        result = run_program(unoxu_path(), args, dir.path());
    }
};

// Uses EXPECT rather than ASSERT so that a mismatch in output, error text and status is each
// reported in the same run.
void expect_result(const RunResult &r, const std::string &out, const std::string &err, int status)
{
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
}

}  // namespace

// An unknown letter such as x or q gets the usage text wherever it appears, even clustered after a
// valid l. Valid options with no remaining name, including a bare "-", get the shorter message
// instead.
TEST(CommandLine, UsageAndMissingName)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{}, usage, 1},
        {{"-x", "a.oxu"}, usage, 1},
        {{"a.oxu", "-x"}, usage, 1},
        {{"-lq"}, usage, 1},
        {{"-l"}, "No archive name specified\n", 1},
        {{"-"}, "No archive name specified\n", 1},
        {{"-j", "-l", "-oout"}, "No archive name specified\n", 1},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult r = run_program(unoxu_path(), c.args, dir.path());
        expect_result(r, "", c.err, c.status);
    }
}

// ".oxu" is added only when the last path component has no dot anywhere. A trailing dot ("data.")
// or a leading one (".data", "dir/.x") suppresses it, but a dot in a parent directory
// ("old.dir/data") does not. Each failure exits with status 5.
TEST(CommandLine, DefaultExtensionInTheOpenFailure)
{
    struct Case {
        std::string given;
        std::string opened;
    } cases[] = {
        {"data", "data.oxu"},           {"data.bin", "data.bin"},
        {"data.", "data."},             {".data", ".data"},
        {"old.dir/data", "old.dir/data.oxu"}, {"dir/.x", "dir/.x"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        RunResult r = run_program(unoxu_path(), {c.given}, dir.path());
        expect_result(r, "", "Cannot open \"" + c.opened + "\" for reading.\n", 5);
    }
}

TEST(CommandLine, DefaultExtensionOpensTheArchive)
{
    auto built = build_fixture(three_files_and_a_directory());
    // "test" has no dot, so the program opens "test.oxu", the name ArchiveRun wrote.
    ArchiveRun run(built.bytes, {"-l", "test"});
    expect_result(run.result, three_files_listing, "", 0);
}

TEST(CommandLine, DirectoryAsArchiveName)
{
    TempDir dir;
    // The default extension turns "folder" into "folder.oxu", which exists but is a directory, so
    // it fails exactly like a missing file.
    mkdir((dir / "folder.oxu").c_str(), 0755);
    RunResult r = run_program(unoxu_path(), {"folder"}, dir.path());
    expect_result(r, "", "Cannot open \"folder.oxu\" for reading.\n", 5);
}

// A named pipe that no one writes would hold a plain open() for ever; it
// and every other thing that is neither a file nor a disk cannot be
// opened (the run is bounded by timeout(1) so that a hang fails the test).
TEST(CommandLine, ArchiveNameThatIsNoFileOrDiskCannotBeOpened)
{
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.oxu").c_str(), 0644), 0);
    ASSERT_EQ(symlink("pipe.oxu", (dir / "to_pipe.oxu").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir / "null.oxu").c_str()), 0);
    write_file(dir / "real.oxu", build_fixture(three_files_and_a_directory()).bytes);
    ASSERT_EQ(symlink("real.oxu", (dir / "to_real.oxu").c_str()), 0);
    // The fifo, a symlink to it and a symlink to /dev/null are each refused in both listing and
    // extraction mode with the ordinary open failure.
    for (const std::string name : {"pipe.oxu", "to_pipe.oxu", "null.oxu"}) {
        for (const char *mode : {"-l", "-ooutput"}) {
            SCOPED_TRACE(name + " " + mode);
            RunResult r = run_shell("timeout 60 '" + unoxu_path() + "' " + mode + " " + name, dir.path());
            expect_result(r, "", "Cannot open \"" + name + "\" for reading.\n", 5);
        }
    }
    // A symlink to a regular file is followed, and the default extension turns "to_real" into
    // "to_real.oxu".
    RunResult r = run_program(unoxu_path(), {"-l", "to_real"}, dir.path());
    expect_result(r, three_files_listing, "", 0);
}

TEST(CommandLine, OptionsClusterAndDoNotChangeTheListing)
{
    auto built = build_fixture(three_files_and_a_directory());
    // Clustering in either order, options after the name, an output path in list mode and a second
    // name after the archive all yield the same listing.
    const std::vector<std::vector<std::string>> lines = {
        {"-l", "test.oxu"},         {"-jl", "test.oxu"},  {"-lj", "test.oxu"},
        {"-j", "-l", "test.oxu"},   {"-l", "test.oxu", "-j"},
        {"-l", "-oout", "test.oxu"}, {"-l", "test.oxu", "ignored.oxu"},
    };
    for (const auto &args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ArchiveRun run(built.bytes, args);
        expect_result(run.result, three_files_listing, "", 0);
    }
}

TEST(CommandLine, OutputPathParsing)
{
    // '-ol' sets the prefix 'l/' and not list mode; '-o' then a separate
    // argument makes that argument the archive name.
    FixtureArchive a;
    a.members.push_back(file_member("x.txt", 10));
    auto built = build_fixture(a);
    {
        // ArchiveRun supplies the directory and archive here; its own run happens before "l"
        // exists and its result is not checked. Only the second run, made after mkdir, is
        // compared.
        ArchiveRun run(built.bytes, {"-ol", "test.oxu"});
        mkdir((run.dir / "l").c_str(), 0755);
        RunResult r = run_program(unoxu_path(), {"-ol", "test.oxu"}, run.dir.path());
        expect_result(r, "Extracting \"l/x.txt\"\n", "", 0);
        EXPECT_TRUE(path_exists(run.dir / "l/x.txt"));
    }
    // "out" and "out/" give the same prefix, so a slash is added only when the path does not
    // already end in one.
    for (const char *opt : {"-oout", "-oout/"}) {
        ArchiveRun run(built.bytes, {"-l", "test.oxu"});
        mkdir((run.dir / "out").c_str(), 0755);
        RunResult r = run_program(unoxu_path(), {opt, "test.oxu"}, run.dir.path());
        expect_result(r, "Extracting \"out/x.txt\"\n", "", 0);
    }
    {
        // The bare "-o" sets an empty prefix, "out" becomes the archive name and gets the default
        // extension, and "test.oxu" is ignored as a second name.
        ArchiveRun run(built.bytes, {"-o", "out", "test.oxu"});
        expect_result(run.result, "", "Cannot open \"out.oxu\" for reading.\n", 5);
    }
    {
        // A later -o replaces an earlier one; -o alone empties the prefix.
        ArchiveRun run(built.bytes, {"-oout", "-o", "test.oxu"});
        expect_result(run.result, "Extracting \"x.txt\"\n", "", 0);
    }
}

TEST(ArchiveHeader, TooSmallOrWithoutSignature)
{
    // None of these sizes contains the signature, so shorter and longer files alike give status 4.
    // The header is 42 bytes long (see the comment block at archive_start + 42).
    for (size_t size : {0, 43, 44, 100}) {
        SCOPED_TRACE(size);
        ArchiveRun run(std::vector<uint8_t>(size, 'x'), {"-l", "test.oxu"});
        expect_result(run.result, "", "Not an OXU archive.\n", 4);
    }
}

TEST(ArchiveHeader, FoundBehindAStub)
{
    FixtureArchive a = three_files_and_a_directory();
    a.stub = sample_bytes(1000, 9);
    a.comment = {'h', 'i'};
    auto built = build_fixture(a);
    ArchiveRun run(built.bytes, {"-l", "test.oxu"});
    // A non-empty comment is printed between a leading blank line and a newline, ahead of the
    // listing heading.
    expect_result(run.result, "\nhi\n" + three_files_listing, "", 0);

    // The members are read at the stub's length plus their stored offsets.
    ArchiveRun extract(built.bytes, {"test.oxu"});
    expect_result(extract.result,
                  "\nhi\nExtracting \"docs/a.txt\"\nExtracting \"b.bin\"\nExtracting \"docs/c\"\n", "",
                  0);
    EXPECT_EQ(read_file(extract.dir / "docs/a.txt"), a.members[1].data);
}

TEST(ArchiveHeader, SignatureSearchBoundary)
{
    // The whole header must lie within the first 32768 bytes: a signature at
    // 32726 is found, one at 32727 is not.
    for (size_t stub : {32726u, 32727u}) {
        SCOPED_TRACE(stub);
        FixtureArchive a = three_files_and_a_directory();
        a.stub = std::vector<uint8_t>(stub, 0);
        auto built = build_fixture(a);
        ArchiveRun run(built.bytes, {"-l", "test.oxu"});
        if (stub == 32726)
            expect_result(run.result, three_files_listing, "", 0);
        else
            expect_result(run.result, "", "Not an OXU archive.\n", 4);
    }
}

TEST(ArchiveHeader, LowerOfTwoSignaturesIsTaken)
{
    FixtureArchive a = three_files_and_a_directory();
    a.stub = std::vector<uint8_t>(200, 0);
    // These four bytes form a signature at offset 50, ahead of the real one at 200. The zeros that
    // follow it do not satisfy the header check, which gives status 3, not 4.
    a.stub[50] = 'O', a.stub[51] = 'X', a.stub[52] = 'U', a.stub[53] = '\n';
    auto built = build_fixture(a);
    ArchiveRun run(built.bytes, {"-l", "test.oxu"});
    // The false signature inside the stub fails the header check.
    expect_result(run.result, "", "Archive is damaged.\n", 3);
}

TEST(ArchiveHeader, DamagedHeaderAndFlags)
{
    struct Case {
        const char *what;
        uint16_t flags;
        bool break_check;
        std::string err;
        int status;
    } cases[] = {
        {"wrong check", 0, true, "Archive is damaged.\n", 3},
        {"multiple volumes", 1, false, "Multiple-volume OXU archives not supported.\n", 2},
        {"enciphered", 4, false, "Deciphering not supported.\n", 2},
        {"both", 5, false, "Multiple-volume OXU archives not supported.\n", 2},
        {"other bits", 0xFFFA, false, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureArchive a = three_files_and_a_directory();
        a.flags = c.flags;
        a.comment = {'c'};
        auto built = build_fixture(a);
        if (c.break_check)
            built.bytes[40] ^= 1;
        ArchiveRun list(built.bytes, {"-l", "test.oxu"});
        if (c.status == 0) {
            // 0xFFFA has every bit set except 1 and 4, so flags other than those two are ignored.
            // The "both" case with flags 5 shows that multiple volumes are reported before
            // deciphering.
            expect_result(list.result, "\nc\n" + three_files_listing, "", 0);
        } else {
            // Refused before anything is printed, in both modes.
            expect_result(list.result, "", c.err, c.status);
            ArchiveRun extract(built.bytes, {"test.oxu"});
            expect_result(extract.result, "", c.err, c.status);
            EXPECT_FALSE(path_exists(extract.dir / "b.bin"));
        }
    }
}

TEST(ArchiveHeader, NoEntriesPrintsNothing)
{
    FixtureArchive a = three_files_and_a_directory();
    a.entry_count_override = true;
    a.entry_count = 0;
    // Flags 5 would otherwise be refused with status 2. With an entry count of 0, the run prints
    // neither the comment nor the heading and exits 0.
    a.flags = 5;  // not even the flags are looked at
    a.comment = {'c'};
    auto built = build_fixture(a);
    ArchiveRun run(built.bytes, {"-l", "test.oxu"});
    expect_result(run.result, "", "", 0);
}

TEST(ArchiveComment, Cases)
{
    std::vector<uint8_t> long_text = sample_bytes(5000, 4);
    // Mapping every byte into a..z keeps NULs out of the text, so all of the first 4175 bytes are
    // printed. The "NUL inside" case shows that printing stops at the first NUL.
    for (auto &b : long_text)
        b = static_cast<uint8_t>('a' + b % 26);
    const std::string printed_long(long_text.begin(), long_text.begin() + 4175);

    struct Case {
        const char *what;
        std::vector<uint8_t> text;
        std::string out_prefix;
    } cases[] = {
        {"plain", {'H', 'e', 'l', 'l', 'o'}, "\nHello\n"},
        {"NUL inside", {'a', 'b', 0, 'c', 'd'}, "\nab\n"},
        {"longer than 4175 bytes", long_text, "\n" + printed_long + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureArchive a = three_files_and_a_directory();
        a.comment = c.text;
        auto built = build_fixture(a);
        ArchiveRun run(built.bytes, {"-l", "test.oxu"});
        expect_result(run.result, c.out_prefix + three_files_listing, "", 0);
    }
}

TEST(ArchiveComment, Failures)
{
    FixtureArchive a = three_files_and_a_directory();
    a.comment = {'a', 'b', 'c'};
    auto built = build_fixture(a);
    // archive_start is the stub length, 0 here, so the comment block begins right after the
    // 42-byte header.
    const size_t block = built.archive_start + 42;  // the comment follows the header

    {
        // A length of 0: not one byte can be read.
        auto bytes = built.bytes;
        bytes[block] = 0, bytes[block + 1] = 0;
        ArchiveRun run(bytes, {"-l", "test.oxu"});
        expect_result(run.result, "", "Unexpected end of file.\n", 3);
    }
    {
        // A check computed over other bytes.
        auto bytes = built.bytes;
        // Replacing a byte of the stored text leaves the stored check computed over the original
        // bytes, so status 3 follows.
        bytes[block + 4] = 'x';
        ArchiveRun run(bytes, {"-l", "test.oxu"});
        expect_result(run.result, "", "Archive is damaged.\n", 3);
    }
    {
        // The check covers only the first 4175 bytes of a longer text.
        FixtureArchive b = three_files_and_a_directory();
        b.comment = std::vector<uint8_t>(4175, 'z');
        auto bytes = build_fixture(b).bytes;
        const size_t head = 42;
        // With no stub the block's length field sits at bytes 42 and 43: 0x88 + 0x13 × 256 = 5000.
        // All 4175 bytes are present, so the check over them still matches.
        bytes[head] = 0x88, bytes[head + 1] = 0x13;  // claims 5000; the check still fits
        ArchiveRun run(bytes, {"-l", "test.oxu"});
        EXPECT_EQ(run.result.status, 0) << run.result.err;
    }
    {
        // A comment cut short by the end of the file, after some bytes were
        // read, fails its check even when it was computed over those bytes.
        auto file = build_fixture(three_files_and_a_directory()).bytes;
        // The new block goes at the current end of the file. Bytes 16 to 19 receive its offset in
        // little-endian order, and the header check is recomputed so that only the short comment
        // fails.
        const uint32_t offset = static_cast<uint32_t>(file.size());
        auto block = oxuw::make_comment_block({'a', 'b', 'c'});
        block[0] = 6;  // claims six bytes; three follow
        file.insert(file.end(), block.begin(), block.end());
        file[16] = static_cast<uint8_t>(offset), file[17] = static_cast<uint8_t>(offset >> 8);
        file[18] = static_cast<uint8_t>(offset >> 16), file[19] = static_cast<uint8_t>(offset >> 24);
        oxuw::set_header_check(file.data());
        ArchiveRun run(file, {"-l", "test.oxu"});
        expect_result(run.result, "", "Archive is damaged.\n", 3);
    }
    {
        // Comment and directory offsets beyond the end of the file.
        for (size_t field : {16u, 4u}) {
            auto file = build_fixture(three_files_and_a_directory()).bytes;
            // Setting the third byte to 0x7F makes the offset at least 0x7F0000 = 8323072, far
            // past the end of the file. Field 16 is the comment offset and field 4 the directory
            // offset, and each yields the end-of-file failure.
            file[field + 2] = 0x7F;
            oxuw::set_header_check(file.data());
            ArchiveRun run(file, {"-l", "test.oxu"});
            expect_result(run.result, "", "Unexpected end of file.\n", 3);
        }
    }
}

namespace {

FixtureArchive five_files()
{
    FixtureArchive a;
    for (int i = 0; i < 5; ++i)
        a.members.push_back(file_member("f" + std::to_string(i), 10 + i, i + 1));
    return a;
}

// The sizes 10 to 14 have two digits, so eight spaces right-align them in the ten-column size
// field.
std::string five_files_lines(int n)
{
    std::string s = list_head;
    for (int i = 0; i < n; ++i)
        s += "        " + std::to_string(10 + i) + " Mar 07 1998  0:00 f" + std::to_string(i) + "\n";
    return s;
}

}  // namespace

TEST(Directory, DamageAtTheFourthEntryAfterThreeLines)
{
    auto built = build_fixture(five_files());
    struct Case {
        const char *what;
        size_t byte;  // offset within the fourth record
    } cases[] = {{"check field", 36}, {"name byte", 38}, {"reserved byte", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = built.bytes;
        // Flipping 0x20 in the check, in the first name byte or in a reserved byte each fails the
        // fourth record. The first three lines were already printed, so they stay on standard
        // output ahead of the error.
        bytes[built.entry_offsets[3] + c.byte] ^= 0x20;
        ArchiveRun run(bytes, {"-l", "test.oxu"});
        expect_result(run.result, five_files_lines(3), "Archive directory is damaged.\n", 3);
    }
}

TEST(Directory, BlockAndRecordFailures)
{
    auto built = build_fixture(five_files());
    {
        auto bytes = built.bytes;
        // A changed signature byte fails the first directory block, so only the heading is
        // printed.
        bytes[built.dir_start + 3] = 'd';  // signature
        ArchiveRun run(bytes, {"-l", "test.oxu"});
        expect_result(run.result, list_head, "Archive directory is damaged.\n", 3);
    }
    {
        // The header asks for a sixth entry.  With nothing after the block,
        // the next block's signature cannot be read; with 20 more bytes in
        // the block, they are too few for a record.
        auto bytes = built.bytes;
        // Byte 8 of the header is the entry count; raising it from 5 to 6 and recomputing the
        // header check makes the program look for one entry past the five that exist.
        bytes[built.archive_start + 8] = 6;
        oxuw::set_header_check(bytes.data() + built.archive_start);
        ArchiveRun run(bytes, {"-l", "test.oxu"});
        expect_result(run.result, five_files_lines(5), "Unexpected end of file.\n", 3);

        // Unpacked size (bits 5..24) and packed size (bits 25..44) grow by 20.
        uint64_t fields = 0;
        // The six bytes after dir_start + 6 are read as a 48-bit little-endian value. Adding 20 <<
        // 5 and 20 << 25 raises both sizes by 20 without touching the neighbouring bits.
        const size_t body = built.dir_start + 6;
        for (int i = 0; i < 6; ++i)
            fields |= uint64_t{bytes[body + i]} << (8 * i);
        fields += (uint64_t{20} << 5) + (uint64_t{20} << 25);
        for (int i = 0; i < 6; ++i)
            bytes[body + i] = static_cast<uint8_t>(fields >> (8 * i));
        // The 20 zero bytes that the block now claims are appended. They are fewer than the 38
        // bytes that precede a record's name, so the sixth record is damaged rather than cut
        // short.
        bytes.insert(bytes.end(), 20, 0);
        ArchiveRun padded(bytes, {"-l", "test.oxu"});
        expect_result(padded.result, five_files_lines(5), "Archive directory is damaged.\n", 3);
    }
    {
        // The extra part is covered by the check.
        FixtureArchive a = five_files();
        a.members[0].extra = {1, 2, 3, 4};
        auto b = build_fixture(a);
        // The name "f0" takes 2 bytes after the 38-byte fixed part, so this flips the second byte
        // of the extra part.
        b.bytes[b.entry_offsets[0] + 38 + 2 + 1] ^= 1;
        ArchiveRun run(b.bytes, {"-l", "test.oxu"});
        expect_result(run.result, list_head, "Archive directory is damaged.\n", 3);
    }
    {
        // The directory ends in the file before its signature is complete.
        auto bytes = built.bytes;
        // Only three bytes of the directory block remain, not enough for its signature.
        bytes.resize(built.dir_start + 3);
        ArchiveRun run(bytes, {"-l", "test.oxu"});
        expect_result(run.result, list_head, "Unexpected end of file.\n", 3);
    }
}

TEST(Directory, VersionTest)
{
    struct Case {
        uint16_t version;
        bool damaged;
        std::string err;
        int status;
    } cases[] = {
        {0x010A, false, "", 0},
        {0xF10A, false, "", 0},
        {0x010B, false, "This archive requires UnOXU version 1.11 or higher", 2},
        {0x0205, false, "This archive requires UnOXU version 2.5 or higher", 2},
        {0x0200, true, "This archive requires UnOXU version 2.0 or higher", 2},
    };
    // The high four bits of the version are ignored (0xF10A passes like 0x010A). The rest is
    // printed as high byte and low byte in decimal, so 0x010B is 1.11. The damaged 0x0200 case
    // still gives the version message, so the version is tested before the record check.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        FixtureArchive a = five_files();
        a.members[1].version = c.version;
        auto b = build_fixture(a);
        if (c.damaged)
            b.bytes[b.entry_offsets[1] + 36] ^= 0xFF;
        ArchiveRun run(b.bytes, {"-l", "test.oxu"});
        if (c.status == 0)
            expect_result(run.result, five_files_lines(5), "", 0);
        else
            expect_result(run.result, five_files_lines(1), c.err, c.status);
    }
}

TEST(Listing, DatesTimesAndNames)
{
    struct Case {
        uint16_t date, time;
        const char *name;
        uint32_t size;
        std::string line;
    } cases[] = {
        {(18 << 9) | (3 << 5) | 7, (9 << 11) | (5 << 5) | 3, "docs\\a.txt", 1234,
         "      1234 Mar 07 1998  9:05 docs/a.txt\n"},
        {0, 0, "zero", 0, "         0 ??? 00 1980  0:00 zero\n"},
        {(127 << 9) | (13 << 5) | 31, (23 << 11) | (59 << 5), "m13", 7,
         "         7 ??? 31 2107 23:59 m13\n"},
        {(1 << 9) | (12 << 5) | 1, (31 << 11) | (63 << 5), "a\\b\\c", 3,
         "         3 Dec 01 1981 31:63 a/b/c\n"},
        {(1 << 9) | (15 << 5) | 1, 0, "m15", 1, "         1 ??? 01 1981  0:00 m15\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FixtureArchive a;
        FixtureMember m = file_member(c.name, c.size);
        m.date = c.date;
        m.time = c.time;
        a.members.push_back(m);
        ArchiveRun run(build_fixture(a).bytes, {"-l", "test.oxu"});
        expect_result(run.result, list_head + c.line, "", 0);
    }
}

TEST(Listing, NameEndsAtItsFirstNulAndCommentsAreNotListed)
{
    FixtureArchive a;
    // The stored name holds five bytes, but the listing stops at the NUL. The member comment,
    // although stored with a backslash, never appears.
    FixtureMember m = file_member(std::string("ab\0cd", 5), 4);
    m.comment = "a\\comment";
    a.members.push_back(m);
    ArchiveRun run(build_fixture(a).bytes, {"-l", "test.oxu"});
    expect_result(run.result, list_head + "         4 Mar 07 1998  0:00 ab\n", "", 0);
}

TEST(Directory, SplitOverStoredAndLzBlocks)
{
    FixtureArchive a;
    for (int i = 0; i < 40; ++i)
        a.members.push_back(file_member("dir\\member" + std::to_string(i), 100 + i, i + 1));
    // 40 entries at 7 per block make six directory blocks, and dir_methods mixes the stored and LZ
    // methods among them.
    a.entries_per_dir_block = 7;
    a.dir_methods = {0, 1, 1, 0, 1};
    std::string expected = list_head;
    // The sizes 100 to 139 have three digits, hence seven spaces of padding.
    for (int i = 0; i < 40; ++i)
        expected += "       " + std::to_string(100 + i) + " Mar 07 1998  0:00 dir/member" +
                    std::to_string(i) + "\n";
    ArchiveRun run(build_fixture(a).bytes, {"-l", "test.oxu"});
    expect_result(run.result, expected, "", 0);

    // Directory blocks read between members leave the unit's stream position
    // alone: every member extracts.
    ArchiveRun extract(build_fixture(a).bytes, {"-j", "test.oxu"});
    EXPECT_EQ(extract.result.status, 0) << extract.result.err;
    EXPECT_EQ(extract.result.err, "");
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(read_file(extract.dir / ("member" + std::to_string(i))), a.members[i].data);
}
