// SPDX-License-Identifier: MIT
// The platform interface (platform.h) on POSIX systems: descriptors,
// positioned reads, and the folder calls relative to a directory
// descriptor (openat, mkdirat, fstatat, utimensat, unlinkat), each told
// never to follow a link.
#include "platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace oxu::platform {

namespace {

// Directories on the way need no read permission, only search permission.
#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

int fd_of(NativeHandle handle) { return static_cast<int>(handle); }

class PosixFileSystem final : public FileSystem {
public:
    constexpr PosixFileSystem() = default;

    Handle open_folder(const std::string &path) const override
    {
        // The output path is the user's: a link there is followed.
        return Handle(open(path.empty() ? "." : path.c_str(), directory_flags & ~O_NOFOLLOW));
    }

    Kind kind_at(NativeHandle dir, const std::string &name) const override
    {
        struct stat st;
        if (fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Kind::none;
        switch (st.st_mode & S_IFMT) {
        case S_IFDIR:
            return Kind::directory;
        case S_IFLNK:
            return Kind::link;
        default:
            return Kind::other;
        }
    }

    Handle open_directory_at(NativeHandle dir, const std::string &name,
                             Result &result) const override
    {
        const int fd = openat(fd_of(dir), name.c_str(), directory_flags);
        if (fd >= 0) {
            result = Result::done;
            return Handle(fd);
        }
        // A link fails the open (O_NOFOLLOW); a look without following
        // tells it from a missing component or a file.
        result = kind_at(dir, name) == Kind::link ? Result::link : Result::failed;
        return Handle();
    }

    Handle open_path_at(NativeHandle dir, const std::string &path,
                        bool &unsupported) const override
    {
        unsupported = false;
#if defined(__linux__) && __has_include(<linux/openat2.h>) && defined(SYS_openat2)
        // One resolution of the whole path that fails at any link on it
        // (the last component's too: O_DIRECTORY refuses a link that
        // O_NOFOLLOW leaves unfollowed) and never leaves `dir`.  It reaches
        // the folder a walk would, in one call instead of an open and a
        // close per folder.
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = static_cast<uint64_t>(directory_flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        const long fd = syscall(SYS_openat2, fd_of(dir), path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return Handle(static_cast<NativeHandle>(fd));
        // No such call (an older kernel), or one that a sandbox refuses.
        unsupported = errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG;
        return Handle();
#else
        (void)dir, (void)path;
        unsupported = true;
        return Handle();
#endif
    }

    Result make_directory_at(NativeHandle dir, const std::string &name) const override
    {
        if (mkdirat(fd_of(dir), name.c_str(), 0777) == 0)
            return Result::done;
        return errno == EEXIST ? Result::exists : Result::failed;
    }

    Handle create_file_at(NativeHandle dir, const std::string &name, Result &result) const override
    {
        const int fd = openat(fd_of(dir), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            result = Result::done;
            return Handle(fd);
        }
        result = errno == EEXIST ? Result::exists : Result::failed;
        return Handle();
    }

    // An exclusive creation fails with EEXIST whatever stands at the name:
    // a link too, which O_CREAT | O_EXCL never follows, and a folder.
    bool creation_tells_existing() const override { return true; }

    Result set_times_at(NativeHandle dir, const std::string &name, int64_t seconds) const override
    {
        if (kind_at(dir, name) == Kind::link)
            return Result::link;
        const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                          {static_cast<time_t>(seconds), 0}};
        return utimensat(fd_of(dir), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0
                   ? Result::done
                   : Result::failed;
    }

    void remove_at(NativeHandle dir, const std::string &name) const override
    {
        remove_file_at(dir, name.c_str());
    }

    bool regular_file_at(NativeHandle dir, const std::string &name,
                         int64_t &modified) const override
    {
        struct stat st;
        if (fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return false;
        modified = static_cast<int64_t>(st.st_mtime);
        return true;
    }

    Result rename_at(NativeHandle dir, const std::string &from,
                     const std::string &to) const override
    {
        return renameat(fd_of(dir), from.c_str(), fd_of(dir), to.c_str()) == 0 ? Result::done
                                                                              : Result::failed;
    }
};

constexpr PosixFileSystem posix_file_system;

}  // namespace

void close_handle(NativeHandle handle) noexcept
{
    close(fd_of(handle));
}

Handle open_for_reading(const std::string &path, std::string &error)
{
    // Without O_NONBLOCK, opening a named pipe that no one writes waits for
    // ever; and positioned reads need a file or a disk, so nothing else is
    // kept open.
    Handle file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        error = "\"" + path + "\": " + std::strerror(errno);
        return file;
    }
    const int fd = fd_of(file.get());
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = "\"" + path + "\" is a directory";
        file.reset();
        return file;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error = "\"" + path + "\" is neither a file nor a block device";
        file.reset();
        return file;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "\"" + path + "\": " + std::strerror(errno);
        file.reset();
    }
    return file;
}

Handle duplicate_descriptor(int fd, std::string &error)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = "descriptor is not an open file";
        return Handle();
    }
    Handle own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid())
        error = std::string("cannot duplicate the descriptor: ") + std::strerror(errno);
    return own;
}

