// SPDX-License-Identifier: MIT
// Messages and the exit status of one run of oxu.
//
// Results go to standard output; every message about a failure goes to
// standard error, prefixed "oxu: ", after flushing standard output (so
// that the two keep their order on a shared terminal or pipe) and after
// wiping the progress line.  The exit statuses are the programs' own
// (frontend/exit_status.h): unoxu's, plus 8 for a pattern or member name
// that matched nothing; the last failure's status stands, except that 8
// never replaces another failure's status.
#pragma once

#include <cstdio>
#include <string>

#include "frontend/exit_status.h"
#include "frontend/terminal.h"
#include "progress.h"

namespace oxucli {

namespace exit_status = frontend::exit_status;

class Console {
public:
    Console();

    // Whether standard error is a terminal (for the progress line).
    bool stderr_is_terminal() const { return display_.stderr_is_terminal(); }

    // A name as it may be shown on standard output or error: on a terminal
    // with its control characters escaped, as unoxu shows names.
    std::string shown_on_stdout(const std::string &text) const
    {
        return display_.on_stdout(text, frontend::TextKind::name);
    }
    std::string shown_on_stderr(const std::string &text) const
    {
        return display_.on_stderr(text, frontend::TextKind::name);
    }
    // A comment as it may be shown on standard output: on a terminal with
    // its control characters escaped except line breaks and tabs.
    std::string shown_comment_on_stdout(const std::string &text) const
    {
        return display_.on_stdout(text, frontend::TextKind::comment);
    }

    // Prints "oxu: " and the formatted message and a line feed on standard
    // error.
    [[gnu::format(printf, 2, 3)]] void error(const char *format, ...);

    // Records a failure's exit status (see the head of this file).
    void fail(int status);
    int status() const { return status_; }

    // The progress line to wipe before messages (null: none).
    void set_progress(Progress *progress) { progress_ = progress; }

private:
    frontend::Display display_;
    int status_ = exit_status::ok;
    Progress *progress_ = nullptr;
};

}  // namespace oxucli
