// SPDX-License-Identifier: MIT
// Opening the archive and reading its directory, with oxu's messages and
// exit statuses for the library's failures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "patterns.h"
#include "oxu/reader.h"

namespace oxucli {

// Reports a failure: "oxu: SUBJECT: what (detail)" and records its status.
void report_failure(Console &console, const std::string &subject, oxu::Status status,
                    const std::string &detail);

// Opens the archive `name`, to be decoded on `threads` threads (0: every
// CPU); when no file has that name and its last component has no ".",
// NAME.oxu is tried, as unoxu names archives.  Null after a reported
// failure.
std::unique_ptr<oxu::Reader> open_archive(const std::string &name, unsigned threads,
                                          Console &console);

// An archive opened with its whole directory read, in directory order.
// Memory: every entry with its name, comment and extra bytes (at most about
// 64 KiB each), so bounded by the directory's size.
struct OpenedArchive {
    std::unique_ptr<oxu::Reader> reader;
    std::vector<oxu::Entry> entries;
    bool complete = false;  // false: the directory failed after `entries` (reported)
};

// Opens the archive and reads its directory.  False when the archive
// cannot be opened (reported); a directory that fails part-way still
// gives the entries before the failure.
bool open_with_directory(const std::string &name, unsigned threads, Console &console,
                         OpenedArchive &archive);

// The entries that the patterns select, in directory order (directory
// entries only when `with_directories`), and the total size of the files
// among them.  Patterns that match no entry are reported (status 8).
struct Selection {
    std::vector<const oxu::Entry *> entries;
    uint64_t total = 0;
};
Selection select_entries(const std::vector<oxu::Entry> &entries,
                         const std::vector<std::string> &patterns, bool with_directories,
                         Console &console);

// Reports the patterns that matched no entry (status 8).
void report_unmatched(const PatternSet &patterns, Console &console);

// The name of a block method as listed: "stored", "lz", "bwt", or "?N".
std::string method_name(uint8_t method);

// The call-translation mode as listed: "-", "16" or "32" (operand bits).
const char *call_translation_name(const oxu::Entry &entry);

}  // namespace oxucli
