// SPDX-License-Identifier: MIT
// A library that the command tests load into the program under test
// (LD_PRELOAD) to see and steer what it asks of the system, without timing:
//  - SYSCALL_WATCH_COUNT=FILE: at exit, the number of directories opened
//    (openat with O_DIRECTORY) is written to FILE;
//  - SYSCALL_WATCH_RAISE=N: right after a file is created exclusively
//    (openat with O_CREAT | O_EXCL succeeded), the signal N is raised, so
//    that it arrives in the narrowest window between a file's creation and
//    anything the program does next.
// Every call is passed on to the C library's own function.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned long> directories_opened{0};

using OpenAt = int (*)(int, const char *, int, ...);

void watch(int fd, int flags)
{
    if (fd < 0)
        return;
    if (flags & O_DIRECTORY)
        ++directories_opened;
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        if (const char *signal_number = std::getenv("SYSCALL_WATCH_RAISE"))
            raise(std::atoi(signal_number));
    }
}

int forward(const char *name, int dir, const char *path, int flags, mode_t mode)
{
    static const OpenAt next = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, name));
    const int fd = next(dir, path, flags, mode);
    watch(fd, flags);
    return fd;
}

mode_t mode_argument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

struct Report {
    ~Report()
    {
        const char *path = std::getenv("SYSCALL_WATCH_COUNT");
        if (!path)
            return;
        if (std::FILE *out = std::fopen(path, "w")) {
            std::fprintf(out, "%lu\n", directories_opened.load());
            std::fclose(out);
        }
    }
};
const Report report;

}  // namespace

extern "C" {

int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return forward("openat", dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return forward("openat64", dir, path, flags, mode);
}

}
