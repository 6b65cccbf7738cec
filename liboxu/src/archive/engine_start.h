// SPDX-License-Identifier: MIT
// Starting the parallel engine for a reader core.  The engine learns the
// coming units from a directory scout: a second reader core over the same
// input, whose directory cursor runs ahead of the reader's own on the
// reader's thread.
#pragma once

#include <memory>

#include "archive/reader_core.h"
#include "parallel/engine.h"

namespace oxu {

// An engine decoding ahead for `core` (opened, its directory not yet read
// further than the walk) on `threads` threads, or none when threads <= 1,
// when the archive has no entries, or when it cannot be started (no thread,
// no memory): the core then decodes on its own, with the same result.
std::unique_ptr<ParallelEngine> start_engine(ReaderCore &core, std::shared_ptr<const Input> input,
                                             unsigned threads, EngineTuning tuning = {});

}  // namespace oxu
