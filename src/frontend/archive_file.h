// SPDX-License-Identifier: MIT
// Opening the archive named on a command line.  A plain open() of a named
// pipe that no one writes waits for ever, and the reader reads at positions,
// which only a file or a disk can serve; so the name is opened without
// waiting and anything else is refused before the reader sees it.  The
// calls live in platform.cpp.
#pragma once

#include <string>

namespace frontend {

// A descriptor open for reading on `path` when it is a regular file or a
// block device (a link to one is followed); -1 when it cannot be opened or
// is anything else: a directory, a named pipe, a socket, a character device.
// Never waits for a writer.  The caller closes the descriptor with
// close_archive_file.
int open_archive_file(const std::string &path);
void close_archive_file(int fd);

}  // namespace frontend
