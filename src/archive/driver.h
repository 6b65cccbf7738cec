// Program driver: command line, archive name, error messages, exit status.
#pragma once

// The whole program: returns the exit status.  main() only calls this, so
// that tests and the fuzz target can run the real path in one process.
int unoxu_main(int argc, char **argv);

// Scans every argument for option letters; 1 if all are j, l or o, else 0.
int parse_args(int argc, char **argv);

// Prints the message of a negative code and sets g_retcode from it.
void show_error(int code);

