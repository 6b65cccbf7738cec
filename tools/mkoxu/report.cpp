// SPDX-License-Identifier: MIT
// Warnings about files passed over, one fprintf each so that lines from
// different threads do not mix.
#include "report.h"

#include <cstdio>
#include <system_error>

namespace mkoxu {

void Report::print(const std::string &line)
{
    const auto write = [&line] {
        std::fflush(stdout);
        std::fputs(line.c_str(), stderr);
    };
    if (progress_ != nullptr)
        progress_->message(write);
    else
        write();
}

void Report::passed_over(const std::string &path, const std::string &why)
{
    ++count_;
    print("mkoxu: " + shown(path) + ": " + why + "; passed over\n");
}

void Report::damaged(const std::string &path, const std::string &why)
{
    ++count_;
    print("mkoxu: " + shown(path) + ": " + why + "\n");
}

std::string error_text(int err)
{
    return std::generic_category().message(err);
}

}  // namespace mkoxu
