// SPDX-License-Identifier: MIT
// The output folder of oxu extract, over the library's safe disk writer.
#include "output_tree.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace oxucli {

bool make_folder(const std::string &path)
{
    if (path.empty())
        return true;
    size_t end = 0;
    std::error_code error;
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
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

OutputTree::OutputTree(const std::string &folder) : writer_(oxu::DiskWriterOptions{folder, false})
{
}

void OutputTree::make_parents(const std::string &name)
{
    size_t slash = name.find('/');
    while (slash != std::string::npos) {
        const std::string parent = name.substr(0, slash);
        if (!parent.empty() && made_parents_.insert(parent).second) {
            oxu::Entry directory;
            directory.attrib = 1;
            directory.name = parent;
            std::unique_ptr<oxu::OutputFile> none;
            writer_.create(directory, none);  // a failure shows when the file is created
        }
        slash = name.find('/', slash + 1);
    }
}

oxu::CreateOutcome OutputTree::create(const oxu::Entry &entry,
                                      std::unique_ptr<oxu::OutputFile> &file)
{
    make_parents(entry.name);
    return writer_.create(entry, file);
}

}  // namespace oxucli
