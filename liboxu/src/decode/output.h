// SPDX-License-Identifier: MIT
// Output stage of a member: hands its bytes to the caller's sink and keeps
// its CRC-32; for members whose call operands were translated, undoes the
// translation first, piece by piece.
#pragma once

#include <cstdint>
#include <memory>

#include "oxu/reader.h"

namespace oxu {

// Bytes of the translators' staging buffer (on the stack): translated bytes
// go to the sink one run at a time, in runs of this size less the operand
// width.  The pieces decide where the file's writes fall, and so where a
// full disk is met between the decoding of two blocks: they keep the size
// they have always had.
constexpr int default_staging_size = 16 * 1024 - 1;

struct OutputStage {
    Sink *out = nullptr;  // the member's destination
    uint32_t crc = 0;     // CRC-32 register of the member being written
    int e8t = 0;          // output mode of the member: 0 plain, 2 or 4 (operand width)
    int e8extra = 0;      // bytes carried in e8buf, 0..4
    uint8_t e8buf[8] = {};  // carried bytes; when not empty, the first is 0xE8
    uint64_t written = 0;   // bytes handed to out for the member

    // The part of the translators' staging buffer used: tests choose
    // smaller sizes (at least 16 bytes).
    int staging_size = default_staging_size;

    // Writes len plain bytes and adds them to crc.  0 or err::write_failed.
    int crc_write(const uint8_t *data, uint32_t len);

    // One piece (len >= 1) of a member at member offset pos; last = 1 for the
    // member's final piece.  Returns 0 or err::write_failed.
    int e8ut_crc_write(const uint8_t *data, int len, uint32_t pos, uint32_t total, int last);

    // Translators: scan data[0 .. limit) for 0xE8; return the bytes consumed
    // beyond limit (>= 0) or err::write_failed.  data holds limit + 2 (or 4)
    // bytes: the operand of a call at the last position.
    int e8ut_crc_wr16(const uint8_t *data, int limit, uint32_t pos);
    int e8ut_crc_wr32(const uint8_t *data, int limit, uint32_t pos, uint32_t total);
};

}  // namespace oxu
