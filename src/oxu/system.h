// SPDX-License-Identifier: MIT
// What oxu needs of its system beyond the library.
//
// One shell pattern against one name, as fnmatch(pattern, name, 0) does:
// '*' matches any run of bytes ('/' too), '?' any one byte, '[...]' one
// byte of a set ('!' or '^' negates it, ranges a-z, [:class:] names), '\'
// takes the next byte as it is.  POSIX systems use their fnmatch
// (system_posix.cpp); Windows, which has none, this program's own
// (system_windows.cpp, with the Windows parts).
//
// An archive that cannot be read in place (a pipe, a terminal, a device) is
// read as a stream (StreamInput) and kept in memory or in an unnamed
// temporary file (TemporaryFile): POSIX opens a named pipe without waiting
// and waits for its writer at the first read; Windows reads standard input
// alone this way.
//
// The output folder of oxu extract is made here too, with its parents:
// Windows needs the long form of the path for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace oxucli {

// The archive's input when it is a stream.
class StreamInput {
public:
    // Looks at `path` ("-": standard input); a stream is opened.
    explicit StreamInput(const std::string &path);
    ~StreamInput();
    StreamInput(const StreamInput &) = delete;
    StreamInput &operator=(const StreamInput &) = delete;

    // True when the input is a stream (read it); false when it is read in
    // place or cannot be opened (the reader says why).
    bool is_stream() const { return fd_ >= 0; }
    // Up to `cap` bytes: the count, 0 at the end, -1 on failure (errno).
    long read(uint8_t *buffer, size_t cap);

private:
    int fd_ = -1;
    bool own_ = false;      // opened here (closed when done)
    bool waited_ = false;   // the first read has waited for data
};

// An unnamed file for a stream too large for memory.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    bool create();
    bool open() const { return fd_ >= 0; }
    bool write(const uint8_t *data, size_t size);
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

bool pattern_matches(const char *pattern, const char *name);

// Makes `path` (oxu extract's -C) and its missing parents as directories;
// '/' separates on every system, the backslash as well on Windows.  True
// when it is a directory afterwards; otherwise errno tells why.  Windows
// reads the path as the library reads the output folder's (UTF-8 when it
// is valid UTF-8, else the ANSI code page) and makes it in the \\?\ form,
// which has no limit of 260 characters.
bool make_folder(const std::string &path);

// True when `path` is a directory (the empty path: the current one).
bool folder_is_there(const std::string &path);

// Puts standard output in binary mode, for members' bytes: nothing on
// POSIX; on Windows, whose standard output is in text mode (line feeds
// written as CR LF), the bytes then go out unchanged.
void binary_stdout();

}  // namespace oxucli
