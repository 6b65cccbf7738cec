// SPDX-License-Identifier: MIT
// The walk over the command line's files and directories (see tree.h).
#include "tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "file_source.h"
#include "oxuw/x86_filter.h"

namespace mkoxu {
namespace {

// The reader refuses stored names of this length or more.
constexpr size_t max_stored_name = 259;
// Largest file a member can hold: its size is a 32-bit field, and the unit
// stream (also 32-bit) holds an 11-byte member header in front of it.
constexpr uint64_t max_member_size = 0xFFFFFFFFull - oxuw::member_header_size;

// Packs a local time into the DOS time and date fields: hour in bits 11 and up, minute in bits 5
// to 10, and seconds halved in bits 0 to 4, so 14:30:45 gives 0x73D6. The date keeps years from
// 1980 in bits 9 and up, the month in bits 5 to 8 and the day in bits 0 to 4.
void dos_time(time_t t, uint16_t &time, uint16_t &date)
{
    struct tm tmv {};
    localtime_r(&t, &tmv);
    int year = tmv.tm_year + 1900;
    // Times before 1980 cannot be expressed, so they become midnight on month 1, day 1 of year
    // offset 0. Later years clamp to 2107, the largest offset of 127, while keeping their month
    // and day.
    if (year < 1980) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    if (year > 2107)
        year = 2107;
    time = static_cast<uint16_t>(tmv.tm_hour << 11 | tmv.tm_min << 5 | tmv.tm_sec / 2);
    date = static_cast<uint16_t>((year - 1980) << 9 | (tmv.tm_mon + 1) << 5 | tmv.tm_mday);
}

bool matches(const std::vector<std::string> &globs, const std::string &name)
{
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    size_t cut = slashed.rfind('/');
    std::string base = cut == std::string::npos ? slashed : slashed.substr(cut + 1);
    for (const std::string &g : globs)
        if (fnmatch(g.c_str(), slashed.c_str(), 0) == 0 || fnmatch(g.c_str(), base.c_str(), 0) == 0)
            return true;
    return false;
}

// Only reached after stat has resolved any link, so the kind described is that of the link's
// target.
const char *kind_of(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "neither a file nor a directory";
}

// Why a stored name cannot be stored as it is, or "" when it can.
std::string name_problem(const std::string &name, const std::string &part)
{
    // The backslash test looks at one part only. The length test applies to whatever name the
    // caller passes: add passes a single part, while add_entry passes the full stored name.
    if (part.find('\\') != std::string::npos)
        return "the name holds a backslash, which the archive reads as a folder separator";
    if (name.size() > max_stored_name)
        return "the stored name is " + std::to_string(name.size()) + " bytes long, more than the " +
               std::to_string(max_stored_name) + " an entry holds";
    return "";
}

}  // namespace

// Collects the real paths of every folder operand before walking any of them. This lets
// inside_operand also see folders named later on the command line. Because stat follows links, a
// link operand that leads to a folder counts too.
void TreeWalker::add_all(const std::vector<std::string> &paths)
{
    for (const std::string &path : paths) {
        struct stat st {};
        char real[PATH_MAX];
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && realpath(path.c_str(), real) != nullptr)
            operand_trees_.emplace_back(real);
    }
    for (const std::string &path : paths)
        add(path);
}

// Whether the folder at `path` lies in (or is) a folder named on the
// command line: it is stored there under its own name.
bool TreeWalker::inside_operand(const std::string &path) const
{
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr)
        return false;
    const std::string target = real;
    // Requiring a '/' after the prefix keeps "/a/bc" from counting as inside "/a/b". A named tree
    // of "/" contains everything.
    for (const std::string &tree : operand_trees_) {
        if (target == tree || tree == "/" ||
            (target.size() > tree.size() && target.compare(0, tree.size(), tree) == 0 && target[tree.size()] == '/'))
            return true;
    }
    return false;
}

// Example: "./docs//a.txt" becomes "docs\\a.txt" and "/usr/x" becomes "usr\\x". An operand of "."
// or "/" yields an empty name: its folder's contents are stored at the top, and a file with that
// name is passed over. The loop runs while b <= size so the last part is always seen, and empty
// parts from doubled or trailing slashes are skipped.
void TreeWalker::add(const std::string &path)
{
    // The stored name: relative, no "." parts, backslashes between folders.
    std::string name, part;
    size_t b = 0;
    while (b <= path.size()) {
        size_t e = path.find('/', b);
        if (e == std::string::npos)
            e = path.size();
        part = path.substr(b, e - b);
        if (part == "..") {
            report_.passed_over(path, "a path with .. cannot be stored");
            return;
        }
        if (!part.empty() && part != ".") {
            if (part.find('\\') != std::string::npos) {
                report_.passed_over(path, name_problem(part, part));
                return;
            }
            if (!name.empty())
                name += '\\';
            name += part;
        }
        b = e + 1;
    }
    add_entry(path, name, "", true);
}

