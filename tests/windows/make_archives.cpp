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
//   make_archives special DIR      the archives of the cases of existing
//                                  files (existing), of names in a code
//                                  page (coded), of long names (deep) and
//                                  of links in the way (links)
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

oxuw::MemberSpec folder(const std::string &name)
{
    oxuw::MemberSpec member;
    member.name = name;
    member.directory = true;
    return member;
}

oxuw::MemberSpec dated(const std::string &name)
{
    oxuw::MemberSpec member = file(name);
    member.date = ((2000 - 1980) << 9) | (6 << 5) | 15;  // 15 June 2000, 12:00
    member.time = 12 << 11;
    return member;
}

// The archives of the Windows build's own cases, each DIR/NAME.oxu.
int special(const std::string &dir)
{
    oxuw::WritePlan plan;
    // Members dated 2000 for files that stand at their names already.
    const oxuw::ArchiveResult existing = oxuw::write_archive(
        {dated("older.txt"), dated("newer.txt"), dated("fresh.txt"), dated("folder")}, plan);
    // A name in the Windows Cyrillic code page (no valid UTF-8), a UTF-8
    // one and one below a folder.
    const oxuw::ArchiveResult coded = oxuw::write_archive(
        {file("\xCF\xF0\xE8\xE2\xE5\xF2.txt"), file("caf\xC3\xA9.txt"), folder("top"),
         folder("top\\sub"), file("top\\sub\\x.txt")},
        plan);
    // Names of nearly 260 bytes (the most a stored name holds), to go below
    // a long output path: past the classic 260-character limit of a path.
    std::vector<oxuw::MemberSpec> long_names;
    std::string deep;
    for (int level = 0; level < 4; ++level) {
        deep += "level" + std::to_string(level) + "_" + std::string(50, 'x');
        long_names.push_back(folder(deep));
        deep += "\\";
    }
    long_names.push_back(file(deep + "file.txt"));
    long_names.push_back(file(deep + "second.txt"));
    const oxuw::ArchiveResult deep_archive = oxuw::write_archive(long_names, plan);
    // Names that links below the output folder stand at, or on the way to.
    const oxuw::ArchiveResult links = oxuw::write_archive(
        {folder("linkdir"), file("linkdir\\x.txt"), folder("linkdir\\deeper"),
         file("linkdir\\deeper\\y.txt"), file("linkfile.txt"), file("after")},
        plan);
    return write_file(dir + "/existing.oxu", existing.bytes) &&
                   write_file(dir + "/links.oxu", links.bytes) &&
                   write_file(dir + "/coded.oxu", coded.bytes) &&
                   write_file(dir + "/deep.oxu", deep_archive.bytes)
               ? 0
               : 1;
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
    if (mode == "special" && argc == 3)
        return special(argv[2]);
    std::fprintf(stderr, "usage: make_archives soak DIR COUNT | hostile DIR | special DIR\n");
    return 2;
}
