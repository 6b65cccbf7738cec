// SPDX-License-Identifier: MIT
// The subcommands of oxu.  Each runs on the parsed command line, prints its
// results and messages through the Console and leaves the exit status there.
#pragma once

#include "console.h"
#include "options.h"

namespace oxucli {

void run_list(const Options &options, Console &console);
void run_test(const Options &options, Console &console);
void run_cat(const Options &options, Console &console);
void run_extract(const Options &options, Console &console);

// The whole program: returns the exit status.
int oxu_main(int argc, char **argv);

}  // namespace oxucli
