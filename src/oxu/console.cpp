// SPDX-License-Identifier: MIT
// Messages and the exit status of one run of oxu.
#include "console.h"

#include <cstdarg>

namespace oxucli {

Console::Console()
    : display_(frontend::Display::of_standard_streams())
{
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
