// SPDX-License-Identifier: MIT
// Program entry: everything happens in unoxu_main.
#include "unoxu/driver.h"

int main(int argc, char **argv)
{
    return unoxu::unoxu_main(argc, argv);
}
