// SPDX-License-Identifier: MIT
// Messages and the exit status of one run of oxu.
#include "console.h"

#include <unistd.h>

#include <cstdarg>

#include "terminal_text.h"

namespace oxucli {

Console::Console()
    : stdout_terminal_(isatty(STDOUT_FILENO) == 1), stderr_terminal_(isatty(STDERR_FILENO) == 1)
{
}

std::string Console::shown_on_stdout(const std::string &text) const
{
    return stdout_terminal_ ? escape_control_characters(text) : text;
}

std::string Console::shown_on_stderr(const std::string &text) const
{
    return stderr_terminal_ ? escape_control_characters(text) : text;
}

void Console::error(const char *format, ...)
{
    std::fflush(stdout);
    if (progress_)
        progress_->clear();
    std::fputs("oxu: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void Console::fail(int status)
{
    if (status != exit_status::not_matched || status_ == exit_status::ok)
        status_ = status;
}

}  // namespace oxucli
