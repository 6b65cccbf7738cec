// SPDX-License-Identifier: MIT
// Model of the reader's block buffer while it decodes one compression unit:
// how much history stands in front of each block and how large the buffer
// is.  The writer consults it before coding a block, because
//   - LZ matches may reach back only over the history the reader keeps,
//   - the fixed code set's variant depends on history plus block length,
//   - multimedia regions at a block's first bytes read history bytes.
// Tests use the same class to predict the reader's state.
//
// The rules follow the reader's block framing: a unit starts with no buffer;
// the first block allocates blocklen + 512 usable bytes and has no history.
// Before every later block the previous block becomes history.  An LZ block
// keeps the last overlap_bytes(row, col) bytes (all of them when there are
// fewer) and grows the buffer to history + block + 512 when it does not fit.
// A stored or BWT block grows the buffer only for itself (block + 512 when
// the capacity is below the block), keeps 0x80000 - blocklen bytes (none if
// negative, at most capacity - blocklen), or nothing at all when it is marked
// as the unit's last block.
#pragma once

#include <cstdint>

namespace oxuw {

class ReaderBufferModel {
public:
    // Starts a unit afresh: no buffer, no block decoded yet.
    void restart();

    // Takes the next block of the unit.  overlap_row/col are used for LZ
    // blocks other than the unit's first.  Returns the history length in
    // front of the block (the reader's g_blockstart while it decodes it).
    uint32_t next_block(int method, uint32_t blocklen, bool last, int overlap_row, int overlap_col);

    // What next_block would return, without changing the model.
    uint32_t peek_history(int method, uint32_t blocklen, bool last, int overlap_row, int overlap_col) const;

    uint32_t history() const { return blockstart_; }     // of the block taken last
    uint32_t blocklen() const { return blocksize_; }     // of the block taken last
    uint32_t capacity() const { return exmemory_; }      // usable bytes of the buffer
    bool has_buffer() const { return has_buffer_; }
    bool first_block_pending() const { return !exprev_; }

private:
    bool has_buffer_ = false;  // the reader holds a block buffer
    bool exprev_ = false;      // a block has been decoded since the restart
    uint32_t exmemory_ = 0;    // usable capacity of the buffer
    uint32_t blockstart_ = 0;  // history in front of the block taken last
    uint32_t blocksize_ = 0;   // length of the block taken last
};

}  // namespace oxuw
