// SPDX-License-Identifier: MIT
// The front end's calls into the system: whether the standard streams are
// terminals (terminal.h) and the removal of the file in progress on a
// terminating signal (interrupt.h).  Everything platform-specific of the
// front end is here.
//
// The record of the file in progress is the programs' one piece of global
// mutable state: a signal handler can reach nothing else.  It is written
// only outside the handler and read only inside it, with async-signal-safe
// calls alone (unlinkat, sigaction, raise).  The directory descriptor is
// stored last when a file is recorded and cleared first when it is done,
// with a signal fence in between, so that the handler never sees a name
// that is being changed.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "frontend/interrupt.h"
#include "frontend/terminal.h"

namespace frontend {

Display Display::of_standard_streams()
{
    Display display;
    display.out_is_terminal_ = isatty(fileno(stdout)) == 1;
    display.err_is_terminal_ = isatty(fileno(stderr)) == 1;
    return display;
}

namespace {

constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ};

// The file in progress: its directory (-1: none) and its name there, one
// path component of at most NAME_MAX bytes (it was created under that name).
struct InProgressRecord {
    volatile sig_atomic_t dir = -1;
    char name[NAME_MAX + 1] = {};
};
InProgressRecord in_progress;

sigset_t cleanup_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : cleanup_signals)
        sigaddset(&set, signal_number);
    return set;
}

extern "C" void remove_file_in_progress(int signal_number)
{
    const int dir = in_progress.dir;
    if (dir >= 0)
        unlinkat(dir, in_progress.name, 0);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Blocked while the handler runs; delivered, with its default action,
    // when it returns.
    raise(signal_number);
}

}  // namespace

void install_interrupt_handlers()
{
    struct sigaction action = {};
    action.sa_handler = remove_file_in_progress;
    // No second signal interrupts the removal.
    action.sa_mask = cleanup_signal_set();
    for (int signal_number : cleanup_signals) {
        struct sigaction current;
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(signal_number, &action, nullptr);
    }
}

SignalsHeldBack::SignalsHeldBack()
{
    static_assert(sizeof(sigset_t) <= sizeof saved_ && alignof(sigset_t) <= 16,
                  "the saved mask fits its room");
    const sigset_t set = cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t *>(saved_));
}

SignalsHeldBack::~SignalsHeldBack()
{
    sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t *>(saved_), nullptr);
}

FileInProgress::FileInProgress(int dir, const char *name)
{
    const size_t length = std::strlen(name);
    if (length >= sizeof in_progress.name)
        return;  // cannot be: the file was created under this name
    std::memcpy(in_progress.name, name, length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    in_progress.dir = dir;
}

FileInProgress::~FileInProgress()
{
    in_progress.dir = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace frontend
