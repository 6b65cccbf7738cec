// SPDX-License-Identifier: MIT
// The output folder of oxu extract, over the library's safe disk writer.
//
// What oxu needs beyond the writer's rules:
//  - the output folder itself is made with its parents when missing (it is
//    the user's path: links in it are followed, as for any path given);
//  - a member selected without the directory entries above it gets the
//    directories on its way made by the writer (make_parents: by the same
//    rules as directory entries, the open folders of the current path kept
//    from one member to the next);
//  - what happens to a regular file that stands at a member's name (-f,
//    -u, --keep-old).
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "options.h"
#include "oxu/extract.h"

namespace oxucli {

class OutputTree {
public:
    // The tree below `folder` (which must exist: see make_folder in system.h).
    OutputTree(const std::string &folder, Existing existing);

    std::string output_name(const oxu::Entry &entry) const { return writer_.output_name(entry); }

    // Creates the entry as the disk writer does, making the directories on
    // its way.
    oxu::CreateOutcome create(const oxu::Entry &entry, std::unique_ptr<oxu::OutputFile> &file)
    {
        return writer_.create(entry, file);
    }

    // What stands at the entry's name now, and whether create() would
    // replace it.
    oxu::DiskWriter::Standing look(const oxu::Entry &entry) { return writer_.look(entry); }
    bool would_replace(const oxu::Entry &entry, const oxu::DiskWriter::Standing &standing) const;

    // Sets the modification time (and the access time to the same) of the
    // file or directory that was created for `entry`, through the writer,
    // so never through a link.  False on failure.
    bool set_time(const oxu::Entry &entry, std::time_t when)
    {
        return writer_.set_times(entry, when);
    }

private:
    Existing existing_;
    oxu::DiskWriter writer_;
};

}  // namespace oxucli
