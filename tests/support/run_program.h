// SPDX-License-Identifier: MIT
// Runs a program as a child process and captures what it prints, so that
// command-line tests can compare standard output, standard error and the
// exit status exactly.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    std::string out;   // standard output
    std::string err;   // standard error
    int status = -1;   // exit status, or 128 + signal number
};

// Runs `program` with `args` (argv[1..]) in the directory `cwd` (empty: the
// current one), standard input from /dev/null.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &cwd = "");

// Starts `program` with `args` in `cwd` and returns its process id without
// waiting: standard input from /dev/null, standard output to the descriptor
// `out_fd`, standard error to the file `err_path`, every signal at its
// default action.  For tests that hold the program at a chosen moment.
int start_program(const std::string &program, const std::vector<std::string> &args,
                  const std::string &cwd, int out_fd, const std::string &err_path);

// Waits for a started program: its exit status, or 128 + signal number.
int wait_program(int pid);

// True once a started program has ended (it is left to wait_program).
bool program_ended(int pid);

// Runs a shell command line with /bin/sh -c in `cwd`.
RunResult run_shell(const std::string &command, const std::string &cwd = "");

// A fresh empty directory under the system's temporary folder, removed
// with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole-file helpers.
void write_file(const std::string &path, const std::vector<unsigned char> &bytes);
void write_file(const std::string &path, const std::string &text);
std::vector<unsigned char> read_file(const std::string &path);
bool path_exists(const std::string &path);

// Every file, directory and link below `root` (relative path -> "dir",
// "link TARGET" or "file CONTENT").
std::map<std::string, std::string> snapshot(const std::string &root);

// The unoxu program under test.
std::string unoxu_path();

}  // namespace testsupport
