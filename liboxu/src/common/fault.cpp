// SPDX-License-Identifier: MIT
// The failure-path formatting of FaultRecorder (see fault.h).
#include "common/fault.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace oxu {

int FaultRecorder::fail(int code, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(reason_, sizeof reason_, format, args);
    va_end(args);
    code_ = code;
    // Resetting the position lets a later locate() fill it in, since locate() only sets a position
    // that is still no_position.
    position_ = no_position;
    return code;
}

int FaultRecorder::fail_at(int code, uint64_t position, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(reason_, sizeof reason_, format, args);
    va_end(args);
    code_ = code;
    position_ = position;
    return code;
}

void FaultRecorder::append(const char *format, ...)
{
    // With no failure recorded, the outer layer's suffix is dropped rather than becoming a reason
    // on its own.
    if (code_ == 0)
        return;
    const size_t used = std::strlen(reason_);
    std::va_list args;
    va_start(args, format);
    // Writes after the text already there; if the reason already fills the buffer, used is
    // reason_capacity - 1, so only the terminator fits and nothing is added.
    std::vsnprintf(reason_ + used, sizeof reason_ - used, format, args);
    va_end(args);
}

}  // namespace oxu
