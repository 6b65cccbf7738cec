/*
 * Prints one fixed greeting line to standard output and returns 0.
 */
#include <stdio.h>

int main(void)
{
    puts("hello from an OXU archive");
    return 0;
}
