// SPDX-License-Identifier: MIT
// Writes the archives of the Windows check (tests/windows/check.py), with
// the writer library:
//   make_archives soak DIR COUNT   the round-trip soak's first COUNT
//                                  archives (names of lower-case letters,
//                                  digits, '_' and '-': they mean the same
//                                  on both systems)
//   make_archives hostile DIR      one archive per name that Windows gives
//                                  a meaning of its own, and one of names
//                                  that differ only in case
// Each archive is DIR/NAME.oxu; for the hostile ones DIR/NAME.names lists
// the stored names, one per line, in directory order.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "oxuw/archive_writer.h"
#include "support/random_archive.h"

namespace {

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

oxuw::MemberSpec file(const std::string &name)
{
    oxuw::MemberSpec member;
    member.name = name;
    member.data.assign(name.begin(), name.end());
    return member;
}

int hostile(const std::string &dir)
{
    // Each class of name: stored as it stands.
    const std::vector<std::string> names = {
        "C:x", "C:\\x", "\\\\server\\share\\x", "\\\\?\\C:\\x", "\\\\.\\x", "/x", "a:b",
        "CON", "con.txt", "Nul.tar.gz", "aux", "PRN.c", "COM1", "com9.log", "LPT1", "lpt9.x",
        "CON .txt", "d\\CON", "d\\x\\conout$", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b",
        "a\x01" "b", "a\x1f" "b", "dot.", "space ", "d.\\x", "..\\x", "d\\..\\..\\x", "a/../x"};
    int index = 0;
    for (const std::string &name : names) {
        oxuw::WritePlan plan;
        plan.strict = false;  // names the reader refuses are the point
        const oxuw::ArchiveResult result = oxuw::write_archive({file(name), file("after")}, plan);
        const std::string base = dir + "/hostile" + std::to_string(index++);
        std::ofstream list(base + ".names", std::ios::binary);
        list << name << "\nafter\n";
        if (!write_file(base + ".oxu", result.bytes))
            return 1;
    }
    // Names that differ only in case meet: the second exists.
    oxuw::WritePlan plan;
    const oxuw::ArchiveResult cased =
        oxuw::write_archive({file("Readme.txt"), file("README.TXT"), file("other")}, plan);
    std::ofstream list(dir + "/cased.names", std::ios::binary);
    list << "Readme.txt\nREADME.TXT\nother\n";
    return write_file(dir + "/cased.oxu", cased.bytes) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "soak" && argc == 4) {
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            const testsupport::SoakArchive archive =
                testsupport::make_soak_archive(testsupport::soak_seed(i % testsupport::soak_shards, i));
            if (!write_file(std::string(argv[2]) + "/soak" + std::to_string(i) + ".oxu", archive.result.bytes))
                return 1;
        }
        return 0;
    }
    if (mode == "hostile" && argc == 3)
        return hostile(argv[2]);
    std::fprintf(stderr, "usage: make_archives soak DIR COUNT | hostile DIR\n");
    return 2;
}
