// SPDX-License-Identifier: MIT
// Program entry: everything happens in unoxu_main.  The signal handlers
// belong to the program alone, not to the tests and the fuzz target that
// run unoxu_main in their own process.
#include "frontend/interrupt.h"
#include "unoxu/driver.h"

int main(int argc, char **argv)
{
    frontend::install_interrupt_handlers();
    return unoxu::unoxu_main(argc, argv);
}
