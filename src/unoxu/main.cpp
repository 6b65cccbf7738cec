// SPDX-License-Identifier: MIT
// Program entry: everything happens in unoxu_main.  The signal handlers
// belong to the program alone, not to the tests and the fuzz target that
// run unoxu_main in their own process.
#include "unoxu/driver.h"
#include "unoxu/interrupt.h"

int main(int argc, char **argv)
{
    unoxu::install_interrupt_handlers();
    return unoxu::unoxu_main(argc, argv);
}
