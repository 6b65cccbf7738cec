// SPDX-License-Identifier: MIT
// The thread setting of the programs (see threads.h).
#include "frontend/threads.h"

#include <algorithm>
#include <cstdlib>

namespace frontend {

unsigned threads_from_setting(const char *setting)
{
    if (!setting || *setting == '\0' || *setting == '-')
        return 0;
    char *end = nullptr;
    const unsigned long n = std::strtoul(setting, &end, 10);
    if (*end != '\0' || n == 0)
        return 0;
    return static_cast<unsigned>(std::min<unsigned long>(n, max_threads));
}

unsigned decoding_threads()
{
    return threads_from_setting(std::getenv("UNOXU_THREADS"));
}

}  // namespace frontend
