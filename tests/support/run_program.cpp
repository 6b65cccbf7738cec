// SPDX-License-Identifier: MIT
// Child-process runner and scratch directories for the command-line tests.
#include "support/run_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

namespace {

// A missing or unreadable file leaves the stream failed, which yields an empty string.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// argv is built before fork so the child only passes pointers into strings that stay alive until
// execv replaces the process; argv[0] is the program path.
int start_program(const std::string &program, const std::vector<std::string> &args,
                  const std::string &cwd, int out_fd, const std::string &err_path)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A setup failure in the child exits with 126 and a failed execv with 127, so wait_program
        // reports them as ordinary exit statuses.
        int in = open("/dev/null", O_RDONLY);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out_fd, 1);
        dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // Ignored signals would stay ignored in the program.
        for (int signal_number = 1; signal_number < NSIG; ++signal_number)
            signal(signal_number, SIG_DFL);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int wait_program(int pid)
{
    int wstatus = 0;
    // waitpid is retried when a signal interrupts it; any other error throws.
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    // A signal death maps to 128 plus the signal number, as shells report it: SIGKILL (9) gives
    // 137.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// WNOWAIT leaves the ended child waitable so wait_program can still collect its status; with
// WNOHANG a running child returns 0 with si_pid left 0, hence the pid check.
bool program_ended(int pid)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &cwd)
{
    TempDir capture;
    const std::string out_path = capture / "stdout";
    const std::string err_path = capture / "stderr";
    // O_CLOEXEC keeps this descriptor out of the executed program; the child's dup2 onto
    // descriptor 1 makes a copy without that flag.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot create " + out_path);
    const int pid = start_program(program, args, cwd, out, err_path);
    // The parent's copy is closed once the child holds its own, and both files are read only after
    // the child has ended, so they are complete.
    close(out);
    RunResult result;
    result.status = wait_program(pid);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

RunResult run_shell(const std::string &command, const std::string &cwd)
{
    return run_program("/bin/sh", {"-c", command}, cwd);
}

// mkdtemp replaces the trailing XXXXXX in place, which is why pattern must stay writable.
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "unoxu-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Every error goes into ec instead of throwing, since this runs in a destructor; directories get
// owner permissions first so remove_all can delete their contents, and symlinks are skipped so no
// target outside the tree is changed.
TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave folders without write permission behind.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::string s = slurp(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

// lstat does not follow links, so a dangling symlink counts as existing.
bool path_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string unoxu_path()
{
    // UNOXU_BIN is a macro that the build defines.
    return UNOXU_BIN;
}

// Every file, directory and link below `root`, with the content of files.
std::map<std::string, std::string> snapshot(const std::string &root)
{
    namespace fs = std::filesystem;
    // An ordered map makes two snapshots comparable regardless of iteration order; links are
    // recorded by their target and not followed.
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) {
            tree[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(st)) {
            tree[rel] = "dir";
        } else {
            const std::vector<unsigned char> bytes = read_file(it->path().string());
            tree[rel] = "file " + std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

}  // namespace testsupport
