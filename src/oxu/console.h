// SPDX-License-Identifier: MIT
// Messages and the exit status of one run of oxu.
//
// Results go to standard output; every message about a failure goes to
// standard error, prefixed "oxu: ", after flushing standard output (so
// that the two keep their order on a shared terminal or pipe) and after
// wiping the progress line.  The exit status follows the statuses of unoxu
// (1 usage, 2 not supported, 3 damaged, 4 not an archive, 5 cannot open,
// 6 out of memory, 7 output not created or written) plus 8 for a pattern or
// member name that matched nothing; the last failure's status stands,
// except that 8 never replaces another failure's status.
#pragma once

#include <cstdio>
#include <string>

#include "unoxu/display.h"
#include "progress.h"

namespace oxucli {

namespace exit_status {
constexpr int ok = 0;
constexpr int usage = 1;
constexpr int not_supported = 2;
constexpr int damaged = 3;
constexpr int not_archive = 4;
constexpr int cannot_open = 5;
constexpr int no_memory = 6;
constexpr int cannot_write = 7;
constexpr int not_matched = 8;
}  // namespace exit_status

class Console {
public:
    Console();

    // Whether standard error is a terminal (for the progress line).
    bool stderr_is_terminal() const { return stderr_terminal_; }

    // A name as it may be shown on standard output or error: on a terminal
    // with its control characters escaped, as unoxu shows names.
    std::string shown_on_stdout(const std::string &text) const
    {
        return display_.on_stdout(text, unoxu::TextKind::name);
    }
    std::string shown_on_stderr(const std::string &text) const
    {
        return display_.on_stderr(text, unoxu::TextKind::name);
    }
    // A comment as it may be shown on standard output: on a terminal with
    // its control characters escaped except line breaks and tabs.
    std::string shown_comment_on_stdout(const std::string &text) const
    {
        return display_.on_stdout(text, unoxu::TextKind::comment);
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
    unoxu::Display display_;
    bool stderr_terminal_;
    int status_ = exit_status::ok;
    Progress *progress_ = nullptr;
};

}  // namespace oxucli
