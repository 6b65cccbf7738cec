// SPDX-License-Identifier: MIT
// Ctrl+C in the middle of a member, on Windows (under Wine in CI): the
// programs' console handler removes the file being written and ends the
// run with the status of an interrupted console program, and the file
// completed before stays.
//
// A console control event reaches only the processes of a console, and a
// test run under Wine has none: this program starts itself again in a
// console of its own (CREATE_NEW_CONSOLE), and that second process writes
// one whole member and begins another exactly as unoxu and oxu do (the
// disk writer, the record of the file in progress made under
// SignalsHeldBack), then raises Ctrl+C in its console itself, so that the
// event comes at a known point and no timing is involved.  The first
// process checks how the second one ended and what it left.
//
//   interrupt_check           the check (exit status 0 when it holds)
//   interrupt_check FOLDER    the interrupted run, writing into FOLDER
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "frontend/interrupt.h"
#include "oxu/extract.h"

namespace {

constexpr DWORD interrupted = 0xC000013A;  // STATUS_CONTROL_C_EXIT

oxu::Entry file_entry(const std::string &name)
{
    oxu::Entry entry;
    entry.name = entry.raw_name = name;
    return entry;
}

// The second process: never returns when the handler does its work.
int interrupted_run(const std::string &folder)
{
    frontend::install_interrupt_handlers();
    oxu::DiskWriterOptions options;
    options.output_path = folder;
    oxu::DiskWriter writer(options);

    std::unique_ptr<oxu::OutputFile> file;
    const std::string done = "a whole member";
    if (writer.create(file_entry("complete"), file) != oxu::CreateOutcome::file_created ||
        !file->write(reinterpret_cast<const uint8_t *>(done.data()), done.size()) ||
        file->close() != oxu::Status::ok)
        return 2;

    std::unique_ptr<frontend::FileInProgress> in_progress;
    {
        const frontend::SignalsHeldBack held;
        if (writer.create(file_entry("partial"), file) != oxu::CreateOutcome::file_created)
            return 3;
        in_progress = std::make_unique<frontend::FileInProgress>(file->directory_fd(),
                                                                file->name_in_directory());
    }
    const std::string part(100000, 'x');
    if (!file->write(reinterpret_cast<const uint8_t *>(part.data()), part.size()))
        return 4;
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return 5;
    // The handler runs on a thread of its own and ends the process.
    for (;;)
        Sleep(INFINITE);
}

std::string contents(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int check()
{
    std::random_device random;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("oxu-interrupt-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directory(folder);

    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring command = L"\"" + std::wstring(self, length) + L"\" \"" + folder.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    DWORD status = 0;
    const bool ran = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                    CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process) &&
                     WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process.hProcess, &status);
    if (process.hProcess) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }

    int failures = 0;
    const auto expect = [&](bool holds, const char *what) {
        if (!holds) {
            std::printf("FAIL: %s\n", what);
            ++failures;
        }
    };
    expect(ran, "the interrupted run was started and ended");
    expect(status == interrupted, "it ended with the status of an interrupted console program");
    expect(contents(folder / "complete") == "a whole member", "the completed member stays");
    expect(!std::filesystem::exists(folder / "partial"), "the member being written is removed");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (failures == 0)
        std::printf("interrupted run: status %#lx, the file in progress removed\n",
                    static_cast<unsigned long>(status));
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    return argc > 1 ? interrupted_run(argv[1]) : check();
}
