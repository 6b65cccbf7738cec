// SPDX-License-Identifier: MIT
// Temporary archive file, its removal on signals, and the move into place.
//
// The signal handler needs the temporary file's name without any object to
// hand: it lives in `signal_temp_path`, the program's one piece of global
// state, set before the handlers are installed and cleared after the move.
#include "archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "report.h"

namespace mkoxu {
namespace {

char signal_temp_path[PATH_MAX];
// Every signal whose default action ends the process and that a user, a
// shell or a failing library call may send (SIGPIPE: a closed pipe on
// standard output or error; SIGABRT: abort()).
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE,
                                   SIGUSR1, SIGUSR2, SIGABRT, SIGALRM};
constexpr size_t buffer_size = 1 << 20;

extern "C" void remove_temp_and_die(int sig)
{
    if (signal_temp_path[0] != '\0')
        unlink(signal_temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void set_signal_cleanup(const std::string &temp)
{
    if (temp.size() >= sizeof signal_temp_path) {
        signal_temp_path[0] = '\0';
        return;
    }
    std::memcpy(signal_temp_path, temp.c_str(), temp.size() + 1);
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_die;
    sigemptyset(&sa.sa_mask);
    for (int sig : cleanup_signals) {
        // A signal ignored when mkoxu started (nohup, a shell's background
        // job) stays ignored.
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

void clear_signal_cleanup()
{
    // Blocked while the name is cleared, so no handler sees half of it.
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : cleanup_signals)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    signal_temp_path[0] = '\0';
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

ArchiveFile::ArchiveFile(const std::string &path) : path_(path)
{
    const size_t cut = path.rfind('/');
    const std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    std::string templ = folder + ".mkoxu-XXXXXX";
    // Blocked until the name is known to the handler, so that a signal in
    // between cannot leave the file behind.
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : cleanup_signals)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    fd_ = mkostemp(templ.data(), O_CLOEXEC);
    const int err = errno;
    if (fd_ >= 0) {
        temp_ = templ;
        set_signal_cleanup(temp_);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd_ < 0)
        throw std::runtime_error("cannot create a file next to " + path + " (" + error_text(err) + ")");
    // The mode a newly created file gets (mkostemp makes it private).
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    buf_.reserve(buffer_size);
}

ArchiveFile::~ArchiveFile()
{
    if (fd_ >= 0)
        close(fd_);
    if (!committed_ && !temp_.empty()) {
        unlink(temp_.c_str());
        clear_signal_cleanup();
    }
}

void ArchiveFile::fail(const std::string &what, int err) const
{
    throw std::runtime_error(what + " " + path_ + " (" + error_text(err) + ")");
}

void ArchiveFile::flush()
{
    size_t done = 0;
    while (done < buf_.size()) {
        const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot write", errno);
        done += static_cast<size_t>(n);
    }
    flushed_ += buf_.size();
    buf_.clear();
}

void ArchiveFile::write(const uint8_t *data, size_t n)
{
    while (n > 0) {
        const size_t take = std::min(n, buffer_size - buf_.size());
        buf_.insert(buf_.end(), data, data + take);
        data += take;
        n -= take;
        if (buf_.size() == buffer_size)
            flush();
    }
}

void ArchiveFile::patch(uint64_t pos, const uint8_t *data, size_t n)
{
    if (pos < flushed_) {
        const size_t in_file = static_cast<size_t>(std::min<uint64_t>(n, flushed_ - pos));
        size_t done = 0;
        while (done < in_file) {
            const ssize_t w = pwrite(fd_, data + done, in_file - done, static_cast<off_t>(pos + done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                fail("cannot write", errno);
            done += static_cast<size_t>(w);
        }
        pos += in_file;
        data += in_file;
        n -= in_file;
    }
    if (n > 0)
        std::copy(data, data + n, buf_.begin() + static_cast<std::ptrdiff_t>(pos - flushed_));
}

void ArchiveFile::commit(bool replace)
{
    flush();
    if (fsync(fd_) != 0)
        fail("cannot write", errno);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0)
        fail("cannot write", errno);
    if (replace) {
        if (rename(temp_.c_str(), path_.c_str()) != 0)
            fail("cannot create", errno);
    } else if (link(temp_.c_str(), path_.c_str()) == 0) {
        // A hard link never replaces a file that turned up meanwhile.
        unlink(temp_.c_str());
    } else if (errno == EEXIST) {
        fail("will not replace", EEXIST);
    } else {
        // A file system without hard links: check, then move.
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0)
            fail("will not replace", EEXIST);
        if (rename(temp_.c_str(), path_.c_str()) != 0)
            fail("cannot create", errno);
    }
    committed_ = true;
    clear_signal_cleanup();
}

}  // namespace mkoxu