int64_t input_size(NativeHandle handle)
{
    const int fd = fd_of(handle);
    // A regular file's length; for other files the descriptor's end, its
    // offset put back.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return st.st_size;
    const off_t here = lseek(fd, 0, SEEK_CUR);
    const int64_t size = here < 0 ? -1 : lseek(fd, 0, SEEK_END);
    if (here >= 0)
        lseek(fd, here, SEEK_SET);
    return size;
}

size_t read_at(NativeHandle handle, int64_t pos, uint8_t *dest, size_t n, int *error)
{
    if (error)
        *error = 0;
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd_of(handle), dest + got, n - got,
                                static_cast<off_t>(pos) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && error)
            *error = errno;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

const FileSystem &system_file_system() { return posix_file_system; }

void remove_file_at(NativeHandle dir, const char *name) noexcept
{
    unlinkat(fd_of(dir), name, 0);
}

char path_separator() { return '/'; }

std::string name_for_system(std::string name) { return name; }

bool component_is_unsafe(const std::string &) { return false; }

std::FILE *open_stream(Handle &file)
{
    std::FILE *stream = fdopen(fd_of(file.get()), "wb");
    if (stream)
        file.release();
    return stream;
}

unsigned cpu_count()
{
#ifndef __EMSCRIPTEN__
    // WebAssembly has no CPU affinity (and, built without shared memory,
    // one thread): there the count below is 1.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware ? hardware : 1;
}

uint8_t *map_region(size_t bytes) noexcept
{
    constexpr size_t large_page = size_t{2} << 20;
    if (bytes == 0 || bytes > SIZE_MAX - large_page)
        return nullptr;
    // A mapping one large page longer, trimmed to the part that begins on
    // a large-page boundary, so that whole large pages can serve it.
    const size_t mapped = bytes + large_page;
    void *mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    auto *base = static_cast<uint8_t *>(mapping);
    const size_t head = (large_page - reinterpret_cast<uintptr_t>(base) % large_page) % large_page;
    uint8_t *region = base + head;
    if (head != 0)
        munmap(base, head);
    munmap(region + bytes, mapped - head - bytes);
#ifdef MADV_HUGEPAGE
    madvise(region, bytes, MADV_HUGEPAGE);  // a hint: small pages serve when it is refused
#endif
    return region;
}

void unmap_region(uint8_t *region, size_t bytes) noexcept
{
    if (region)
        munmap(region, bytes);
}

struct SignalsBlocked::Saved {
    sigset_t previous;
};

SignalsBlocked::SignalsBlocked() : saved_(new Saved)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_->previous);
}

SignalsBlocked::~SignalsBlocked()
{
    pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
}

}  // namespace oxu::platform
