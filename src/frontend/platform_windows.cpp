// SPDX-License-Identifier: MIT
// The front end's calls into the system on Windows (platform.cpp is the
// POSIX side): whether the standard streams are consoles (terminal.h), and
// the removal of the file in progress when a console run is interrupted
// (interrupt.h): Ctrl+C, Ctrl+Break, the console closed, the user logged
// off or the system shut down.
//
// The console's control handler runs on a thread of its own, not inside
// the interrupted code, so the record of the file is an ordinary one under
// a lock: SignalsHeldBack holds the lock while a file is created and
// recorded, so that the handler sees either no file or a recorded one.  The
// handler keeps the lock, removes the file (marked for deletion; it goes
// when its handles close) and ends the process at once with the status an
// interrupted console program gets, without running the C library's exit
// handlers (the main thread may be inside a stream), as the default
// action of a signal ends a POSIX run.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "frontend/interrupt.h"
#include "frontend/terminal.h"
#include "oxu/extract.h"

namespace frontend {

Display Display::of_standard_streams()
{
    Display display;
    display.out_is_terminal_ = _isatty(_fileno(stdout)) != 0;
    display.err_is_terminal_ = _isatty(_fileno(stderr)) != 0;
    return display;
}

namespace {

struct InProgressRecord {
    std::recursive_mutex lock;
    int dir = -1;       // the folder holding the file; -1: none in progress
    std::string name;   // its name there
};

InProgressRecord &in_progress()
{
    static InProgressRecord record;
    return record;
}

constexpr UINT interrupted_status = 0xC000013A;  // STATUS_CONTROL_C_EXIT

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    InProgressRecord &record = in_progress();
    record.lock.lock();  // kept: nothing is recorded after this
    if (record.dir != -1)
        oxu::remove_interrupted_file(record.dir, record.name.c_str());
    TerminateProcess(GetCurrentProcess(), interrupted_status);
    return TRUE;
}

}  // namespace

void install_interrupt_handlers()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

SignalsHeldBack::SignalsHeldBack()
{
    in_progress().lock.lock();
}

SignalsHeldBack::~SignalsHeldBack()
{
    in_progress().lock.unlock();
}

FileInProgress::FileInProgress(int dir, const char *name)
{
    InProgressRecord &record = in_progress();
    const std::lock_guard<std::recursive_mutex> hold(record.lock);
    record.name = name;
    record.dir = dir;
}

FileInProgress::~FileInProgress()
{
    InProgressRecord &record = in_progress();
    const std::lock_guard<std::recursive_mutex> hold(record.lock);
    record.dir = -1;
}

}  // namespace frontend
