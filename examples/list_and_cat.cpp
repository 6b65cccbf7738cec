// SPDX-License-Identifier: MIT
// Example client of liboxu: lists an archive, and with a member name also
// writes that member's bytes to standard output.
//
//   list_and_cat ARCHIVE [MEMBER]
#include <oxu/reader.h>

#include <cstdio>

// Opens the archive named first and walks its directory with next_entry; with no member name it
// prints each entry's size and name, otherwise it writes the first non-directory entry whose name
// matches to standard output, checking its CRC.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: list_and_cat ARCHIVE [MEMBER]\n");
        return 2;
    }
    oxu::OpenResult opened = oxu::Reader::open_path(argv[1]);
    if (!opened.reader) {
        std::fprintf(stderr, "%s: %s\n", argv[1], oxu::status_text(opened.status));
        return 1;
    }
    oxu::Reader &reader = *opened.reader;
    oxu::FunctionSink to_stdout([](const uint8_t *data, size_t size) {
        return std::fwrite(data, 1, size, stdout) == size;
    });
    oxu::Entry entry;
    oxu::Status status;
    while ((status = reader.next_entry(entry)) == oxu::Status::ok) {
        if (argc < 3) {
            std::printf("%10u %s\n", static_cast<unsigned>(entry.size), entry.name.c_str());
        } else if (entry.name == argv[2] && !entry.is_directory()) {
            oxu::ExtractResult result;
            if (reader.extract(entry, to_stdout, result) != oxu::Status::ok || !result.crc_ok) {
                std::fprintf(stderr, "%s: damaged (%s)\n", argv[2], reader.detail().c_str());
                return 1;
            }
            // Only the first matching entry is written; later entries with the same name are never
            // reached.
            return 0;
        }
    }
    if (status != oxu::Status::end) {
        std::fprintf(stderr, "%s: %s\n", argv[1], oxu::status_text(status));
        return 1;
    }
    // Reaching the end with a member name given means no file entry matched, so status 1.
    return argc < 3 ? 0 : 1;
}
