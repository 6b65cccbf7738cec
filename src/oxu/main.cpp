// SPDX-License-Identifier: MIT
// oxu: lists, tests, prints and extracts the members of OXU archives.
#include "commands.h"

int main(int argc, char **argv)
{
    return oxucli::oxu_main(argc, argv);
}
