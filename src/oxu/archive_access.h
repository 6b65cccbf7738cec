// SPDX-License-Identifier: MIT
// Opening the archive and walking its directory, with oxu's messages and
// exit statuses for the library's failures.
//
// Memory: the directory is walked one entry at a time and nothing is kept
// per entry, so a walk holds one entry (at most about 8 KiB of name,
// comment and extra bytes) whatever the archive announces.  A command that
// needs totals before its main walk (the progress line, the JSON archive
// record, the detection of the names' code page) walks the directory once
// more with a reader of its own.  An archive read from a pipe is held
// in memory up to spool_memory_limit, beyond that in an unnamed temporary
// file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "options.h"
#include "patterns.h"
#include "oxu/names.h"
#include "oxu/reader.h"
#include "system.h"

namespace oxucli {

// Reports a failure: "oxu: SUBJECT: what (detail)" and records its status.
void report_failure(Console &console, const std::string &subject, oxu::Status status,
                    const std::string &detail);

// Bytes of a piped archive held in memory before the rest goes to a
// temporary file.
constexpr size_t spool_memory_limit = size_t{16} << 20;

// An open archive.  It stays where it was made (readers may point into the
// spooled bytes it holds).
class OpenedArchive {
public:
    OpenedArchive() = default;
    OpenedArchive(const OpenedArchive &) = delete;
    OpenedArchive &operator=(const OpenedArchive &) = delete;

    // Opens the archive `name`: "-" is standard input; when no file has the
    // name and its last component has no ".", NAME.oxu is tried, as unoxu
    // names archives.  A file is opened without waiting (a pipe with no
    // writer does not hold the open); a regular file or a block device is
    // read in place, anything else (a pipe, a terminal, a character
    // device) is read to its end first.  False after a reported failure.
    // Members are decoded on `threads` threads (0: every CPU).
    bool open(const std::string &name, unsigned threads, Console &console);

    oxu::Reader &reader() { return *reader_; }
    // A reader of its own over the same input, at the directory's start;
    // null after a reported failure.
    std::unique_ptr<oxu::Reader> another(Console &console) const;
    // The name for messages.
    const std::string &name() const { return name_; }

private:
    bool spool(StreamInput &input, Console &console);
    // Keeps the opened reader; false after reporting the failure when there is none.
    bool keep(oxu::OpenResult opened, Console &console);

    std::string name_;
    std::vector<uint8_t> spooled_;  // a piped archive read into memory
    std::unique_ptr<oxu::Reader> reader_;
    oxu::ReaderOptions reader_options_;
};

// Calls `act` with every entry in directory order, until it returns false.
// A failure of the directory is reported (unless `silent`).  True when the
// directory was read to its end.
bool walk_directory(oxu::Reader &reader, const std::string &archive_name, Console &console,
                    const std::function<bool(oxu::Entry &entry)> &act, bool silent = false);

class Selector;

// The bytes of the files that `options` selects (options.names as
// PATTERNs), from a walk of the directory with a reader of its own; a
// failure is left for the main walk to report.
uint64_t selected_bytes(OpenedArchive &archive, const Options &options, Console &console);

// Stored names as UTF-8 (--names): a name that is valid UTF-8 stays as it
// is; any other is decoded from the code page given, or with "auto" from
// the one the archive's names suggest.  That page is found by a walk over
// the whole directory with a reader of its own, made when the first name
// that needs it is met (so never for an archive of UTF-8 names).
class NameDecoder {
public:
    NameDecoder(const Options &options, OpenedArchive &archive, Console &console);

    // Replaces entry.name with its UTF-8 form (entry.raw_name keeps the
    // stored bytes).
    void decode(oxu::Entry &entry);

private:
    oxu::NameEncoding encoding_;
    bool detected_ = false;
    OpenedArchive &archive_;
    Console &console_;
};

// Which members a command takes: the PATTERNs (all when none), less the
// --exclude patterns, less the members that have no more name components
// than --strip-components drops.
class Selector {
public:
    Selector(const std::vector<std::string> &patterns, const Options &options);

    // Whether the member of `name` (as listed) is taken.  Every PATTERN
    // that matches the name counts as matched, also when an exclusion or
    // the stripping passes the member over.
    bool select(const std::string &name);

    // Reports the PATTERNs that matched no name (status 8).
    void report_unmatched(Console &console) const;

private:
    PatternSet patterns_;
    std::vector<std::string> excludes_;
    unsigned strip_;
};

// `name` without its first `count` components (empty and "." components
// are not counted and go too); "" when nothing is left.
std::string strip_components(const std::string &name, unsigned count);

// True when `text` holds a character that makes it a pattern ('*', '?',
// '[' or '\\').
bool is_pattern(const std::string &text);

// The name of a block method as listed: "stored", "lz", "bwt", or "?N".
std::string method_name(uint8_t method);

// The call-translation mode as listed: "-", "16" or "32" (operand bits).
const char *call_translation_name(const oxu::Entry &entry);

}  // namespace oxucli
