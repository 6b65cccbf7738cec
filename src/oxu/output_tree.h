// SPDX-License-Identifier: MIT
// The output folder of oxu extract, over the library's safe disk writer.
//
// What oxu needs beyond the writer's one-entry-at-a-time creation:
//  - the output folder itself is made with its parents when missing (it is
//    the user's path: links in it are followed, as for any path given);
//  - a member selected without the directory entries above it gets the
//    directories on its way made for it, by the writer as directory entries, so by the
//    same rules (no link followed, nothing outside the folder);
//  - the output folder is opened when the tree is made (so after
//    make_folder).
#pragma once

#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "oxu/extract.h"

namespace oxucli {

// Makes `path` and its missing parents as directories.  True when it is a
// directory afterwards; otherwise errno tells why.
bool make_folder(const std::string &path);

class OutputTree {
public:
    explicit OutputTree(const std::string &folder);

    std::string output_name(const oxu::Entry &entry) const { return writer_.output_name(entry); }

    // Creates the entry as the disk writer does, after making the
    // directories on its way.
    oxu::CreateOutcome create(const oxu::Entry &entry, std::unique_ptr<oxu::OutputFile> &file);

    // Sets the modification time (and the access time to the same) of the
    // file or directory that was created for `entry`, through the writer,
    // so never through a link.  False on failure.
    bool set_time(const oxu::Entry &entry, std::time_t when)
    {
        return writer_.set_times(entry, when);
    }

private:
    void make_parents(const std::string &name);

    oxu::DiskWriter writer_;
    std::set<std::string> made_parents_;
};

}  // namespace oxucli
