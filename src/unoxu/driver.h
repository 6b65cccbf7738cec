// SPDX-License-Identifier: MIT
// Program driver: command line, archive name, error messages, exit status.
#pragma once

#include <string>

#include "oxu/reader.h"

namespace unoxu {

// What one run of the program knows: its options and its exit status.
struct Run {
    bool nopath = false;     // -j: write members without their stored directories
    bool list = false;       // -l: list instead of extracting
    std::string outpath;     // -o<path>: empty, or a prefix ending in "/"
    int retcode = 0;         // the exit status; the last failure with a status of its own wins
};

// The whole program: returns the exit status.  main() only calls this, so
// that tests and the fuzz target can run the real path in one process.
int unoxu_main(int argc, char **argv);

// Scans every argument for option letters; 1 if all are j, l or o, else 0.
int parse_args(int argc, char **argv, Run &run);

// Writes a message to standard error, after flushing standard output so
// that the two streams keep their order when they share a terminal or pipe.
[[gnu::format(printf, 1, 2)]] void print_error(const char *format, ...);

// Prints the message of a failure and sets the run's exit status from it;
// a status without a message of its own here changes nothing.
void show_error(oxu::Status status, Run &run);

}  // namespace unoxu
