// SPDX-License-Identifier: MIT
// What reaches the user's terminal: control characters of stored names and
// comments shown escaped on a terminal and passed on unchanged through a
// pipe; a standard output that cannot be written is a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frontend/terminal.h"
#include "support/fixture.h"
#include "support/run_program.h"

using namespace testsupport;
using frontend::escape_controls;
using frontend::TextKind;

namespace {

// Runs the program on a pseudo-terminal (standard output and standard error
// both) with output post-processing off, so that line feeds arrive as they
// were written; prints what arrived and ends with the program's status.
constexpr char pty_runner[] = R"(
import os, pty, sys, termios
pid, fd = pty.fork()
if pid == 0:
    attrs = termios.tcgetattr(1)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(1, termios.TCSANOW, attrs)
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
)";

const std::string hostile_name = "a\x1b]0;title\x07" "b\rExtracting \"c\"";
const std::string hostile_comment = "c\x1b[2Jd\re\r\n\tf";
const std::string archive_comment = "top\x1b[2J\r\nline\x7f\n";

FixtureArchive hostile_archive()
{
    FixtureArchive a;
    a.comment.assign(archive_comment.begin(), archive_comment.end());
    a.members.push_back(file_member(hostile_name, 10));
    a.members.back().comment = hostile_comment;
    return a;
}

}  // namespace

TEST(Terminal, EscapesControlCharacters)
{
    struct Case {
        std::string text;
        TextKind kind;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain name.txt", TextKind::name, "plain name.txt"},
        {"\x1b[2J", TextKind::name, "\\033[2J"},
        {std::string("a\0b", 3), TextKind::name, "a\\000b"},
        {"\x01\x1f\x7f\x80\xff", TextKind::name, "\\001\\037\\177\\200\xff"},
        // C1 controls: as single bytes outside UTF-8, and as UTF-8 characters
        // (U+009B is C2 9B); 0x9B inside another character stays.
        {"a\x9b" "2Jb\x85\x9f\xa0", TextKind::name, "a\\233" "2Jb\\205\\237\xa0"},
        {"\xc2\x9b" "2J\xc2\x80\xc2\xa0", TextKind::name, "\\302\\233" "2J\\302\\200\xc2\xa0"},
        {"p\xc4\x9b" "kn\xc3\xbd \xe2\x80\x9b \xf0\x9f\x98\x80", TextKind::name,
         "p\xc4\x9b" "kn\xc3\xbd \xe2\x80\x9b \xf0\x9f\x98\x80"},
        {"\xc2\x9b\xc2", TextKind::comment, "\\302\\233\xc2"},  // a cut-short lead byte is no control
        {"\xe0\x9b\xc4", TextKind::name, "\xe0\\233\xc4"},        // not well-formed: bytes alone
        {"tab\tlf\ncr\r\n", TextKind::name, "tab\\011lf\\012cr\\015\\012"},
        {"tab\tlf\ncr\r\n", TextKind::comment, "tab\tlf\ncr\r\n"},
        {"cr\rx\r", TextKind::comment, "cr\\015x\\015"},
        {"bell\x07\x1b]0;t\x07", TextKind::comment, "bell\\007\\033]0;t\\007"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escape_controls(c.text, c.kind), c.shown);
    }
}

TEST(Terminal, NamesAndCommentsShowEscapedOnATerminalOnly)
{
    TempDir dir;
    write_file(dir / "test.oxu", build_fixture(hostile_archive()).bytes);
    write_file(dir / "pty_run.py", std::string(pty_runner));
    const std::string on_pty = "python3 pty_run.py '" + unoxu_path() + "' ";

    const std::string shown_name = "a\\033]0;title\\007b\\015Extracting \"c\"";
    const std::string shown_archive_comment = "\ntop\\033[2J\r\nline\\177\n\n";
    const std::string extracting =
        "Extracting \"" + shown_name + "\" - c\\033[2Jd\\015e\r\n\tf\n";
    RunResult extract = run_shell(on_pty + "test.oxu", dir.path());
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(extract.out, shown_archive_comment + extracting);
    EXPECT_EQ(read_file(dir / hostile_name), sample_bytes(10));

    RunResult again = run_shell(on_pty + "test.oxu", dir.path());
    EXPECT_EQ(again.out,
              shown_archive_comment + "File \"" + shown_name + "\" exists, skipping.\n");

    RunResult list = run_shell(on_pty + "-l test.oxu", dir.path());
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find(" " + shown_name + "\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos);

    // Through pipes and files every byte stays as stored.
    RunResult piped = run_program(unoxu_path(), {"test.oxu"}, dir.path());
    EXPECT_EQ(piped.out, "\n" + archive_comment + "\n");
    EXPECT_EQ(piped.err, "File \"" + hostile_name + "\" exists, skipping.\n");
    RunResult listed = run_program(unoxu_path(), {"-l", "test.oxu"}, dir.path());
    EXPECT_NE(listed.out.find(" " + hostile_name + "\n"), std::string::npos);
}

// The byte 0x9B alone is a control sequence introducer to a terminal that
// reads single bytes, C2 9B the same to one that reads UTF-8; within
// U+011B (C4 9B) it is neither.
TEST(Terminal, C1ControlsShowEscapedOnATerminalOnly)
{
    const std::string lone = "x\x9b" "31mred";
    const std::string utf8_c1 = "y\xc2\x9b" "2J";
    const std::string inside = "p\xc4\x9b" "kn\xc3\xad";  // U+011B and U+00ED
    FixtureArchive a;
    a.comment = {0xC2, 0x9B, '2', 'J', '\n'};
    for (const std::string &name : {lone, utf8_c1, inside})
        a.members.push_back(file_member(name, 4));
    TempDir dir;
    write_file(dir / "test.oxu", build_fixture(a).bytes);
    write_file(dir / "pty_run.py", std::string(pty_runner));

    RunResult list = run_shell("python3 pty_run.py '" + unoxu_path() + "' -l test.oxu", dir.path());
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out.rfind("\n\\302\\2332J\n", 0), 0u) << list.out;
    for (const std::string &shown : {std::string("x\\23331mred"), std::string("y\\302\\2332J"), inside})
        EXPECT_NE(list.out.find(" " + shown + "\n"), std::string::npos) << shown << "\n" << list.out;
    EXPECT_EQ(list.out.find("\x9b" "31m"), std::string::npos);

    RunResult piped = run_program(unoxu_path(), {"-l", "test.oxu"}, dir.path());
    EXPECT_EQ(piped.out.rfind("\n\xc2\x9b" "2J\n", 0), 0u);
    for (const std::string &name : {lone, utf8_c1, inside})
        EXPECT_NE(piped.out.find(" " + name + "\n"), std::string::npos) << name;
}

TEST(Terminal, AStandardOutputThatCannotBeWrittenIsAFailure)
{
    FixtureArchive a;
    a.members.push_back(file_member("x", 10));
    for (const char *mode : {"-l", "-oout"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        write_file(dir / "test.oxu", build_fixture(a).bytes);
        mkdir((dir / "out").c_str(), 0755);
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const int pid = start_program(unoxu_path(), {mode, "test.oxu"}, dir.path(), full,
                                      dir / "stderr");
        close(full);
        EXPECT_EQ(wait_program(pid), 7);
        const std::vector<unsigned char> err = read_file(dir / "stderr");
        EXPECT_EQ(std::string(err.begin(), err.end()), "Cannot write standard output.\n");
    }
}
