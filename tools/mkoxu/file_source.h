// SPDX-License-Identifier: MIT
// A file's contents for the writer, read when the writer reaches the member:
// opened again then and checked to be the regular file of the size that was
// listed, so that a file replaced or changed meanwhile is passed over rather
// than stored wrongly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "oxuw/archive_writer.h"
#include "report.h"

namespace mkoxu {

// What was listed about a file.
struct ListedFile {
    std::string path;
    uint64_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Opens the file for reading (never blocking, so a file that became a pipe
// cannot hang the run).  Returns -1 after reporting the file passed over.
int open_listed(const ListedFile &file, Report &report);

// The source the writer reads, or null after reporting the file passed over.
std::unique_ptr<oxuw::ContentSource> open_source(const ListedFile &file, Report &report);

// Reads up to cap bytes, retrying short reads and interruptions: returns the
// count (less than cap only at the end), or -1 with errno set.
ssize_t read_fully(int fd, uint8_t *buf, size_t cap);

}  // namespace mkoxu
