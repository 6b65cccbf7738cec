// SPDX-License-Identifier: MIT
// The output folder of oxu extract, over the library's safe disk writer.
#include "output_tree.h"

#include <sys/stat.h>

#include <cerrno>

#include "dos_time.h"

namespace oxucli {

bool make_folder(const std::string &path)
{
    if (path.empty())
        return true;
    struct stat st;
    size_t end = 0;
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
        const std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

namespace {

oxu::DiskWriterOptions writer_options(const std::string &folder, Existing existing)
{
    oxu::DiskWriterOptions options;
    options.output_path = folder;
    options.make_parents = true;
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