void TreeWalker::add_entry(const std::string &path, const std::string &name, const std::string &part, bool top)
{
    const std::string problem = name_problem(name, part);
    if (!problem.empty()) {
        report_.passed_over(path, problem);
        return;
    }
    struct stat st {};
    bool link = false;
    // Operands are stat'ed directly, which follows links. Entries found inside folders are
    // lstat'ed first so that a link is recognised, then stat'ed to reach its target.
    if (!top) {
        if (lstat(path.c_str(), &st) != 0) {
            report_.passed_over(path, "cannot look at it (" + error_text(errno) + ")");
            return;
        }
        link = S_ISLNK(st.st_mode);
    }
    if (top || link) {
        if (stat(path.c_str(), &st) != 0) {
            // The error is saved because the lstat below may overwrite errno. That lstat tells a
            // dangling link apart from a missing path.
            const int err = errno;
            struct stat lst {};
            if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
                report_.passed_over(path, "a dangling symbolic link (" + error_text(err) + ")");
            else
                report_.passed_over(path, "cannot find it (" + error_text(err) + ")");
            return;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        const FileId id{st.st_dev, st.st_ino};
        // The loop test runs before the -L test, so a link leading back into its own ancestors is
        // reported as a loop even without -L.
        if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
            report_.passed_over(path, link ? "a symbolic link loop (it leads back to a folder it lies in)"
                                           : "a folder loop (it is a folder it lies in)");
            return;
        }
        if (link && !opt_.follow) {
            report_.passed_over(path, "a symbolic link to a folder (-L follows it)");
            return;
        }
        if (link && inside_operand(path)) {
            report_.passed_over(path, "a symbolic link to a folder that is stored under its own name");
            return;
        }
        // Folders outside the named trees are reached through links alone.
        if (link && !walked_.insert(id).second) {
            report_.passed_over(path, "a symbolic link to a folder that is stored already");
            return;
        }
        add_directory(path, name, st);
    } else if (S_ISREG(st.st_mode)) {
        add_file(path, name, st);
    } else {
        report_.passed_over(path, kind_of(st.st_mode));
    }
}

void TreeWalker::add_directory(const std::string &path, const std::string &name, const struct stat &st)
{
    // The folder's own entry is added only after it opens, so an unreadable folder leaves no
    // entry. An empty folder that opens still gets its entry.
    DIR *d = opendir(path.c_str());
    if (!d) {
        report_.passed_over(path, "cannot read the folder (" + error_text(errno) + ")");
        return;
    }
    if (!name.empty())
        add_dir_chain(name, st.st_mtime);
    std::vector<std::string> children;
    // readdir returns null both at the end and on failure, so errno is cleared before each call
    // and checked afterwards.
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            children.push_back(e->d_name);
        errno = 0;
    }
    if (errno != 0)
        report_.passed_over(path, "reading the folder failed (" + error_text(errno) + "), so part of its contents");
    closedir(d);
    // Sorting by std::string comparison gives byte order, so the walk does not depend on the order
    // the filesystem lists entries.
    std::sort(children.begin(), children.end());
    // The folder stays on ancestors_ only while its children are walked, which is what the loop
    // test in add_entry compares against.
    ancestors_.emplace_back(st.st_dev, st.st_ino);
    // Adding a slash only when none ends the path avoids building "dir//child" from an operand
    // such as "dir/".
    const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    for (const std::string &c : children)
        add_entry(prefix + c, name.empty() ? c : name + "\\" + c, c, false);
    ancestors_.pop_back();
}

