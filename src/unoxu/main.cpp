// SPDX-License-Identifier: MIT
// Program entry: everything happens in unoxu_main.
#include "archive/driver.h"

int main(int argc, char **argv)
{
    return unoxu_main(argc, argv);
}
