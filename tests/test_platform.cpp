// SPDX-License-Identifier: MIT
// The platform layer's rules that hold on every system, shown without the
// system: the output-folder walk over a stand-in file system whose links
// (any reparse point, on Windows) stand where the tests put them, also
// swapped in for a folder in the middle of a walk, which neither Wine nor
// an ordinary test machine can show; the system's own calls on a real
// folder (on Linux the POSIX ones, under Wine the Windows ones), a
// read-only file replaced among them; the rule for a rename over a
// read-only file on Windows; and the table of names that Windows reserves.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "extract/output_dir.h"
#include "platform/platform.h"
#include "platform/windows_names.h"
#include "platform/windows_replace.h"

namespace {

using oxu::OutputDir;
using oxu::platform::Handle;
using oxu::platform::Kind;
using oxu::platform::NativeHandle;
using oxu::platform::Result;

// A tree of folders, files and links.  Handles are numbers far above any
// the system hands out, so that closing one (Handle's destructor) is a
// harmless failure of the real call.
class FakeFileSystem final : public oxu::platform::FileSystem {
public:
    struct Node {
        Kind kind = Kind::directory;
        int parent = -1;
        std::map<std::string, int> children;
    };

    FakeFileSystem() { nodes.push_back(Node{}); }  // node 0: the output folder

    int add(int parent, const std::string &name, Kind kind)
    {
        nodes.push_back(Node{kind, parent, {}});
        const int id = static_cast<int>(nodes.size()) - 1;
        nodes[static_cast<size_t>(parent)].children[name] = id;
        return id;
    }
    // Puts a link in place of whatever stands at name (as an attacker's
    // rename would).
    void swap_for_link(int parent, const std::string &name) { add(parent, name, Kind::link); }

    // Called before each step of a walk, with the folder and the name.
    std::function<void(int, const std::string &)> before_open;
    std::vector<std::string> created;  // names of what was made, in order
    mutable std::vector<Node> nodes;

    static NativeHandle handle_of(int node) { return (NativeHandle{1} << 28) + node * 4; }
    static int node_of(NativeHandle handle) { return static_cast<int>((handle - (NativeHandle{1} << 28)) / 4); }

    int find(NativeHandle dir, const std::string &name) const
    {
        const auto &children = nodes[static_cast<size_t>(node_of(dir))].children;
        const auto found = children.find(name);
        return found == children.end() ? -1 : found->second;
    }

