// SPDX-License-Identifier: MIT
// Warnings about files passed over, one fprintf each so that lines from
// different threads do not mix.
#include "report.h"

#include <cstdio>
#include <system_error>

namespace mkoxu {

void Report::passed_over(const std::string &path, const std::string &why)
{
    ++count_;
    std::fflush(stdout);
    std::fprintf(stderr, "mkoxu: %s: %s; passed over\n", shown(path).c_str(), why.c_str());
}

void Report::damaged(const std::string &path, const std::string &why)
{
    ++count_;
    std::fflush(stdout);
    std::fprintf(stderr, "mkoxu: %s: %s\n", shown(path).c_str(), why.c_str());
}

std::string error_text(int err)
{
    return std::generic_category().message(err);
}

}  // namespace mkoxu
