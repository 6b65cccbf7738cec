// SPDX-License-Identifier: MIT
// oxu list: the archive comment, one line per member (size, ISO date and
// time, name) and a line of totals; with -v every entry with its stored
// fields and the methods of its unit's blocks; with --json one JSON object
// for the archive (comment and totals, from a first walk of the directory)
// and one per entry.  The directory is walked one entry at a time.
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
// without decoding anything, and the bytes the unit takes in the archive.
struct UnitMethods {
    bool known = false;
    size_t blocks = 0;
    std::vector<std::string> methods;  // distinct, in the order they first appear
    uint64_t stored = 0;               // from the unit's position to its last block's end
};

// Unit lookups for the listing, each unit once.  A damaged archive can point
// every entry at a different long chain of tiny blocks, or every entry at a
// unit of its own, so the headers read and the units remembered for one
// listing are bounded; units beyond the budget are listed with their
// methods unknown (and the stored total is then unknown).
class UnitCatalogue {
public:
    explicit UnitCatalogue(const oxu::Reader &reader) : reader_(reader) {}

    // The unit at `unitpos`; `first` tells whether it was met for the first
    // time (an unknown unit counts as met for the first time every time).
    const UnitMethods &methods_of(uint32_t unitpos, bool &first)
    {
        first = false;
        auto found = units_.find(unitpos);
        if (found != units_.end())
            return found->second;
        first = true;
        if (headers_left_ == 0 || units_.size() >= max_units)
            return unknown_;
        UnitMethods &unit = units_[unitpos];
        std::vector<oxu::BlockInfo> blocks;
        const size_t limit =
            headers_left_ < max_blocks_per_unit ? headers_left_ : max_blocks_per_unit;
        if (reader_.unit_blocks(unitpos, blocks, limit) != oxu::Status::ok || blocks.empty())
            return unit;
        headers_left_ -= blocks.size() < headers_left_ ? blocks.size() : headers_left_;
        unit.known = true;
        unit.blocks = blocks.size();
        const uint64_t start = uint64_t{reader_.archive_start()} + unitpos;
        const uint64_t end = blocks.back().position + blocks.back().next;
        unit.stored = end > start ? end - start : 0;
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
    static constexpr size_t max_units = 65536;
    const oxu::Reader &reader_;
    std::map<uint32_t, UnitMethods> units_;
    size_t headers_left_ = size_t{1} << 20;
    const UnitMethods unknown_;
};

// The totals of a listing: the files listed, their bytes, and the stored
// bytes of the units that hold them (each unit once).
struct Totals {
    uint64_t files = 0;
    uint64_t directories = 0;
    uint64_t size = 0;
    uint64_t stored = 0;
    bool stored_known = true;

    void count(const oxu::Entry &entry, const UnitMethods *unit, bool first_time)
    {
        if (entry.is_directory()) {
            ++directories;
            return;
        }
        ++files;
        size += entry.size;
        if (!unit)
            return;  // an empty file: no data
        if (!unit->known)
            stored_known = false;
        else if (first_time)
            stored += unit->stored;
    }

    // "NNN in N files, NNN bytes stored (NN.N%)"
    std::string line() const
    {
        char text[160];
        int n = std::snprintf(text, sizeof text, "%10" PRIu64 " in %" PRIu64 " file%s", size,
                              files, files == 1 ? "" : "s");
        if (stored_known && files != 0) {
            n += std::snprintf(text + n, sizeof text - n, ", %" PRIu64 " bytes stored", stored);
            if (size != 0)
                std::snprintf(text + n, sizeof text - n, " (%.1f%%)",
                              100.0 * static_cast<double>(stored) / static_cast<double>(size));
        }
        return std::string(text) + "\n";
    }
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
    line.string("type", entry.is_directory() ? "directory" : "file")
        .number("index", entry.index)
        .string("name", entry.name)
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
    OpenedArchive archive;
    if (!archive.open(options.archive, 1, console))
        return;
    oxu::Reader &reader = archive.reader();
    const bool details = options.verbose || options.json;
    const bool show_comment = !options.no_comment && reader.has_comment();

    // Looks up the unit of a listed file with data (directories and empty
    // files have none: their unit positions point nowhere in particular).
    const auto unit_of = [&](UnitCatalogue &units, const oxu::Entry &entry, bool &first) {
        first = false;
        return entry.is_directory() || entry.size == 0 ? nullptr
                                                       : &units.methods_of(entry.unitpos, first);
    };

    if (options.json) {
        // The archive record comes first: its totals need a walk of their own.
        std::unique_ptr<oxu::Reader> counting = archive.another(console);
        if (!counting)
            return;
        UnitCatalogue units(*counting);
        Selector selector(options.names, options);
        NameDecoder names(options, archive, console);
        Totals totals;
        walk_directory(*counting, archive.name(), console, [&](oxu::Entry &entry) {
            names.decode(entry);
            if (selector.select(entry.name)) {
                bool first;
                const UnitMethods *unit = unit_of(units, entry, first);
                totals.count(entry, unit, first);
            }
            return true;
        }, true);
        JsonLine record;
        record.string("type", "archive").string("name", archive.name());
        if (show_comment)
            record.string("comment", reader.comment());
        else
            record.json("comment", "null");
        record.number("entries", reader.entry_count())
            .number("files", totals.files)
            .number("directories", totals.directories)
            .number("size", totals.size)
            .json("stored_size", totals.stored_known ? std::to_string(totals.stored) : "null");
        const std::string line = record.finish();
        std::fwrite(line.data(), 1, line.size(), stdout);
    } else if (show_comment) {
        // Up to its first NUL byte, as unoxu shows it.
        const std::string &stored = reader.comment();
        const std::string comment =
            console.shown_comment_on_stdout(stored.substr(0, stored.find('\0')));
        std::fwrite(comment.data(), 1, comment.size(), stdout);
        std::fputs(comment.empty() || comment.back() == '\n' ? "\n" : "\n\n", stdout);
    }
    if (options.verbose && !options.json)
        std::fputs(verbose_head, stdout);

    Selector selector(options.names, options);
    NameDecoder names(options, archive, console);
    UnitCatalogue units(reader);
    Totals totals;
    const bool complete = walk_directory(reader, archive.name(), console, [&](oxu::Entry &entry) {
        names.decode(entry);
        if (!selector.select(entry.name))
            return true;
        bool first;
        const UnitMethods *unit = unit_of(units, entry, first);
        totals.count(entry, unit, first);
        if (entry.is_directory() && !details)
            return true;
        const UnitMethods no_unit;
        const UnitMethods &methods = unit ? *unit : no_unit;
        std::string line;
        if (options.json)
            line = json_line(entry, methods);
        else if (options.verbose)
            line = verbose_line(entry, methods, console.shown_on_stdout(entry.name));
        else
            line = plain_line(entry, console.shown_on_stdout(entry.name));
        std::fwrite(line.data(), 1, line.size(), stdout);
        return true;
    });
    if (!complete)
        return;
    if (!options.json) {
        const std::string line = totals.line();
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    selector.report_unmatched(console);
}

}  // namespace oxucli
