// SPDX-License-Identifier: MIT
// The input read through a caller's function (io/callback_input.h).
#include "io/callback_input.h"

#include <cerrno>

namespace oxu {

int64_t CallbackSource::read_at(uint64_t pos, uint8_t *dest, size_t n) const
{
    try {
        const int64_t got = read_(pos, dest, n);
        return got == 0 || got > 0 ? got : (got < -4095 ? -EIO : got);
    } catch (...) {
        return -EIO;
    }
}

}  // namespace oxu
