// SPDX-License-Identifier: MIT
// Cleanup when a program is ended by a signal: the output file that is
// being written is removed, so that a run that was cut short leaves no
// truncated file that a later run would keep as "exists".  Files completed
// earlier stay, and so does a file whose writing failed or that failed its
// check: the user has been told about those.  The calls live in
// platform.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "oxu/extract.h"

namespace frontend {

// Catches SIGHUP, SIGINT, SIGPIPE, SIGTERM and SIGXFSZ, each unless it is
// ignored (a run under nohup, a shell that ignores a signal for its
// children).  The handler removes the file in progress, restores the
// default action and raises the signal again, so that the caller sees the
// usual status.  A program calls this once, before its first file.  On
// Windows (platform_windows.cpp) the same holds for the console's Ctrl+C,
// Ctrl+Break and close events: the file is removed and the process ends
// with the status of an interrupted console program.
void install_interrupt_handlers();

// Holds back the signals of install_interrupt_handlers while it lives; one
// that arrives meanwhile is handled when it ends.  A file is created and
// recorded as in progress under it, so that no signal falls in between.
class SignalsHeldBack {
public:
    SignalsHeldBack();
    ~SignalsHeldBack();
    SignalsHeldBack(const SignalsHeldBack &) = delete;
    SignalsHeldBack &operator=(const SignalsHeldBack &) = delete;

private:
    // What to restore (the signal mask on POSIX), kept as bytes so that
    // this header is the same on every system.
    alignas(16) unsigned char saved_[256];
};

// Marks one output file as in progress, from its creation (under
// SignalsHeldBack), before anything is written, to the end of its writing.
// `dir` is the descriptor of the directory that holds it and must stay open
// meanwhile; `name` is its name there.  At most one file is in progress at
// a time.
class FileInProgress {
public:
    FileInProgress(int dir, const char *name);
    ~FileInProgress();
    FileInProgress(const FileInProgress &) = delete;
    FileInProgress &operator=(const FileInProgress &) = delete;
};

// Creates the entry's output through `writer` (a DiskWriter, or anything
// with its create()) and marks a created file as in progress, both under
// SignalsHeldBack; `in_progress` then lives until the file is complete.
template <class Writer>
oxu::CreateOutcome create_in_progress(Writer &writer, const oxu::Entry &entry,
                                      std::unique_ptr<oxu::OutputFile> &file,
                                      std::optional<FileInProgress> &in_progress)
{
    const SignalsHeldBack held;
    const oxu::CreateOutcome outcome = writer.create(entry, file);
    if (outcome == oxu::CreateOutcome::file_created)
        in_progress.emplace(file->directory_fd(), file->name_in_directory());
    return outcome;
}

}  // namespace frontend
