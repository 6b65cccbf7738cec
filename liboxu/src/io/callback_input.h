// SPDX-License-Identifier: MIT
// An input read through a caller's function (Reader::open_callbacks and
// oxu_open_callbacks): a file object of another language, a range reader
// over a network, a browser's file read in a worker.  The function is
// called from every thread that reads the input; an exception thrown by it
// counts as a read error (EIO), so that none crosses the library.
#pragma once

#include <cstdint>
#include <functional>

#include "io/input.h"

namespace oxu {

class CallbackSource : public InputSource {
public:
    // read_at(offset, buffer, n): the bytes read, short only at the end of
    // the input, or a negative errno.
    using ReadFunction = std::function<int64_t(uint64_t offset, void *buffer, size_t n)>;

    explicit CallbackSource(ReadFunction read) : read_(std::move(read)) {}

    int64_t read_at(uint64_t pos, uint8_t *dest, size_t n) const override;

private:
    ReadFunction read_;
};

}  // namespace oxu
