// SPDX-License-Identifier: MIT
// The number of decoding threads a program asks the library for: the
// environment variable UNOXU_THREADS, which unoxu and oxu both honour.
#pragma once

namespace frontend {

// More threads than this would only cost memory.
constexpr unsigned max_threads = 256;

// A setting as UNOXU_THREADS gives it: a positive decimal number N sets N
// threads (at most max_threads), 1 being the serial walk with no thread
// started; anything else (unset, empty, 0, a sign, other characters) gives
// 0, which lets the library take every CPU that the process may run on.
unsigned threads_from_setting(const char *setting);

// threads_from_setting of the environment's UNOXU_THREADS.
unsigned decoding_threads();

}  // namespace frontend
