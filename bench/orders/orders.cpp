// SPDX-License-Identifier: MIT
// bench/run.sh's helper for the rows about reading order.
//
//   unoxu_orders write tails|tails-in-order|heads ARCHIVE [MB]
//     tails: two units, each MB MiB of zeros (default 1024) followed by 100
//     small members; the directory lists the small members alternately
//     from one unit's tail and the other's, then the two large ones.
//     tails-in-order: the same units, the directory in member order.
//     heads: two units, each 1000 small members followed by MB MiB of
//     zeros (default 64), the directory alternating between the units.
//   unoxu_orders walk ARCHIVE THREADS [reverse]
//     extracts every member through the library, in directory order or
//     last to first, into a sink that keeps nothing; status 1 when a
//     member fails or its CRC does not match.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "oxu/reader.h"
#include "oxuw/archive_writer.h"

namespace {

class Zeros : public oxuw::ContentSource {
public:
    explicit Zeros(uint64_t bytes) : left_(bytes) {}
    size_t read(uint8_t *buffer, size_t capacity) override
    {
        const size_t n = capacity < left_ ? capacity : static_cast<size_t>(left_);
        std::memset(buffer, 0, n);
        left_ -= n;
        return n;
    }

private:
    uint64_t left_;
};

class FileSink : public oxuw::ArchiveSink {
public:
    explicit FileSink(FILE *file) : file_(file) {}
    void write(const uint8_t *data, size_t n) override { std::fwrite(data, 1, n, file_); }
    void patch(uint64_t pos, const uint8_t *data, size_t n) override
    {
        const long here = std::ftell(file_);
        std::fseek(file_, static_cast<long>(pos), SEEK_SET);
        std::fwrite(data, 1, n, file_);
        std::fseek(file_, here, SEEK_SET);
    }

private:
    FILE *file_;
};

oxuw::MemberSpec zeros(const std::string &name, uint64_t bytes)
{
    oxuw::MemberSpec m;
    m.name = name;
    m.size = bytes;
    m.open = [bytes] { return std::unique_ptr<oxuw::ContentSource>(new Zeros(bytes)); };
    return m;
}

oxuw::MemberSpec small(const std::string &name, size_t bytes, uint8_t fill)
{
    oxuw::MemberSpec m;
    m.name = name;
    m.data.assign(bytes, fill);
    return m;
}

int write(const std::string &kind, const char *path, uint64_t mib)
{
    std::vector<oxuw::MemberSpec> members;
    oxuw::WritePlan plan;
    plan.lz.level = 1;
    if (kind == "tails" || kind == "tails-in-order") {
        const int small_count = 100;
        for (int u = 0; u < 2; ++u) {
            members.push_back(zeros("z" + std::to_string(u), (mib ? mib : 1024) << 20));
            for (int i = 0; i < small_count; ++i)
                members.push_back(small("t" + std::to_string(u) + "_" + std::to_string(i), 20, 0));
        }
        plan.members_per_unit = small_count + 1;
        if (kind == "tails") {
            for (int i = 1; i <= small_count; ++i) {
                plan.entry_order.push_back(static_cast<size_t>(i));
                plan.entry_order.push_back(static_cast<size_t>(small_count + 1 + i));
            }
            plan.entry_order.push_back(0);
            plan.entry_order.push_back(small_count + 1);
        }
    } else if (kind == "heads") {
        const int small_count = 1000;
        for (int u = 0; u < 2; ++u) {
            for (int i = 0; i < small_count; ++i)
                members.push_back(small("h" + std::to_string(u) + "_" + std::to_string(i), 30,
                                        static_cast<uint8_t>('a' + i % 26)));
            members.push_back(zeros("z" + std::to_string(u), (mib ? mib : 64) << 20));
        }
        plan.members_per_unit = small_count + 1;
        for (int i = 0; i < small_count; ++i) {
            plan.entry_order.push_back(static_cast<size_t>(i));
            plan.entry_order.push_back(static_cast<size_t>(small_count + 1 + i));
        }
        plan.entry_order.push_back(small_count);
        plan.entry_order.push_back(2 * small_count + 1);
    } else {
        std::fprintf(stderr, "unoxu_orders: no archive kind %s\n", kind.c_str());
        return 2;
    }
    FILE *file = std::fopen(path, "wb");
    if (!file) {
        std::perror(path);
        return 2;
    }
    FileSink sink(file);
    oxuw::write_archive(members, plan, sink);
    return std::fclose(file) == 0 ? 0 : 2;
}

int walk(const char *path, unsigned threads, bool reverse)
{
    oxu::ReaderOptions options;
    options.threads = threads;
    oxu::OpenResult opened = oxu::Reader::open_path(path, options);
    if (!opened.reader) {
        std::fprintf(stderr, "unoxu_orders: cannot open %s\n", path);
        return 2;
    }
    std::vector<oxu::Entry> entries;
    oxu::Entry entry;
    while (opened.reader->next_entry(entry) == oxu::Status::ok)
        if (!entry.is_directory())
            entries.push_back(entry);
    if (reverse)
        entries.assign(entries.rbegin(), entries.rend());
    oxu::FunctionSink sink([](const uint8_t *, size_t) { return true; });
    int failed = 0;
    for (const oxu::Entry &e : entries) {
        oxu::ExtractResult result;
        if (opened.reader->extract(e, sink, result) != oxu::Status::ok || !result.crc_ok)
            ++failed;
    }
    if (failed)
        std::fprintf(stderr, "unoxu_orders: %d of %zu members failed in %s\n", failed,
                     entries.size(), path);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write" && (argc == 4 || argc == 5))
        return write(argv[2], argv[3], argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 0);
    if (command == "walk" && (argc == 4 || argc == 5))
        return walk(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                    argc == 5 && std::string(argv[4]) == "reverse");
    std::fprintf(stderr,
                 "usage: unoxu_orders write tails|tails-in-order|heads ARCHIVE [MB]\n"
                 "       unoxu_orders walk ARCHIVE THREADS [reverse]\n");
    return 2;
}
