// SPDX-License-Identifier: MIT
// The output folder of oxu extract, over the library's safe disk writer.
#include "output_tree.h"

#include "dos_time.h"

namespace oxucli {

namespace {

oxu::DiskWriterOptions writer_options(const std::string &folder, Existing existing)
{
    oxu::DiskWriterOptions options;
    options.output_path = folder;
    options.make_parents = true;
    // The names as listed and selected: decoded (--names), stripped.
    options.use_entry_name = true;
    if (existing == Existing::overwrite)
        options.replace_existing = [](const oxu::Entry &, int64_t) { return true; };
    else if (existing == Existing::update)
        options.replace_existing = [](const oxu::Entry &entry, int64_t modified) {
            return member_is_newer(entry.date, entry.time, modified);
        };
    return options;
}

}  // namespace

OutputTree::OutputTree(const std::string &folder, Existing existing)
    : existing_(existing), writer_(writer_options(folder, existing))
{
}

bool OutputTree::would_replace(const oxu::Entry &entry,
                               const oxu::DiskWriter::Standing &standing) const
{
    if (entry.is_directory() || standing.kind != oxu::DiskWriter::Standing::Kind::file)
        return false;
    return existing_ == Existing::overwrite ||
           (existing_ == Existing::update &&
            member_is_newer(entry.date, entry.time, standing.modified));
}

}  // namespace oxucli