void TreeWalker::add_file(const std::string &path, const std::string &name, const struct stat &st)
{
    if (name.empty()) {
        report_.passed_over(path, "no name to store");
        return;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > max_member_size) {
        report_.passed_over(path, std::to_string(size) + " bytes, more than the " + std::to_string(max_member_size) +
                                      " an archive member holds");
        return;
    }
    if (opt_.skip && st.st_dev == opt_.skip_dev && st.st_ino == opt_.skip_ino) {
        report_.passed_over(path, "the archive being replaced");
        return;
    }
    // A stored name already taken is dropped silently, and the first occurrence wins. For example,
    // operands "a" and "./a" both become "a". seen_ holds folder names too, so a file cannot take
    // a folder's name.
    if (seen_.count(name))
        return;
    // Unreadable files are found now, in the order of the walk; the writer
    // opens each file again when it reaches it.
    ListedFile file{path, size, st.st_dev, st.st_ino};
    const int translate = translation_for(path, name, size, st);
    if (translate < 0)
        return;
    size_t cut = name.rfind('\\');
    // Parent folders are added only once the file is accepted. This covers operands such as
    // "x/y/f", whose folders "x" and "x\\y" were never walked.
    if (cut != std::string::npos)
        add_dir_chain(name.substr(0, cut), st.st_mtime);
    seen_.insert(name);
    oxuw::MemberSpec m;
    m.name = name;
    m.size = size;
    m.translate = translate;
    dos_time(st.st_mtime, m.time, m.date);
    Report &report = report_;
    // The source captures the file by value and the report by reference, so report_ must outlive
    // members.
    m.open = [file, &report] { return open_source(file, report); };
    members.push_back(std::move(m));
    content_bytes += size;
}

// The x86 translation for a file (0, 16 or 32), after checking that it can
// be opened; -1 when it was passed over.
int TreeWalker::translation_for(const std::string &path, const std::string &name, uint64_t size,
                                const struct stat &st)
{
    const ListedFile file{path, size, st.st_dev, st.st_ino};
    const int fd = open_listed(file, report_);
    if (fd < 0)
        return -1;
    int translate = 0;
    // A name matching both -w and -x globs gets 16, because glob16 is tested first.
    if (matches(opt_.glob16, name)) {
        translate = 16;
    } else if (matches(opt_.glob32, name)) {
        translate = 32;
    } else if (opt_.guess_x86 && size >= 64 && size <= oxuw::x86_max_member32) {
        // One pass over the file; the guess carries at most an operand's
        // bytes from one piece to the next.
        oxuw::X86CodeGuess guess(size);
        std::vector<uint8_t> buf(1 << 20);
        uint64_t start = 0;  // member offset of buf[0]
        size_t filled = 0;   // bytes in buf
        // buf[0..filled) holds the member bytes from offset start onwards. Whatever lies beyond
        // the offset that advance reports is kept and moved to the front. For example, if the
        // guess stops 3 bytes short of have, those 3 bytes start the next fill.
        while (start + filled < size) {
            const size_t cap = static_cast<size_t>(std::min<uint64_t>(buf.size() - filled, size - start - filled));
            const ssize_t n = read_fully(fd, buf.data() + filled, cap);
            // A read returning 0 before size bytes means the file is now shorter than stat
            // reported.
            if (n <= 0) {
                report_.passed_over(path, n < 0 ? "read failed (" + error_text(errno) + ")"
                                                : std::string("shrank while being read"));
                ::close(fd);
                return -1;
            }
            filled += static_cast<size_t>(n);
            const uint64_t have = start + filled;
            const uint64_t done = std::min(guess.advance(buf.data() + (guess.done() - start), have), have);
            const size_t kept = static_cast<size_t>(have - done);  // an operand still to come
            std::memmove(buf.data(), buf.data() + (filled - kept), kept);
            start = done;
            filled = kept;
        }
        translate = guess.looks_like_code() ? 32 : 0;
    }
    ::close(fd);
    // A choice of 32, whether from -x or from the guess, falls back to 0 when
    // x86_translation_exact rejects a 4-byte translation for this size.
    if (translate == 32 && !oxuw::x86_translation_exact(4, size))
        translate = 0;
    return translate;
}

void TreeWalker::add_dir_chain(const std::string &name, time_t mtime)
{
    // Parents are added before the name itself, so "a\\b\\c" adds "a", "a\\b" and then "a\\b\\c",
    // skipping any already present. Each new folder in the chain takes the given mtime.
    size_t cut = name.rfind('\\');
    if (cut != std::string::npos)
        add_dir_chain(name.substr(0, cut), mtime);
    if (!seen_.insert(name).second)
        return;
    oxuw::MemberSpec m;
    m.name = name;
    m.directory = true;
    m.attrib = 0x10;
    dos_time(mtime, m.time, m.date);
    members.push_back(std::move(m));
}

}  // namespace mkoxu
