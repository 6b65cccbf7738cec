// SPDX-License-Identifier: MIT
// Reader buffer model: the keep and growth rules of the reader's block
// framing, step for step.
#include "oxuw/buffer_model.h"

#include <stdexcept>

#include "oxuw/lz_format.h"

namespace oxuw {

void ReaderBufferModel::restart()
{
    *this = ReaderBufferModel();
}

uint32_t ReaderBufferModel::peek_history(int method, uint32_t blocklen, bool last, int overlap_row,
                                         int overlap_col) const
{
    // Works on a copy, so the model's own state stays unchanged.
    ReaderBufferModel copy = *this;
    return copy.next_block(method, blocklen, last, overlap_row, overlap_col);
}

uint32_t ReaderBufferModel::next_block(int method, uint32_t blocklen, bool last, int overlap_row, int overlap_col)
{
    if (method < 0 || method > 3)
        throw std::invalid_argument("ReaderBufferModel: invalid method");
    if (blocklen > max_blocklen)
        throw std::invalid_argument("ReaderBufferModel: block too long");
    // Step past the block taken last: it is now part of the buffer's content.
    uint32_t start = blockstart_ + blocksize_;
    // Only the first block after restart allocates, so the buffer starts at blocklen + 512 usable
    // bytes.
    if (!has_buffer_) {
        exmemory_ = blocklen + 512;
        has_buffer_ = true;
    }
    if (method == method_lz || method == method_lz_alt) {
        // A unit's first LZ block skips this, because after restart start is 0 + 0 = 0 and there
        // is no history to keep.
        if (exprev_) {
            if (overlap_row < 0 || overlap_row > 2 || overlap_col < 0 || overlap_col > 7)
                throw std::invalid_argument("ReaderBufferModel: invalid overlap");
            uint32_t keep = overlap_bytes(overlap_row, overlap_col);
            if (keep < start)
                start = keep;
            // History plus block must fit, so the buffer grows to hold both, with 512 bytes to
            // spare.
            if (exmemory_ < start + blocklen)
                exmemory_ = start + blocklen + 512;
        }
    } else {
        if (exmemory_ < blocklen)
            exmemory_ = blocklen + 512;
        if (!last) {
            int64_t keep = static_cast<int64_t>(max_history) - static_cast<int64_t>(blocklen);
            if (keep < 0)
                keep = 0;
            else if (keep > static_cast<int64_t>(exmemory_ - blocklen))
                keep = exmemory_ - blocklen;
            if (static_cast<uint32_t>(keep) < start)
                start = static_cast<uint32_t>(keep);
        } else {
            // A block marked last keeps no history, whatever came before it.
            start = 0;
        }
    }
    blockstart_ = start;
    blocksize_ = blocklen;
    exprev_ = true;
    // Also the value history() reports until the next call.
    return start;
}

}  // namespace oxuw