    Handle open_folder(const std::string &) const override { return Handle(handle_of(0)); }
    Kind kind_at(NativeHandle dir, const std::string &name) const override
    {
        const int node = find(dir, name);
        return node < 0 ? Kind::none : nodes[static_cast<size_t>(node)].kind;
    }
    Handle open_directory_at(NativeHandle dir, const std::string &name, Result &result) const override
    {
        if (before_open)
            before_open(node_of(dir), name);
        const int node = find(dir, name);
        const Kind kind = node < 0 ? Kind::none : nodes[static_cast<size_t>(node)].kind;
        result = kind == Kind::directory ? Result::done : kind == Kind::link ? Result::link : Result::failed;
        return result == Result::done ? Handle(handle_of(node)) : Handle();
    }
    Result make_directory_at(NativeHandle dir, const std::string &name) const override
    {
        if (find(dir, name) >= 0)
            return Result::exists;
        const_cast<FakeFileSystem *>(this)->add(node_of(dir), name, Kind::directory);
        const_cast<FakeFileSystem *>(this)->created.push_back(name);
        return Result::done;
    }
    Handle create_file_at(NativeHandle dir, const std::string &name, Result &result) const override
    {
        if (find(dir, name) >= 0) {
            result = Result::exists;
            return Handle();
        }
        const int node = const_cast<FakeFileSystem *>(this)->add(node_of(dir), name, Kind::other);
        const_cast<FakeFileSystem *>(this)->created.push_back(name);
        result = Result::done;
        return Handle(handle_of(node));
    }
    Result set_times_at(NativeHandle dir, const std::string &name, int64_t) const override
    {
        const Kind kind = kind_at(dir, name);
        return kind == Kind::link ? Result::link : kind == Kind::none ? Result::failed : Result::done;
    }
    void remove_at(NativeHandle, const std::string &) const override {}
};

TEST(PlatformWalk, LinksOnTheWayAreNeverEntered)
{
    FakeFileSystem fs;
    const int a = fs.add(0, "a", Kind::directory);
    fs.add(a, "link", Kind::link);
    fs.add(0, "top", Kind::link);
    OutputDir out("", fs);

    oxu::NewFile file;
    EXPECT_EQ(out.create_file("a/link/x", file), OutputDir::Outcome::link);
    EXPECT_EQ(out.create_file("top/x", file), OutputDir::Outcome::link);
    EXPECT_EQ(out.make_directory("a/link/d"), OutputDir::Outcome::link);
    EXPECT_EQ(out.set_times("top/x", 0), OutputDir::Outcome::link);
    // A link at the last component: it exists, and is neither written
    // through nor has its times changed.
    EXPECT_EQ(out.create_file("top", file), OutputDir::Outcome::exists);
    EXPECT_EQ(out.make_directory("top"), OutputDir::Outcome::exists);
    EXPECT_EQ(out.set_times("top", 0), OutputDir::Outcome::link);
    EXPECT_EQ(out.create_file("top/", file), OutputDir::Outcome::link);
    EXPECT_TRUE(fs.created.empty());

    EXPECT_EQ(out.create_file("a/b", file), OutputDir::Outcome::done);
    EXPECT_EQ(fs.created, std::vector<std::string>{"b"});
}

TEST(PlatformWalk, AFolderSwappedForALinkDuringTheWalkStopsIt)
{
    FakeFileSystem fs;
    const int a = fs.add(0, "a", Kind::directory);
    fs.add(a, "b", Kind::directory);
    // Between the opening of "a" and the step into "b", "b" becomes a link.
    fs.before_open = [&](int folder, const std::string &name) {
        if (folder == a && name == "b")
            fs.swap_for_link(a, "b");
    };
    OutputDir out("", fs);
    oxu::NewFile file;
    EXPECT_EQ(out.create_file("a/b/c", file), OutputDir::Outcome::link);
    EXPECT_EQ(out.make_directory("a/b/c"), OutputDir::Outcome::link);
    EXPECT_TRUE(fs.created.empty());
}

TEST(PlatformWalk, ExistingNamesAreNeverOverwritten)
{
    FakeFileSystem fs;
    fs.add(0, "f", Kind::other);
    fs.add(0, "d", Kind::directory);
    OutputDir out("", fs);
    oxu::NewFile file;
    EXPECT_EQ(out.create_file("f", file), OutputDir::Outcome::exists);
    EXPECT_EQ(out.create_file("d", file), OutputDir::Outcome::exists);
    EXPECT_EQ(out.make_directory("d"), OutputDir::Outcome::done);
    EXPECT_EQ(out.make_directory("f"), OutputDir::Outcome::exists);
    EXPECT_EQ(out.create_file("f/x", file), OutputDir::Outcome::failed);
    EXPECT_TRUE(fs.created.empty());
}

// A fresh folder in the system's temporary folder, removed with all it
// holds.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("oxu-platform-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directory(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string contents(const std::string &name) const
    {
        std::ifstream in(path_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

// Creates `name` in `dir` through the platform, holding `bytes`.
bool create_with(const oxu::platform::FileSystem &fs, NativeHandle dir, const std::string &name,
                 const std::string &bytes)
{
    Result result;
    Handle file = fs.create_file_at(dir, name, result);
    std::FILE *stream = result == Result::done ? oxu::platform::open_stream(file) : nullptr;
    if (!stream)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    return std::fclose(stream) == 0 && written;
}

TEST(PlatformSystem, RegularFilesAreSeenWithTheirTimeAndReplacedWhole)
{
    const oxu::platform::FileSystem &fs = oxu::platform::system_file_system();
    ScratchFolder scratch;
    const Handle dir = fs.open_folder(scratch.path().string());
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(create_with(fs, dir.get(), "old", "old bytes"));
    ASSERT_EQ(fs.make_directory_at(dir.get(), "folder"), Result::done);

    // The time set is the time seen, also before 1970.
    for (const int64_t seconds : {int64_t{946728000}, int64_t{-86400}, int64_t{4102444800}}) {
        ASSERT_EQ(fs.set_times_at(dir.get(), "old", seconds), Result::done);
        int64_t modified = 0;
        EXPECT_TRUE(fs.regular_file_at(dir.get(), "old", modified));
        EXPECT_EQ(modified, seconds);
    }
    int64_t modified = 0;
    EXPECT_FALSE(fs.regular_file_at(dir.get(), "folder", modified));
    EXPECT_FALSE(fs.regular_file_at(dir.get(), "missing", modified));

    // A rename replaces the file whole; a folder at the target is never
    // replaced.
    ASSERT_TRUE(create_with(fs, dir.get(), "new", "new bytes"));
    EXPECT_EQ(fs.rename_at(dir.get(), "new", "old"), Result::done);
    EXPECT_EQ(scratch.contents("old"), "new bytes");
    EXPECT_EQ(fs.kind_at(dir.get(), "new"), Kind::none);
    EXPECT_EQ(fs.rename_at(dir.get(), "old", "folder"), Result::failed);
    EXPECT_EQ(fs.kind_at(dir.get(), "folder"), Kind::directory);
    EXPECT_EQ(scratch.contents("old"), "new bytes");
}

// The rule for a rename over a read-only file on Windows, driven by
// stand-in steps (Wine renames over such a file without refusing): the
// mark is cleared only after a refusal, only on a plain file, just before
// the second try, and put back when that fails too.
TEST(WindowsReplace, TheReadOnlyMarkIsClearedOnlyToReplaceAPlainFile)
{
    using oxu::platform::RenameResult;
    struct StandIn {
        bool read_only;          // the mark of what stands at the target
        bool plain;              // a plain file (not a link, not a folder)
        RenameResult unmarked;   // the rename once no mark stops it
        std::string log;
        bool read_only_file()
        {
            log += "look ";
            return plain && read_only;
        }
        bool set_read_only(bool on)
        {
            log += on ? "mark " : "clear ";
            if (!plain)
                return false;
            read_only = on;
            return true;
        }
    };
    struct Case {
        const char *what;
        bool read_only, plain;
        RenameResult unmarked;
        bool done;
        const char *log;
        bool read_only_after;
    };
    const Case cases[] = {
        {"a writable file", false, true, RenameResult::done, true, "rename ", false},
        {"a read-only file", true, true, RenameResult::done, true, "rename look clear rename ",
         false},
        {"a read-only file that still cannot go", true, true, RenameResult::failed, false,
         "rename look clear rename mark ", true},
        {"a read-only file still refused (in use)", true, true, RenameResult::refused, false,
         "rename look clear rename mark ", true},
        {"a read-only link or folder", true, false, RenameResult::done, false, "rename look ",
         true},
        {"a writable file in use", false, true, RenameResult::refused, false, "rename look ",
         false},
        {"another failure", false, true, RenameResult::failed, false, "rename ", false},
    };
    for (const Case &c : cases) {
        StandIn target{c.read_only, c.plain, c.unmarked, {}};
        const auto rename = [&] {
            target.log += "rename ";
            return target.read_only ? RenameResult::refused : target.unmarked;
        };
        EXPECT_EQ(oxu::platform::rename_over_read_only(rename, target), c.done) << c.what;
        EXPECT_EQ(target.log, c.log) << c.what;
        EXPECT_EQ(target.read_only, c.read_only_after) << c.what;
    }
}

// A read-only file is replaced as a user of -f expects, as on Linux (where
// a rename ignores the file's mode): Windows refuses a rename over a file
// marked read-only, so the mark is cleared at the moment of the rename.
// The new file has its own mode; a failed rename leaves the old file marked.
TEST(PlatformSystem, AReadOnlyFileIsReplacedWhole)
{
    namespace fsys = std::filesystem;
    const oxu::platform::FileSystem &fs = oxu::platform::system_file_system();
    ScratchFolder scratch;
    const Handle dir = fs.open_folder(scratch.path().string());
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(create_with(fs, dir.get(), "old", "old bytes"));
    ASSERT_TRUE(create_with(fs, dir.get(), "kept", "kept bytes"));
    ASSERT_EQ(fs.make_directory_at(dir.get(), "folder"), Result::done);
    const auto read_only = [&](const char *name) {
        fsys::permissions(scratch.path() / name, fsys::perms::owner_write | fsys::perms::group_write |
                                                     fsys::perms::others_write,
                          fsys::perm_options::remove);
    };
    const auto writable = [&](const char *name) {
        return (fsys::status(scratch.path() / name).permissions() & fsys::perms::owner_write) !=
               fsys::perms::none;
    };
    read_only("old");
    read_only("kept");
    ASSERT_FALSE(writable("old"));

    ASSERT_TRUE(create_with(fs, dir.get(), "new", "new bytes"));
    EXPECT_EQ(fs.rename_at(dir.get(), "new", "old"), Result::done);
    EXPECT_EQ(scratch.contents("old"), "new bytes");
    EXPECT_EQ(fs.kind_at(dir.get(), "new"), Kind::none);
    EXPECT_TRUE(writable("old"));

    // A rename that fails (a folder is never a source here) leaves the
    // read-only file as it was.
    EXPECT_EQ(fs.rename_at(dir.get(), "folder", "kept"), Result::failed);
    EXPECT_EQ(scratch.contents("kept"), "kept bytes");
    EXPECT_FALSE(writable("kept"));
    EXPECT_EQ(fs.kind_at(dir.get(), "folder"), Kind::directory);
    fsys::permissions(scratch.path() / "kept", fsys::perms::owner_write, fsys::perm_options::add);
}

// A real link below the output folder, where the system lets a test make
// one (Wine 8 cannot: there the fake file system above is the proof).
TEST(PlatformSystem, ARealLinkIsNeitherEnteredNorWrittenThrough)
{
    const oxu::platform::FileSystem &fs = oxu::platform::system_file_system();
    ScratchFolder scratch;
    ScratchFolder elsewhere;
    std::error_code error;
    std::filesystem::create_directory_symlink(elsewhere.path(), scratch.path() / "folder_link",
                                              error);
    if (!error) {
        std::ofstream(elsewhere.path() / "target") << "theirs";
        std::filesystem::create_symlink(elsewhere.path() / "target", scratch.path() / "file_link",
                                        error);
    }
    if (error)
        GTEST_SKIP() << "this system makes no links here: " << error.message();
    const Handle dir = fs.open_folder(scratch.path().string());
    ASSERT_TRUE(dir.valid());

    Result result;
    EXPECT_FALSE(fs.open_directory_at(dir.get(), "folder_link", result).valid());
    EXPECT_EQ(result, Result::link);
    EXPECT_EQ(fs.kind_at(dir.get(), "folder_link"), Kind::link);
    EXPECT_EQ(fs.kind_at(dir.get(), "file_link"), Kind::link);
    int64_t modified = 0;
    EXPECT_FALSE(fs.regular_file_at(dir.get(), "file_link", modified));
    EXPECT_FALSE(fs.create_file_at(dir.get(), "file_link", result).valid());
    EXPECT_EQ(result, Result::exists);
    EXPECT_EQ(fs.set_times_at(dir.get(), "file_link", 0), Result::link);

    // The disk writer's walk: nothing made through either link.
    OutputDir out(scratch.path().string(), fs, true);
    oxu::NewFile file;
    EXPECT_EQ(out.create_file("folder_link/x", file), OutputDir::Outcome::link);
    EXPECT_EQ(out.make_directory("folder_link/d"), OutputDir::Outcome::link);
    EXPECT_EQ(out.create_file("file_link", file, [](int64_t) { return true; }),
              OutputDir::Outcome::exists);
    std::vector<std::string> there;
    for (const auto &item : std::filesystem::directory_iterator(elsewhere.path()))
        there.push_back(item.path().filename().string());
    EXPECT_EQ(there, std::vector<std::string>{"target"});
    EXPECT_EQ(elsewhere.contents("target"), "theirs");
}

// The folder of a deep name reached in one call (where the system has
// one): it is the folder the walk reaches, and the call fails wherever the
// walk would stop -- at a link on the way, first, in the middle or last,
// inside the output folder or out of it, at a file, at a missing folder --
// so that the walk that follows tells why.  The output folder's walk then
// gives the same outcomes as one without the call.
TEST(PlatformSystem, AWholePathIsReachedOnlyWhereTheWalkReachesIt)
{
    const oxu::platform::FileSystem &fs = oxu::platform::system_file_system();
    ScratchFolder scratch;
    ScratchFolder elsewhere;
    namespace fsys = std::filesystem;
    fsys::create_directories(scratch.path() / "a/b/c");
    std::ofstream(scratch.path() / "a/file") << "a file";
    const Handle dir = fs.open_folder(scratch.path().string());
    ASSERT_TRUE(dir.valid());

    bool unsupported = false;
    Handle reached = fs.open_path_at(dir.get(), "a/b/c", unsupported);
    if (unsupported)
        GTEST_SKIP() << "this system resolves no path in one call: the walk serves alone";
    ASSERT_TRUE(reached.valid());
    ASSERT_TRUE(create_with(fs, reached.get(), "made", "bytes"));
    EXPECT_EQ(scratch.contents("a/b/c/made"), "bytes");

    std::error_code error;
    fsys::create_directory_symlink(elsewhere.path(), scratch.path() / "a/b/out", error);
    if (!error)
        fsys::create_directory_symlink("b", scratch.path() / "a/in", error);
    if (!error)
        fsys::create_directory_symlink("a", scratch.path() / "top", error);
    if (error)
        GTEST_SKIP() << "this system makes no links here: " << error.message();
    struct Case {
        const char *path;
        const char *what;
    };
    const Case refused[] = {
        {"top/b", "a link first, to a folder inside"},
        {"a/in/c", "a relative link in the middle"},
        {"a/b/out", "a link last, to a folder outside"},
        {"a/file", "a file last"},
        {"a/file/c", "a file on the way"},
        {"a/missing/c", "a missing folder"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        unsupported = true;
        EXPECT_FALSE(fs.open_path_at(dir.get(), c.path, unsupported).valid());
        EXPECT_FALSE(unsupported);
    }

    struct Made {
        const char *name;
        OutputDir::Outcome outcome;
    };
    const Made made[] = {
        {"a/b/c/x", OutputDir::Outcome::done},      {"a/b/c/made", OutputDir::Outcome::exists},
        {"top/b/c/x", OutputDir::Outcome::link},    {"a/in/c/x", OutputDir::Outcome::link},
        {"a/b/out/x", OutputDir::Outcome::link},    {"a/b/out/d/x", OutputDir::Outcome::link},
        {"a/file/c/x", OutputDir::Outcome::failed}, {"a/missing/c/x", OutputDir::Outcome::failed},
        {"a//b/./c/y", OutputDir::Outcome::done},
    };
    OutputDir out(scratch.path().string(), fs);
    for (const Made &m : made) {
        SCOPED_TRACE(m.name);
        oxu::NewFile file;
        EXPECT_EQ(out.create_file(m.name, file), m.outcome);
    }
    EXPECT_TRUE(fsys::exists(scratch.path() / "a/b/c/x"));
    EXPECT_TRUE(fsys::exists(scratch.path() / "a/b/c/y"));
    EXPECT_TRUE(fsys::is_empty(elsewhere.path()));
    EXPECT_FALSE(fsys::exists(scratch.path() / "a/b/c/c"));
}

// Where the system says that an exclusive creation tells whatever stands at
// the name, it does: a file, a folder, links to either, a dangling link,
// each gives exists and stays as it was, and the output folder's creation
// (which then makes no look of its own first) leaves each alone as well.
TEST(PlatformSystem, AnExclusiveCreationTellsWhateverStandsThere)
{
    const oxu::platform::FileSystem &fs = oxu::platform::system_file_system();
    if (!fs.creation_tells_existing())
        GTEST_SKIP() << "this system's creation does not tell: a look comes first";
    namespace fsys = std::filesystem;
    ScratchFolder scratch;
    ScratchFolder elsewhere;
    std::ofstream(scratch.path() / "file") << "kept";
    std::ofstream(elsewhere.path() / "target") << "theirs";
    fsys::create_directory(scratch.path() / "folder");
    std::error_code error;
    fsys::create_directory_symlink(elsewhere.path(), scratch.path() / "folder_link", error);
    if (!error)
        fsys::create_symlink(elsewhere.path() / "target", scratch.path() / "file_link", error);
    if (!error)
        fsys::create_symlink(elsewhere.path() / "none", scratch.path() / "dangling", error);
    if (error)
        GTEST_SKIP() << "this system makes no links here: " << error.message();
    const Handle dir = fs.open_folder(scratch.path().string());
    ASSERT_TRUE(dir.valid());
    OutputDir out(scratch.path().string(), fs);
    for (const char *name : {"file", "folder", "folder_link", "file_link", "dangling"}) {
        SCOPED_TRACE(name);
        Result result = Result::done;
        EXPECT_FALSE(fs.create_file_at(dir.get(), name, result).valid());
        EXPECT_EQ(result, Result::exists);
        oxu::NewFile file;
        EXPECT_EQ(out.create_file(name, file), OutputDir::Outcome::exists);
    }
    EXPECT_EQ(scratch.contents("file"), "kept");
    EXPECT_TRUE(fsys::is_empty(scratch.path() / "folder"));
    EXPECT_FALSE(fsys::exists(elsewhere.path() / "none"));
    EXPECT_EQ(elsewhere.contents("target"), "theirs");
    std::vector<std::string> there;
    for (const auto &item : fsys::directory_iterator(elsewhere.path()))
        there.push_back(item.path().filename().string());
    EXPECT_EQ(there, std::vector<std::string>{"target"});
}

TEST(WindowsNames, ReservedAndRefusedComponents)
{
    const char *unsafe[] = {
        "CON", "con", "Con.txt", "nul.tar.gz", "PRN", "aux.c", "COM1", "com9.log", "LPT1",
        "lpt9", "CON .txt", "nul ", "CONIN$", "conout$", "COM\xC2\xB9", "LPT\xC2\xB2.x",
        "com\xFD", "a:b", "C:", "x<y", "x>y", "a\"b", "a|b", "a?", "*", "tab\there",
        "\x01", "\x1f" "x", "ends.", "ends ", "..."};
    for (const char *name : unsafe)
        EXPECT_TRUE(oxu::platform::windows_component_is_unsafe(name)) << name;
    const char *safe[] = {
        "", ".", "a", "console", "CONX", "COM0", "COM10", "LPT", "nul_file", "x.con",
        "auxiliary.txt", ".hidden", "a.b.c", "caf\xC3\xA9", "\xE9t\xE9", "sp ace", "com1x"};
    for (const char *name : safe)
        EXPECT_FALSE(oxu::platform::windows_component_is_unsafe(name)) << name;
}

TEST(WindowsNames, StoredBytesBecomeTheCharactersTheirMakerSaw)
{
    bool valid;
    EXPECT_EQ(oxu::platform::name_to_utf16("caf\xC3\xA9"), u"caf\u00e9");  // UTF-8
    EXPECT_EQ(oxu::platform::name_to_utf16("caf\x82"), u"caf\u00e9");      // code page 437
    EXPECT_EQ(oxu::platform::name_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(oxu::platform::utf8_to_utf16("\x82", valid), u"");
    EXPECT_FALSE(valid);
}

}  // namespace
