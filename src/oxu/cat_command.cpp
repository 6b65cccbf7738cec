// SPDX-License-Identifier: MIT
// oxu cat: the bytes of the named members, in the order given, on standard
// output.  Members are looked up by their exact names as listed; the first
// entry of a name counts.  Giving them in directory order decodes a shared
// unit once; any other order restarts units as needed.
#include <cstdio>
#include <unordered_map>

#include "archive_access.h"
#include "commands.h"
#include "member_check.h"
#include "system.h"

namespace oxucli {

namespace {

class StdoutSink : public oxu::Sink {
public:
    bool write(const uint8_t *data, size_t size) override
    {
        return std::fwrite(data, 1, size, stdout) == size;
    }
};

}  // namespace

void run_cat(const Options &options, Console &console)
{
    OpenedArchive archive;
    if (!open_with_directory(options.archive, options.threads, console, archive))
        return;
    std::unordered_map<std::string, const oxu::Entry *> by_name;
    for (const oxu::Entry &entry : archive.entries)
        by_name.emplace(entry.name, &entry);

    Progress no_progress(stderr, false, 0);
    binary_stdout();
    StdoutSink out;
    for (const std::string &name : options.names) {
        const auto found = by_name.find(name);
        if (found == by_name.end()) {
            console.error("%s: no such member", console.shown_on_stderr(name).c_str());
            console.fail(exit_status::not_matched);
            continue;
        }
        const oxu::Entry &entry = *found->second;
        if (entry.is_directory()) {
            console.error("%s: is a directory", console.shown_on_stderr(name).c_str());
            console.fail(exit_status::not_matched);
            continue;
        }
        const MemberVerdict verdict =
            decode_member(*archive.reader, entry, out, no_progress, 0, console);
        if (verdict == MemberVerdict::write_failed)
            break;  // standard output failed: the program's last check reports it
        if (verdict == MemberVerdict::fatal)
            break;
    }
}

}  // namespace oxucli
