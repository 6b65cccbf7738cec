// SPDX-License-Identifier: MIT
// CRC-32 (reflected, polynomial 0xEDB88320) as the archive uses it.
//
// `block_crc` neither presets nor complements: callers start from
// 0xFFFFFFFF and complement the result.  Its tables are constants built at
// compile time: no set-up, nothing shared that changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxu {

// Feeds `length` bytes into the register `crc` and returns the new register.
uint32_t block_crc(const uint8_t *data, size_t length, uint32_t crc);

}  // namespace oxu
