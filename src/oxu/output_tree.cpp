// SPDX-License-Identifier: MIT
// The output folder of oxu extract, over the library's safe disk writer.
#include "output_tree.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "dos_time.h"

namespace oxucli {

bool make_folder(const std::string &path)
{
    if (path.empty())
        return true;
    // '/' separates on every system, the backslash as well on Windows.
    const char separators[] = {'/', oxu::path_separator(), '\0'};
    size_t end = 0;
    std::error_code error;
    while (end != std::string::npos) {
        end = path.find_first_of(separators, end + 1);
        const std::string prefix = path.substr(0, end);
        std::filesystem::create_directory(prefix, error);
        if (error && error != std::errc::file_exists) {
            errno = error.value();
            return false;
        }
    }
    const auto status = std::filesystem::status(path, error);
    if (error) {
        errno = error.value();
        return false;
    }
    if (!std::filesystem::is_directory(status)) {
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
