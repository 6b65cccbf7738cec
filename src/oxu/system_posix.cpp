// SPDX-License-Identifier: MIT
// Shell patterns through the system's fnmatch, and standard output as it
// is (see system.h).
#include "system.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace oxucli {

bool pattern_matches(const char *pattern, const char *name)
{
    return fnmatch(pattern, name, 0) == 0;
}

void binary_stdout() {}

bool make_folder(const std::string &path)
{
    if (path.empty())
        return true;
    size_t end = 0;
    std::error_code error;
    // Each '/' after the first byte ends a prefix to make, then the whole path is made: "out/sub"
    // makes "out", then "out/sub". A file_exists error is passed over, leaving the status check
    // below to tell a directory from a file (ENOTDIR).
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

bool folder_is_there(const std::string &path)
{
    struct stat st;
    // stat follows links, so a link to a directory counts as one.
    return path.empty() || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

StreamInput::StreamInput(const std::string &path)
{
    struct stat st;
    // Standard input counts as a stream only when it is not a regular file, block device or
    // directory, and it is never closed here, since own_ stays false.
    if (path == "-") {
        if (fstat(STDIN_FILENO, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) &&
            !S_ISDIR(st.st_mode))
            fd_ = STDIN_FILENO;
        return;
    }
    // Without O_NONBLOCK, opening a pipe that no one writes waits for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    // A regular file, block device or directory is closed again and left to be read in place.
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) {
        close(fd);
        return;
    }
    fd_ = fd;
    own_ = true;
}

StreamInput::~StreamInput()
{
    if (own_)
        close(fd_);
}

long StreamInput::read(uint8_t *buffer, size_t cap)
{
    if (!waited_) {
        // Reads block from here on; the first waits for a writer to come
        // and write (a named pipe opened before its writer).
        const int flags = fcntl(fd_, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK))
            fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        struct pollfd wait_for_data = {fd_, POLLIN, 0};
        // poll is retried when a signal interrupts it, and it returns once data or a hangup is
        // there.
        while (poll(&wait_for_data, 1, -1) < 0 && errno == EINTR) {
        }
        waited_ = true;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, cap);
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

TemporaryFile::~TemporaryFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool TemporaryFile::create()
{
    const char *folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/oxu-spool-XXXXXX";
    // mkstemp replaces the XXXXXX in place and opens the file; unlinking it at once drops the
    // name, so the data goes when the descriptor is closed.
    fd_ = mkstemp(&pattern[0]);
    if (fd_ < 0)
        return false;
    unlink(pattern.c_str());
    return true;
}

bool TemporaryFile::write(const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero count is taken as failure so that the loop cannot spin; partial writes advance
        // the pointer and repeat.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace oxucli
