// SPDX-License-Identifier: MIT
// The library's C interface for JavaScript: the archive is read through a
// read function that the page's worker provides (a File read synchronously
// with FileReaderSync), so a large archive is never held in memory whole.
//
// JavaScript calls the oxu_ functions of the C interface directly (they are
// exported as they are); this file adds only what JavaScript cannot do
// itself: a read function of the C interface's type that hands 64-bit
// offsets to JavaScript as two 32-bit halves, and the opening of a reader
// over it.
#include <cerrno>
#include <cstdint>

#include <emscripten/emscripten.h>

#include "oxu/oxu.h"

// Module.oxuReadAt(lo, hi, buf, n) copies up to n bytes at the offset
// hi * 2^32 + lo into memory at buf and returns their count, or a negative
// errno when the file cannot be read.
EM_JS(int, oxu_web_js_read, (uint32_t lo, uint32_t hi, void *buf, uint32_t n), {
    return Module.oxuReadAt(lo, hi, buf, n);
});

namespace {

int64_t read_at(void *, uint64_t offset, void *buf, size_t n)
{
    // One call reads at most 1 GiB: the library asks for far less, and the
    // count stays within JavaScript's int range.
    const uint32_t want = n > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(n);
    const int got = oxu_web_js_read(static_cast<uint32_t>(offset),
                                    static_cast<uint32_t>(offset >> 32), buf, want);
    return got < 0 ? -EIO : got;
}

}  // namespace

extern "C" {

// Opens the archive of size hi * 2^32 + lo bytes read through
// Module.oxuReadAt, on one thread; the status, and the reader at *out.
EMSCRIPTEN_KEEPALIVE int oxu_web_open(uint32_t size_lo, uint32_t size_hi, const oxu_options *options,
                                      oxu_reader **out)
{
    const uint64_t size = (static_cast<uint64_t>(size_hi) << 32) | size_lo;
    return oxu_open_callbacks(read_at, nullptr, size, options, out);
}

}  // extern "C"
