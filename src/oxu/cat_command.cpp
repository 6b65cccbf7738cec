// SPDX-License-Identifier: MIT
// oxu cat: the bytes of the named members on standard output, in the order
// the MEMBERs are given.  A MEMBER that is a plain name gives the first
// entry of that name; a pattern gives every file it matches, in directory
// order.  Each MEMBER is found by a walk of the directory (the first with
// the archive's reader, the others with readers of their own), one entry at
// a time, so nothing is held per entry.  MEMBERs given in directory order
// decode a shared unit once; any other order restarts units as needed.
#include <cstdio>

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
    if (!archive.open(options.archive, options.threads, console))
        return;
    Progress no_progress(stderr, false, 0);
    binary_stdout();
    StdoutSink out;
    bool stop = false;
    NameDecoder names(options, archive, console);
    std::unique_ptr<oxu::Reader> own_reader;
    for (size_t i = 0; i < options.names.size() && !stop; ++i) {
        const std::string &wanted = options.names[i];
        if (i > 0) {
            own_reader = archive.another(console);
            if (!own_reader)
                return;
        }
        oxu::Reader &reader = i == 0 ? archive.reader() : *own_reader;
        const bool pattern = is_pattern(wanted);
        Selector selector({wanted}, options);
        bool found = false, directory = false, ended = false;
        const bool complete = walk_directory(reader, archive.name(), console, [&](oxu::Entry &entry) {
            names.decode(entry);
            if (!selector.select(entry.name))
                return true;
            if (entry.is_directory()) {
                directory = directory || !pattern;
                ended = !pattern;  // a name: its first entry counts
                return pattern;
            }
            found = true;
            const MemberVerdict verdict =
                decode_member(reader, entry, out, no_progress, 0, console);
            // Standard output failed: the program's last check reports it.
            if (verdict == MemberVerdict::write_failed || verdict == MemberVerdict::fatal) {
                stop = ended = true;
                return false;
            }
            ended = !pattern;
            return pattern;
        });
        if (!complete && !ended)
            return;  // the directory failed (reported)
        if (found || stop)
            continue;
        console.error(directory ? "%s: is a directory" : "%s: no such member",
                      console.shown_on_stderr(wanted).c_str());
        console.fail(exit_status::not_matched);
    }
}

}  // namespace oxucli
