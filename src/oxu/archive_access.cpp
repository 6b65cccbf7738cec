// SPDX-License-Identifier: MIT
// Opening the archive and reading its directory, with oxu's messages and
// exit statuses for the library's failures.
#include "archive_access.h"

#include <filesystem>
#include <system_error>

#include "oxu/extract.h"

namespace oxucli {

void report_failure(Console &console, const std::string &subject, oxu::Status status,
                    const std::string &detail)
{
    if (detail.empty())
        console.error("%s: %s", console.shown_on_stderr(subject).c_str(), oxu::status_text(status));
    else
        console.error("%s: %s (%s)", console.shown_on_stderr(subject).c_str(),
                      oxu::status_text(status), detail.c_str());
    console.fail(frontend::exit_status_of(status));
}

std::unique_ptr<oxu::Reader> open_archive(const std::string &name, unsigned threads,
                                          Console &console)
{
    std::string path = name;
    const size_t slash = name.rfind(oxu::path_separator());
    const size_t component = slash == std::string::npos ? 0 : slash + 1;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(name, error)) &&
        name.find('.', component) == std::string::npos)
        path += ".oxu";
    oxu::ReaderOptions options;
    options.threads = threads;
    oxu::OpenResult opened = oxu::Reader::open_path(path, options);
    if (!opened.reader) {
        report_failure(console, path, opened.status, opened.detail);
        return nullptr;
    }
    return std::move(opened.reader);
}

bool open_with_directory(const std::string &name, unsigned threads, Console &console,
                         OpenedArchive &archive)
{
    archive.reader = open_archive(name, threads, console);
    if (!archive.reader)
        return false;
    oxu::Reader &reader = *archive.reader;
    archive.entries.reserve(reader.entry_count() < 65536 ? reader.entry_count() : 65536);
    for (;;) {
        oxu::Entry entry;
        const oxu::Status status = reader.next_entry(entry);
        if (status == oxu::Status::end) {
            archive.complete = true;
            return true;
        }
        if (status != oxu::Status::ok) {
            report_failure(console, name, status, reader.detail());
            return true;
        }
        archive.entries.push_back(std::move(entry));
    }
}

void report_unmatched(const PatternSet &patterns, Console &console)
{
    for (const std::string &pattern : patterns.unmatched()) {
        console.error("filename not matched: %s", console.shown_on_stderr(pattern).c_str());
        console.fail(exit_status::not_matched);
    }
}

Selection select_entries(const std::vector<oxu::Entry> &entries,
                         const std::vector<std::string> &patterns, bool with_directories,
                         Console &console)
{
    PatternSet set(patterns);
    Selection selection;
    for (const oxu::Entry &entry : entries) {
        if (!set.select(entry.name) || (entry.is_directory() && !with_directories))
            continue;
        selection.entries.push_back(&entry);
        selection.total += entry.is_directory() ? 0 : entry.size;
    }
    report_unmatched(set, console);
    return selection;
}

std::string method_name(uint8_t method)
{
    switch (method) {
    case 0: return "stored";
    case 1:
    case 3: return "lz";
    case 2: return "bwt";
    default: return "?" + std::to_string(method);
    }
}

const char *call_translation_name(const oxu::Entry &entry)
{
    switch (entry.call_translation()) {
    case 2: return "16";
    case 4: return "32";
    default: return "-";
    }
}

}  // namespace oxucli
