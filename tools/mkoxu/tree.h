// SPDX-License-Identifier: MIT
// Lists what mkoxu stores: the files and directories named on the command
// line, directories recursively in byte order of their names.  Symbolic
// links to files are followed (the file is stored under the link's name);
// links to folders only with -L (--follow), and then only to a folder that
// is neither walked already nor inside a tree named on the command line
// (stored there under its own name), so that every folder is walked once
// however many links lead to it.  Links named on the command line are
// followed.  Everything the archive cannot hold is reported and passed
// over: loops of links, dangling links, links to folders not followed, pipes, sockets,
// devices, unreadable files and directories, files above the format's 4 GiB
// limit (known from their size, before reading), and names the format cannot
// carry as they are (a backslash, which it reads as a separator, or a stored
// name of 260 bytes or more).  Other bytes of a name are stored as they are.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "oxuw/archive_writer.h"
#include "report.h"

namespace mkoxu {

struct TreeOptions {
    std::vector<std::string> glob32, glob16;  // -x, -w
    bool guess_x86 = false;                   // -X: reads each file once while listing
    bool follow = false;                      // -L: follow links to folders
    dev_t skip_dev = 0;                       // the archive being replaced (-f): never stored
    ino_t skip_ino = 0;
    bool skip = false;
};

class TreeWalker {
public:
    TreeWalker(const TreeOptions &opt, Report &report) : opt_(opt), report_(report) {}

    // Adds the command-line operands, in order.
    void add_all(const std::vector<std::string> &paths);

    // Members in order, every directory before its contents; file members
    // stream their contents (MemberSpec::open).
    std::vector<oxuw::MemberSpec> members;
    uint64_t content_bytes = 0;

private:
    using FileId = std::pair<dev_t, ino_t>;
    void add(const std::string &path);
    bool inside_operand(const std::string &path) const;
    void add_entry(const std::string &path, const std::string &name, const std::string &part, bool top);
    void add_file(const std::string &path, const std::string &name, const struct stat &st);
    void add_directory(const std::string &path, const std::string &name, const struct stat &st);
    void add_dir_chain(const std::string &name, time_t mtime);
    int translation_for(const std::string &path, const std::string &name, uint64_t size, const struct stat &st);

    const TreeOptions &opt_;
    Report &report_;
    std::set<std::string> seen_;       // stored names taken
    std::vector<FileId> ancestors_;    // directories being walked, outermost first
    std::set<FileId> walked_;          // folders walked through links (each once)
    std::vector<std::string> operand_trees_;  // real paths of the folders named on the command line
};

}  // namespace mkoxu
