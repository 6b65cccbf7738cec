// SPDX-License-Identifier: MIT
// From a library status to an exit status (see exit_status.h).
#include "frontend/exit_status.h"

namespace frontend {

namespace {

struct StatusExit {
    oxu::Status status;
    int exit;
};

// An enciphered or multiple-volume archive ends as one that needs a newer
// program: a refusal must not look like success.
constexpr StatusExit status_exits[] = {
    {oxu::Status::ok, exit_status::ok},
    {oxu::Status::end, exit_status::ok},
    {oxu::Status::too_new, exit_status::not_supported},
    {oxu::Status::enciphered, exit_status::not_supported},
    {oxu::Status::multivolume, exit_status::not_supported},
    {oxu::Status::not_archive, exit_status::not_archive},
    {oxu::Status::damaged, exit_status::damaged},
    {oxu::Status::dir_damaged, exit_status::damaged},
    {oxu::Status::unexpected_eof, exit_status::damaged},
    {oxu::Status::invalid_argument, exit_status::damaged},
    {oxu::Status::open_failed, exit_status::cannot_open},
    {oxu::Status::no_memory, exit_status::no_memory},
    {oxu::Status::write_failed, exit_status::cannot_write},
};

}  // namespace

int exit_status_of(oxu::Status status)
{
    for (const StatusExit &entry : status_exits)
        if (entry.status == status)
            return entry.exit;
    return exit_status::damaged;
}

}  // namespace frontend
