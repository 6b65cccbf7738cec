// SPDX-License-Identifier: MIT
// Shell patterns through the system's fnmatch, and standard output as it
// is (see system.h).
#include "system.h"

#include <fnmatch.h>

namespace oxucli {

bool pattern_matches(const char *pattern, const char *name)
{
    return fnmatch(pattern, name, 0) == 0;
}

void binary_stdout() {}

}  // namespace oxucli
