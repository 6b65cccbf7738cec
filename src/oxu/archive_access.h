// SPDX-License-Identifier: MIT
// Opening the archive and reading its directory, with oxu's messages and
// exit statuses for the library's failures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "oxu/reader.h"

namespace oxucli {

// The exit status of a library failure (the statuses of unoxu).
int exit_status_of(oxu::Status status);

// Reports a failure: "oxu: SUBJECT: what (detail)" and records its status.
void report_failure(Console &console, const std::string &subject, oxu::Status status,
                    const std::string &detail);

// Opens the archive `name`; when no file has that name and its last
// component has no ".", NAME.oxu is tried, as unoxu names archives.  Null
// after a reported failure.
std::unique_ptr<oxu::Reader> open_archive(const std::string &name, Console &console);

// Reads the whole directory into `entries`, in directory order.  On a
// failure the entries before it are kept, the failure is reported and
// false is returned.  Memory: every entry with its name, comment and extra
// bytes (at most about 64 KiB each, bounded by the directory's size).
bool read_directory(oxu::Reader &reader, const std::string &archive,
                    std::vector<oxu::Entry> &entries, Console &console);

// The name of a block method as listed: "stored", "lz", "bwt", or "?N".
std::string method_name(uint8_t method);

// The call-translation mode as listed: "-", "16" or "32" (operand bits).
const char *call_translation_name(const oxu::Entry &entry);

}  // namespace oxucli
