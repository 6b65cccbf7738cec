// SPDX-License-Identifier: MIT
// oxu list: one line per member (size, ISO date and time, name); with -v
// every entry with its stored fields and the methods of its unit's blocks;
// with --json one JSON object per entry.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "archive_access.h"
#include "commands.h"
#include "dos_time.h"
#include "json_line.h"
#include "patterns.h"

namespace oxucli {

namespace {

// The methods of a unit's blocks, found by following its block headers
// without decoding anything.
struct UnitMethods {
    bool known = false;
    size_t blocks = 0;
    std::vector<std::string> methods;  // distinct, in the order they first appear
};

// Unit lookups for the listing, each unit once.  A damaged archive can point
// every entry at a different long chain of tiny blocks, so the headers read
// for one listing are bounded; units beyond the budget are listed with
// their methods unknown.
class UnitCatalogue {
public:
    explicit UnitCatalogue(const oxu::Reader &reader) : reader_(reader) {}

    const UnitMethods &methods_of(uint32_t unitpos)
    {
        auto found = units_.find(unitpos);
        if (found != units_.end())
            return found->second;
        UnitMethods &unit = units_[unitpos];
        if (headers_left_ == 0)
            return unit;
        std::vector<oxu::BlockInfo> blocks;
        const size_t limit =
            headers_left_ < max_blocks_per_unit ? headers_left_ : max_blocks_per_unit;
        if (reader_.unit_blocks(unitpos, blocks, limit) != oxu::Status::ok)
            return unit;
        headers_left_ -= blocks.size() < headers_left_ ? blocks.size() : headers_left_;
        unit.known = true;
        unit.blocks = blocks.size();
        for (const oxu::BlockInfo &block : blocks) {
            std::string name = method_name(block.method);
            bool seen = false;
            for (const std::string &method : unit.methods)
                seen = seen || method == name;
            if (!seen)
                unit.methods.push_back(std::move(name));
        }
        return unit;
    }

private:
    static constexpr size_t max_blocks_per_unit = 65536;
    const oxu::Reader &reader_;
    std::map<uint32_t, UnitMethods> units_;
    size_t headers_left_ = size_t{1} << 20;
};

std::string joined_methods(const UnitMethods &unit)
{
    if (!unit.known)
        return "-";
    std::string text;
    for (const std::string &method : unit.methods)
        text += (text.empty() ? "" : "+") + method;
    return text.empty() ? "-" : text;
}

std::string hex_bytes(const std::string &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string json_line(const oxu::Entry &entry, const UnitMethods &unit)
{
    const DosDateTime when = split_dos_date_time(entry.date, entry.time);
    std::string methods = "null";
    if (unit.known) {
        methods = "[";
        for (const std::string &method : unit.methods)
            methods += (methods.size() > 1 ? "," : "") + json_string(method);
        methods += "]";
    }
    JsonLine line;
    line.number("index", entry.index)
        .string("name", entry.name)
        .string("type", entry.is_directory() ? "directory" : "file")
        .number("size", entry.size)
        .string("modified", iso_date_time_t(when))
        .boolean("modified_valid", is_valid(when))
        .number("dos_date", entry.date)
        .number("dos_time", entry.time)
        .number("attributes", entry.attrib)
        .number("call_translation", entry.call_translation() * 8)
        .number("crc32", entry.crc)
        .number("unit_position", entry.unitpos)
        .number("offset", entry.offset)
        .json("unit_blocks", unit.known ? std::to_string(unit.blocks) : "null")
        .json("unit_methods", methods)
        .number("version", entry.version)
        .string("stored_name", entry.raw_name)
        .string("comment", entry.comment)
        .string("extra", hex_bytes(entry.extra))
        .number("name_length", entry.namelen)
        .number("comment_length", entry.commentlen)
        .number("extra_length", entry.extralen)
        .number("check", entry.check)
        .number("record_position", entry.record_position);
    return line.finish();
}

constexpr char verbose_head[] =
    "T Attr Call       Size Date       Time       CRC-32       Unit     Offset Methods       Name\n";

std::string verbose_line(const oxu::Entry &entry, const UnitMethods &unit, const std::string &name)
{
    const std::string when = iso_date_time(split_dos_date_time(entry.date, entry.time));
    char text[160];
    std::snprintf(text, sizeof text, "%c %02x   %-4s %10" PRIu32 " %s %08" PRIx32 " %10" PRIu32
                  " %10" PRIu32 " %-13s ",
                  entry.is_directory() ? 'd' : '-', entry.attrib, call_translation_name(entry),
                  entry.size, when.c_str(), entry.crc, entry.unitpos, entry.offset,
                  joined_methods(unit).c_str());
    return text + name + "\n";
}

std::string plain_line(const oxu::Entry &entry, const std::string &name)
{
    const std::string when = iso_date_time(split_dos_date_time(entry.date, entry.time));
    char text[64];
    std::snprintf(text, sizeof text, "%10" PRIu32 " %s ", entry.size, when.c_str());
    return text + name + "\n";
}

}  // namespace

void run_list(const Options &options, Console &console)
{
    std::unique_ptr<oxu::Reader> reader = open_archive(options.archive, 1, console);  // listing decodes nothing
    if (!reader)
        return;
    PatternSet patterns(options.names);
    UnitCatalogue units(*reader);
    const bool details = options.verbose || options.json;
    if (options.verbose && !options.json)
        std::fputs(verbose_head, stdout);

    oxu::Entry entry;
    for (;;) {
        const oxu::Status status = reader->next_entry(entry);
        if (status == oxu::Status::end)
            break;
        if (status != oxu::Status::ok) {
            report_failure(console, options.archive, status, reader->detail());
            return;
        }
        if (!patterns.select(entry.name) || (entry.is_directory() && !details))
            continue;
        // Directories and empty files have no data: their unit positions
        // point nowhere in particular.
        const UnitMethods no_unit;
        const UnitMethods &unit = !details || entry.is_directory() || entry.size == 0
                                      ? no_unit
                                      : units.methods_of(entry.unitpos);
        std::string line;
        if (options.json)
            line = json_line(entry, unit);
        else if (options.verbose)
            line = verbose_line(entry, unit, console.shown_on_stdout(entry.name));
        else
            line = plain_line(entry, console.shown_on_stdout(entry.name));
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    report_unmatched(patterns, console);
}

}  // namespace oxucli
