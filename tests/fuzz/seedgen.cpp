// SPDX-License-Identifier: MIT
// oxu_seedgen: writes archives for fuzzing and for the memory check.
//
//   oxu_seedgen corpus DIR   the seed corpus: small archives (each at most
//                            64 KiB) that between them use every block method
//                            and feature of the format
//   oxu_seedgen peak DIR     the largest blocks the format allows, and
//                            hostile variants of them, for peak_memory.sh
//
// The archives come from the oxuw writer; the largest blocks are put
// together from its block-level pieces, since its planner keeps blocks
// below the format's limit.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "oxuw/archive_writer.h"
#include "oxuw/bwt_encoder.h"
#include "oxuw/crc32.h"
#include "oxuw/lz_encoder.h"
#include "oxuw/structures.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t max_seed_size = 65536;

// ---- Member contents ----------------------------------------------------------

// Words from a small vocabulary: text that LZ and BWT both compress well.
Bytes text(size_t n, uint32_t seed)
{
    static const char *const words[] = {"block", "unit", "member", "the", "of", "archive", "header",
                                        "table", "code", "length", "row", "distance", "a", "and",
                                        "history", "filter", "stream", "bits", "\n", "; "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char *w = words[rng() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(' ');
    }
    out.resize(n);
    return out;
}

Bytes noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (uint8_t &b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// 16-bit stereo samples of two slow waves: the delta filter pays here.
Bytes audio(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    int32_t a = 0, b = 0, va = 3, vb = -5;
    for (size_t i = 0; i + 3 < n; i += 4) {
        a += va;
        b += vb;
        if (rng() % 64 == 0)
            va = static_cast<int32_t>(rng() % 15) - 7;
        if (rng() % 64 == 0)
            vb = static_cast<int32_t>(rng() % 15) - 7;
        out[i] = static_cast<uint8_t>(a);
        out[i + 1] = static_cast<uint8_t>(a >> 8);
        out[i + 2] = static_cast<uint8_t>(b);
        out[i + 3] = static_cast<uint8_t>(b >> 8);
    }
    return out;
}

// Code-like bytes with many call instructions (0xE8 and an operand that
// points near the call), some of them at the very end.
Bytes x86(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() + 5 < n) {
        if (rng() % 3 == 0) {
            int32_t rel = static_cast<int32_t>(rng() % 4000) - 2000;
            uint32_t v = static_cast<uint32_t>(rel);
            out.push_back(0xE8);
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        } else {
            static const uint8_t ops[] = {0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0xC3, 0x90, 0x50, 0xE8};
            out.push_back(ops[rng() % sizeof ops]);
        }
    }
    while (out.size() < n)
        out.push_back(0xE8);
    return out;
}

Bytes runs(size_t n)
{
    Bytes out(n, 'a');
    for (size_t i = n / 3; i < n / 2; ++i)
        out[i] = 'b';
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

oxuw::MemberSpec file(const std::string &name, Bytes data)
{
    oxuw::MemberSpec m;
    m.name = name;
    m.data = std::move(data);
    m.time = static_cast<uint16_t>((13 << 11) | (37 << 5) | 4);
    m.date = static_cast<uint16_t>((44 << 9) | (6 << 5) | 15);
    return m;
}

oxuw::MemberSpec folder(const std::string &name)
{
    oxuw::MemberSpec m;
    m.name = name;
    m.directory = true;
    return m;
}

oxuw::WritePlan plan_of(oxuw::BlockPolicy policy, uint32_t block_size)
{
    oxuw::WritePlan plan;
    plan.policy = policy;
    plan.block_size = block_size;
    plan.threads = 1;
    return plan;
}

void save(const std::string &path, const Bytes &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

// ---- Seed corpus ----------------------------------------------------------------

struct Seed {
    std::string name;
    std::vector<oxuw::MemberSpec> members;
    oxuw::WritePlan plan;
};

std::vector<oxuw::MemberSpec> mixed_members(uint32_t seed)
{
    return {folder("docs"), file("docs\\notes.txt", text(3000, seed)), file("empty", {}),
            file("bin.dat", noise(700, seed)), file("docs\\more.txt", text(5000, seed + 1))};
}

std::vector<Seed> seeds()
{
    using oxuw::BlockPolicy;
    std::vector<Seed> out;
    auto add = [&](const std::string &name, std::vector<oxuw::MemberSpec> members, oxuw::WritePlan plan) {
        out.push_back({name, std::move(members), std::move(plan)});
    };

    // Stored blocks, one shared unit; small blocks split member headers and
    // contents across block boundaries.
    add("stored_shared_unit", mixed_members(1), plan_of(BlockPolicy::stored, 1000));
    add("stored_tiny_blocks", {file("a", text(300, 2)), file("b", text(40, 3))}, plan_of(BlockPolicy::stored, 7));

    // LZ blocks: transmitted rows, fixed set, each number of distance
    // alphabets, several rows, small blocks with every history row.
    add("lz_default", mixed_members(4), plan_of(BlockPolicy::lz, 0x80000));
    {
        auto p = plan_of(BlockPolicy::lz, 0x80000);
        p.lz.fixed = 1;
        p.lz.ndist = 2;
        add("lz_fixed_set", mixed_members(5), p);
    }
    for (int ndist = 1; ndist <= 3; ++ndist) {
        auto p = plan_of(BlockPolicy::lz, 0x80000);
        p.lz.ndist = ndist;
        p.lz.fixed = 0;
        add("lz_ndist" + std::to_string(ndist), {file("t.txt", text(20000, 6 + ndist))}, p);
    }
    {
        auto p = plan_of(BlockPolicy::lz, 0x80000);
        p.lz.rows = 9;
        p.lz.fixed = 0;
        add("lz_rows9", {file("m.bin", concat({text(6000, 10), noise(1500, 11), runs(3000), text(4000, 12)}))}, p);
    }
    for (int row = 0; row <= 2; ++row) {
        auto p = plan_of(BlockPolicy::lz, 1500);
        p.overlap_row = row;
        p.overlap_col = row * 3 + 1;
        add("lz_small_blocks_row" + std::to_string(row), mixed_members(13 + row), p);
    }
    {
        auto p = plan_of(BlockPolicy::lz, 0x80000);
        p.lz.level = 0;
        add("lz_literals", {file("lit.txt", text(2000, 16))}, p);
    }
    // Long matches (length symbol 286) and far distances.
    add("lz_long_match", {file("zeros", Bytes(100000, 0)), file("runs", runs(40000))}, plan_of(BlockPolicy::lz, 0x80000));
    {
        Bytes far = noise(6000, 17);
        add("lz_far_distance", {file("far.bin", concat({far, text(70000, 18), far}))},
            plan_of(BlockPolicy::lz, 0x80000));
    }

    // Block-sorting blocks: six tables, one table, a bias, small blocks.
    add("bwt_default", mixed_members(19), plan_of(BlockPolicy::bwt, 0x80000));
    {
        auto p = plan_of(BlockPolicy::bwt, 0x80000);
        p.bwt.max_tables = 1;
        p.bwt.bias = 77;
        add("bwt_one_table_bias", {file("t", text(8000, 20)), file("r", runs(5000))}, p);
    }
    add("bwt_small_blocks", mixed_members(21), plan_of(BlockPolicy::bwt, 600));
    add("bwt_runs", {file("aaaa", Bytes(30000, 'a')), file("ab", {'a', 'b'})}, plan_of(BlockPolicy::bwt, 0x80000));

    // All methods in one unit, and random coding choices.
    add("mix_methods", {file("m", concat({text(4000, 22), noise(800, 23), audio(4000, 24), runs(2000)}))},
        plan_of(BlockPolicy::mix, 1000));
    for (uint32_t s = 1; s <= 8; ++s) {
        auto p = plan_of(BlockPolicy::random, 0x80000);
        p.seed = s;
        p.lz_directory = s % 2 == 0;
        add("random_" + std::to_string(s), mixed_members(30 + s), p);
    }
    for (uint32_t s = 9; s <= 14; ++s) {
        auto p = plan_of(BlockPolicy::random, 0x80000);
        p.seed = s;
        add("random_" + std::to_string(s),
            {file("a", concat({text(9000, s), audio(3000, s)})), file("b", x86(2000, s)),
             file("c", text(9000, s + 100))},
            p);
    }

    // Multimedia regions.
    {
        auto p = plan_of(BlockPolicy::lz, 0x80000);
        p.multimedia = true;
        add("mm_audio", {file("sound.raw", audio(24000, 40)), file("text", text(2000, 41))}, p);
        p.block_size = 3000;
        add("mm_audio_small_blocks", {file("sound.raw", audio(16000, 42))}, p);
    }

    // Call translation, 16 and 32 bits, also with pieces split by small blocks.
    {
        auto a = file("prog32.exe", x86(6000, 43));
        a.translate = 32;
        auto b = file("prog16.com", x86(4000, 44));
        b.translate = 16;
        auto c = file("tail.exe", x86(9, 45));
        c.translate = 32;
        add("x86_translation", {a, b, c}, plan_of(BlockPolicy::lz, 0x80000));
        add("x86_translation_small_blocks", {a, b, c}, plan_of(BlockPolicy::stored, 333));
    }

    // Stub, archive comment, member comments, extra fields, skipped bytes,
    // stored directory blocks with few entries each, one member per unit.
    {
        auto p = plan_of(BlockPolicy::lz, 0x80000);
        p.stub = noise(1200, 46);
        p.has_comment = true;
        const std::string comment = "Archive comment\r\nsecond line";
        p.comment.assign(comment.begin(), comment.end());
        p.lz_directory = false;
        p.entries_per_dir_block = 2;
        p.members_per_unit = 1;
        auto members = mixed_members(47);
        members[1].comment = "a member comment";
        members[1].extra = {1, 2, 3, 4, 5};
        members[1].skiplen = 9;
        members[3].skiplen = 300;
        members[4].comment = "x";
        add("stub_comments_extra", members, p);
    }
    {
        std::vector<oxuw::MemberSpec> many;
        many.push_back(folder("d"));
        for (int i = 0; i < 180; ++i)
            many.push_back(file("d\\f" + std::to_string(i), text(static_cast<size_t>(i % 7), 50 + i)));
        add("many_entries_lz_directory", many, plan_of(BlockPolicy::lz, 0x80000));
    }

    // Header flags and versions that the program refuses.
    {
        auto p = plan_of(BlockPolicy::stored, 0x80000);
        p.flags = oxuw::flag_multivolume;
        add("flag_multivolume", {file("a", text(100, 60))}, p);
        p.flags = oxuw::flag_enciphered;
        add("flag_enciphered", {file("a", text(100, 61))}, p);
        p.flags = 0;
        p.strict = false;
        auto m = file("new", text(100, 62));
        m.version = 0x010B;
        add("version_too_new", {file("old", text(50, 63)), m}, p);
    }
    return out;
}

int write_corpus(const std::string &dir)
{
    size_t total = 0;
    for (const Seed &s : seeds()) {
        const oxuw::ArchiveResult r = oxuw::write_archive(s.members, s.plan);
        if (r.bytes.size() > max_seed_size) {
            std::fprintf(stderr, "oxu_seedgen: seed %s is %zu bytes\n", s.name.c_str(), r.bytes.size());
            return 1;
        }
        save(dir + "/" + s.name + ".oxu", r.bytes);
        total += r.bytes.size();
        int methods[4] = {0, 0, 0, 0};
        uint32_t regions = 0;
        for (const oxuw::BlockInfo &b : r.blocks) {
            ++methods[b.method & 3];
            regions += b.regions;
        }
        std::printf("%-30s %6zu bytes, %zu units, blocks stored/lz/bwt/lz3 %d/%d/%d/%d, %u regions, "
                    "%zu directory blocks\n",
                    s.name.c_str(), r.bytes.size(), r.units.size(), methods[0], methods[1], methods[2],
                    methods[3], regions, r.dir_blocks.size());
    }
    std::printf("%zu seeds, %zu bytes\n", seeds().size(), total);
    return 0;
}

// ---- Largest blocks ---------------------------------------------------------------

constexpr uint32_t max_blocklen = 0xFFFFF;
constexpr uint32_t max_history = 0x80000;

struct PeakBlock {
    int method;
    uint32_t len;
};

// An archive of one unit (its 6 lead bytes included) and one member,
// peak.bin, at offset 0 of the unit; the entry is the file's last bytes.
Bytes single_member_archive(const Bytes &unit, uint32_t size, uint32_t crc)
{
    oxuw::EntryFields e;
    e.unitpos = oxuw::archive_header_size;
    e.offset = 0;
    e.size = size;
    e.crc = crc;
    const Bytes record = oxuw::make_entry_record(e, "peak.bin", "", {});
    const Bytes dir = oxuw::make_dir_block(record, 0, true);

    oxuw::ArchiveHeaderFields hf;
    hf.entry_count = 1;
    hf.dir_offset = static_cast<uint32_t>(oxuw::archive_header_size + unit.size());
    return concat({oxuw::make_archive_header(hf), unit, dir});
}

// One archive of a single member that fills one unit made of the given
// blocks (LZ blocks keep the largest history, 0x80000 bytes).
Bytes peak_archive(const std::vector<PeakBlock> &blocks, uint32_t seed)
{
    uint64_t stream_len = 0;
    for (const PeakBlock &b : blocks)
        stream_len += b.len;
    const uint32_t size = static_cast<uint32_t>(stream_len - oxuw::member_header_size);
    // Text with some noise mixed in, so that every method has work to do.
    Bytes stream = text(stream_len, seed);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < stream.size(); i += 1 + rng() % 64)
        stream[i] = static_cast<uint8_t>(rng());
    const Bytes head = oxuw::make_member_header(0, size, 0);
    std::copy(head.begin(), head.end(), stream.begin());

    Bytes unit(oxuw::unit_lead_size, 0);
    uint64_t off = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const PeakBlock &b = blocks[i];
        oxuw::BitWriter bw;
        oxuw::BlockHeader h;
        h.method = b.method;
        h.last = i + 1 == blocks.size();
        h.blocklen = b.len;
        oxuw::write_block_header(bw, h);
        const uint8_t *data = stream.data() + off;
        if (b.method == 0) {
            bw.put_bytes(data, b.len);
        } else if (b.method == 2) {
            oxuw::encode_bwt_block(bw, data, b.len);
        } else {
            oxuw::LzBlockInput in;
            in.data = data;
            in.len = b.len;
            in.history_len = static_cast<uint32_t>(std::min<uint64_t>(off, max_history));
            oxuw::LzOptions opt;
            opt.level = 1;
            oxuw::encode_lz_payload(bw, in, opt);
        }
        // nextpos has 20 bits: a whole stored block of 0xFFFFF bytes cannot
        // point behind itself, which only the unit's last block may need.
        Bytes block;
        if (h.last && bw.byte_count() > 0xFFFFF) {
            bw.patch(oxuw::nextpos_bit_offset, 0xFFFFF, 20);
            block = bw.take();
        } else {
            block = oxuw::finish_block(bw);
        }
        unit.insert(unit.end(), block.begin(), block.end());
        off += b.len;
    }
    return single_member_archive(unit, size, oxuw::crc32(stream.data() + oxuw::member_header_size, size));
}

// The archive with its entry's size, offset and CRC replaced (and the
// record's check recomputed): the entry is the last bytes of the file.
Bytes with_entry(Bytes archive, uint32_t offset, uint32_t size)
{
    const size_t record_size = oxuw::entry_fixed_size + std::strlen("peak.bin");
    uint8_t *record = archive.data() + archive.size() - record_size;
    for (int k = 0; k < 4; ++k) {
        record[12 + k] = static_cast<uint8_t>(offset >> (8 * k));
        record[16 + k] = static_cast<uint8_t>(size >> (8 * k));
    }
    oxuw::set_entry_check(record, record_size);
    return archive;
}

int write_peak(const std::string &dir)
{
    const Bytes stored = peak_archive({{0, max_blocklen}}, 1);
    const Bytes bwt = peak_archive({{2, max_blocklen}}, 2);
    const Bytes lz = peak_archive({{1, max_history}, {1, max_blocklen}}, 3);
    const Bytes all = peak_archive({{1, max_history}, {1, max_blocklen}, {2, max_blocklen}}, 4);
    save(dir + "/stored_max.oxu", stored);
    save(dir + "/bwt_max.oxu", bwt);
    save(dir + "/lz_max_after_history.oxu", lz);
    save(dir + "/lz_then_bwt_max.oxu", all);
    // Hostile variants: a member that asks for more than the unit holds
    // (the unit runs out), and one that lies far beyond it.
    save(dir + "/hostile_size.oxu", with_entry(all, 0, 0xFFFFFFF0u));
    save(dir + "/hostile_offset.oxu", with_entry(all, 0xFFFFFF00u, 0x7FFFFFFFu));
    // A stored block that declares 1 MiB which the file lacks.
    {
        Bytes unit(oxuw::unit_lead_size, 0);
        oxuw::BitWriter bw;
        oxuw::BlockHeader h;
        h.method = 0;
        h.last = true;
        h.blocklen = max_blocklen;
        oxuw::write_block_header(bw, h);
        const Bytes data = text(1000, 5);
        bw.put_bytes(data.data(), data.size());
        const Bytes block = oxuw::finish_block(bw);
        unit.insert(unit.end(), block.begin(), block.end());
        save(dir + "/hostile_cut_stored.oxu", single_member_archive(unit, max_blocklen, 0));
    }
    // Decoding on several threads: units read in order, and two units that
    // the directory alternates between, so that every member restarts its
    // unit (each unit's small members come first, 4 MiB of zeros last).
    {
        std::vector<oxuw::MemberSpec> members;
        for (uint32_t i = 0; i < 24; ++i) {
            oxuw::MemberSpec m;
            m.name = "t" + std::to_string(i);
            m.data = text(600000, 10 + i);
            members.push_back(std::move(m));
        }
        oxuw::WritePlan plan;
        plan.unit_bytes = 2000000;
        save(dir + "/units_in_order.oxu", oxuw::write_archive(members, plan).bytes);
        plan.policy = oxuw::BlockPolicy::bwt;
        plan.block_size = 0xF0000;  // the largest block the writer plans (it keeps room for coding)
        save(dir + "/bwt_units_in_order.oxu", oxuw::write_archive(members, plan).bytes);
    }
    {
        constexpr size_t small = 300;
        std::vector<oxuw::MemberSpec> members;
        for (int u = 0; u < 2; ++u) {
            for (size_t i = 0; i < small; ++i) {
                oxuw::MemberSpec m;
                m.name = "u" + std::to_string(u) + "_" + std::to_string(i);
                m.data = text(40, static_cast<uint32_t>(100 + i));
                members.push_back(std::move(m));
            }
            oxuw::MemberSpec zeros;
            zeros.name = "u" + std::to_string(u) + "_zeros";
            zeros.data.assign(size_t{4} << 20, 0);
            members.push_back(std::move(zeros));
        }
        oxuw::WritePlan plan;
        plan.members_per_unit = small + 1;
        for (size_t i = 0; i <= small; ++i) {
            plan.entry_order.push_back(i);
            plan.entry_order.push_back(small + 1 + i);
        }
        save(dir + "/units_alternating.oxu", oxuw::write_archive(members, plan).bytes);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: oxu_seedgen corpus|peak DIR\n");
        return 2;
    }
    try {
        const std::string mode = argv[1];
        if (mode == "corpus")
            return write_corpus(argv[2]);
        if (mode == "peak")
            return write_peak(argv[2]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "oxu_seedgen: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: oxu_seedgen corpus|peak DIR\n");
    return 2;
}
