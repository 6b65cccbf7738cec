// SPDX-License-Identifier: MIT
// File contents for the writer (see file_source.h).
#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mkoxu {
namespace {

// Reads one listed file for the writer, whose descriptor it owns and closes, counting in done_ the
// bytes handed over and reporting a file that shrank or grew against the size fixed at listing.
class FileSource final : public oxuw::ContentSource {
public:
    FileSource(int fd, const ListedFile &file, Report &report) : fd_(fd), file_(file), report_(report) {}
    ~FileSource() override
    {
        // read only checks for extra bytes after a read that returned some, so an empty member
        // never reaches that check and gets it here.
        if (file_.size == 0)  // never read: the look for more is due now
            check_no_more();
        ::close(fd_);
    }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    size_t read(uint8_t *buf, size_t cap) override
    {
        // read_fully returns fewer than cap bytes only at end of file, which is what makes a short
        // count below mean the file shrank.
        const ssize_t n = read_fully(fd_, buf, cap);
        if (n < 0) {
            report_.damaged(file_.path, "read failed after " + std::to_string(done_) + " bytes (" +
                                            error_text(errno) + "); the rest is stored as zero bytes");
            // Returning 0 ends the data as end of file would; the report has already named the
            // file and how far it got.
            return 0;
        }
        done_ += static_cast<uint64_t>(n);
        report_.read_bytes(static_cast<uint64_t>(n));
        // Example: listed at 100 bytes, cap 64: the first read gives 64, the second only 20 with
        // done_ at 84, below 100, so the shrinking is reported.
        if (static_cast<size_t>(n) < cap && done_ < file_.size)
            report_.damaged(file_.path, "shrank to " + std::to_string(done_) +
                                            " bytes while being read; the rest is stored as zero bytes");
        // Requiring n > 0 runs the probe once, on the read that reaches the listed size, and not
        // again on later reads that return nothing.
        if (done_ == file_.size && n > 0)
            check_no_more();
        return static_cast<size_t>(n);
    }

private:
    // The member's size was fixed when the file was listed; a file that has
    // grown since is stored cut to that size, which the user must know.
    void check_no_more() noexcept
    {
        uint8_t byte;
        ssize_t n;
        do
            n = ::read(fd_, &byte, 1);
        while (n < 0 && errno == EINTR);
        // End of file (0) or a read error: nothing beyond the listed size is known, so nothing is
        // reported.
        if (n <= 0)
            return;
        // The function is noexcept and runs from the destructor, so an exception from building or
        // reporting the message must stop here.
        try {
            report_.damaged(file_.path, "grew while being read; stored at its size when listed, " +
                                            std::to_string(file_.size) + " bytes");
        } catch (...) {
            // No memory for the message: the status cannot tell either.
        }
    }

    int fd_;
    const ListedFile file_;
    Report &report_;
    uint64_t done_ = 0;
};

}  // namespace

// Example: cap 10 with reads giving 4, then 6 returns 10; an error at any point returns -1 and the
// bytes already read go uncounted.
ssize_t read_fully(int fd, uint8_t *buf, size_t cap)
{
    size_t got = 0;
    while (got < cap) {
        const ssize_t n = ::read(fd, buf + got, cap - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file: the count so far, below cap, is returned.
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int open_listed(const ListedFile &file, Report &report)
{
    // O_NONBLOCK keeps the open from waiting on a file replaced by a FIFO since listing; the
    // checks below then pass it over as not regular.
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report.passed_over(file.path, "cannot open (" + error_text(errno) + ")");
        return -1;
    }
    struct stat st {};
    // Device and inode catch a file replaced under the same name, the size catches one changed in
    // place; any mismatch passes the file over.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.dev || st.st_ino != file.ino ||
        static_cast<uint64_t>(st.st_size) != file.size) {
        ::close(fd);
        report.passed_over(file.path, "changed since it was listed");
        return -1;
    }
    // Only a hint for read-ahead; its result is not needed.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

std::unique_ptr<oxuw::ContentSource> open_source(const ListedFile &file, Report &report)
{
    const int fd = open_listed(file, report);
    if (fd < 0)
        return nullptr;
    // The descriptor from open_listed now belongs to the FileSource, whose destructor closes it.
    return std::make_unique<FileSource>(fd, file, report);
}

}  // namespace mkoxu
