// SPDX-License-Identifier: MIT
// The archive walk: validates the archive, then takes exactly as many
// entries from the directory stream as the header announces and lists or
// extracts each of them in directory order.  Extracting in that order lets
// the decompressor continue a unit shared by consecutive members.
#include "archive/walk.h"

#include <cstdio>
#include <optional>

#include "archive/extract.h"
#include "archive/header.h"
#include "archive/driver.h"
#include "common/state.h"

namespace {

constexpr char list_head[] =
    "      Size   Last Modified   Name\n"
    "---------- ----------------- ------------------------------------------------\n";

// Three letters and a NUL per month; index 12 stands for any month outside 1..12.
constexpr char g_months[13][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                  "Aug", "Sep", "Oct", "Nov", "Dec", "???"};

}  // namespace

void list_dirent(const dir_entry *entry, const std::string &name, const Display &display)
{
    unsigned month = ((entry->date >> 5) & 0xF) - 1u;  // 0 wraps round to a large value
    if (month > 12)
        month = 12;
    std::printf("%10u %s %02d %04d %2d:%02d %s\n", static_cast<unsigned>(entry->size),
                g_months[month], entry->date & 0x1F, (entry->date >> 9) + 1980,
                entry->time >> 11, (entry->time >> 5) & 0x3F,
                display.on_stdout(name, TextKind::name).c_str());
}

int extract_files()
{
    unsigned entry_count = 0;
    const Display display = Display::of_standard_streams();
    int result = open_archive(&entry_count, display);
    if (result <= 0)
        return result;

    if (g_list)
        std::fputs(list_head, stdout);

    // Opened once, before the first member; listing touches no folder.
    std::optional<OutputDir> output;
    if (!g_list)
        output.emplace(g_outpath);
    dir_entry entry{};
    std::string name, comment;
    long errors = 0;
    for (unsigned index = 0; index < entry_count; ++index) {
        result = get_dir_entry(&entry, name, comment);
        if (result < 0)
            return result;
        if (!g_list) {
            result = extract_member(*output, display, entry, name, comment, errors);
            if (result < 0)
                return result;
            if (result > 0)
                return 0;  // stopped after a write failure, already reported
        } else if (!(entry.attrib & 1)) {
            list_dirent(&entry, name, display);
        }
    }
    if (!g_list && errors != 0)
        print_error("%ld error%s found.\n", errors, errors == 1 ? "" : "s");
    return 0;
}
