// SPDX-License-Identifier: MIT
// The round-trip soak's random archives (see random_archive.h).
#include "support/random_archive.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "oxuw/x86_filter.h"

namespace testsupport {

// Reduces the generator's 64-bit output modulo n; the zero case avoids a division by zero, so a
// call such as pick(rng, out.size()) on an empty vector simply yields 0.
uint64_t pick(Rng &rng, uint64_t n)
{
    return n == 0 ? 0 : rng() % n;
}

// Joins randomly chosen words, each followed by a space or, one time in 12, a period, until at
// least n bytes exist, so the last word may be cut off; n of 0 runs no iterations and returns an
// empty vector.
std::vector<uint8_t> text_like(Rng &rng, size_t n)
{
    static const char *const words[] = {"the", "archive", "block", "member", "of", "and", "history",
                                        "decoder", "a", "to", "length", "distance", "code", "row",
                                        "unit", "stream", "\n", "data", "is", "in"};
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const char *w = words[pick(rng, std::size(words))];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        out.push_back(pick(rng, 12) == 0 ? '.' : ' ');
    }
    // Trims the overshoot of the last word and its separator so the result is exactly n bytes.
    out.resize(n);
    return out;
}

// Grows the output from three kinds of pieces chosen with equal chance, overshooting and then
// trimming to exactly n bytes; a draw that adds nothing (zero repeats, or a copy while still
// empty) just loops again.
std::vector<uint8_t> repetitive(Rng &rng, size_t n)
{
    std::vector<uint8_t> out;
    while (out.size() < n) {
        switch (pick(rng, 3)) {
        case 0:  // a run of one byte
            out.insert(out.end(), 1 + pick(rng, 3000), static_cast<uint8_t>(rng()));
            break;
        case 1: {  // a short pattern repeated
            std::vector<uint8_t> pat(1 + pick(rng, 7));
            for (auto &b : pat)
                b = static_cast<uint8_t>(rng());
            // Between 0 and 499 repeats of a 1 to 7 byte pattern, so at most 3493 bytes per piece.
            for (uint64_t k = pick(rng, 500); k > 0; --k)
                out.insert(out.end(), pat.begin(), pat.end());
            break;
        }
        default:  // a copy of something earlier, far or near
            if (!out.empty()) {
                size_t from = pick(rng, out.size());
                // Since from is below out.size(), len is at least 1 and the copy never runs past
                // the end: with 100 bytes, from 90 and a draw of 39999, len is min(40000, 10) =
                // 10.
                size_t len = std::min<size_t>(1 + pick(rng, 40000), out.size() - from);
                // The piece is copied out first because inserting a range of out into out itself
                // could reallocate and invalidate the source iterators.
                std::vector<uint8_t> piece(out.begin() + static_cast<std::ptrdiff_t>(from),
                                           out.begin() + static_cast<std::ptrdiff_t>(from + len));
                out.insert(out.end(), piece.begin(), piece.end());
            }
            break;
        }
    }
    out.resize(n);
    return out;
}

namespace {

// Mostly single bytes from a small opcode set; one time in six a 0xE8 followed by a little-endian
// 32-bit operand that is either random or a target below n + 16 minus the position just after the
// 0xE8.
std::vector<uint8_t> x86_like(Rng &rng, size_t n)
{
    std::vector<uint8_t> out;
    while (out.size() < n) {
        if (pick(rng, 6) == 0) {
            out.push_back(0xE8);
            // The subtraction happens in 64 bits and is truncated, so a target behind the position
            // wraps: target 10 at size 50 gives 0xFFFFFFD8, which is -40 in 32 bits.
            uint32_t v = static_cast<uint32_t>(pick(rng, 2) ? pick(rng, n + 16) - out.size() : rng());
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        } else {
            // 0xE8 is also in this set, so a lone 0xE8 is followed by ordinary opcode bytes
            // instead of a chosen operand.
            static const uint8_t ops[] = {0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0xC3, 0x90, 0xE8, 0xFF};
            out.push_back(ops[pick(rng, std::size(ops))]);
        }
    }
    out.resize(n);
    return out;
}

// Chooses a size class (one sixth empty, one sixth 1 to 16, one sixth below 2000, one sixth below
// 30000, two sixths below 60000), then a kind: random bytes, text, x86-like, or, two times in
// five, repetitive.
std::vector<uint8_t> contents(Rng &rng)
{
    size_t n;
    switch (pick(rng, 6)) {
    case 0: n = 0; break;
    case 1: n = 1 + pick(rng, 16); break;
    case 2: n = pick(rng, 2000); break;
    case 3: n = pick(rng, 30000); break;
    default: n = pick(rng, 60000); break;
    }
    switch (pick(rng, 5)) {
    case 0: {
        std::vector<uint8_t> v(n);
        for (auto &b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }
    case 1: return text_like(rng, n);
    case 2: return x86_like(rng, n);
    default: return repetitive(rng, n);
    }
}

// Builds 1 to 10 characters, a third of the time with ".txt" appended, and retries until the name
// is not yet in used; since used is shared across all members, full paths are unique too.
std::string random_component(Rng &rng, std::set<std::string> &used)
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
    for (;;) {
        std::string s;
        for (uint64_t k = 1 + pick(rng, 10); k > 0; --k)
            s += chars[pick(rng, sizeof chars - 1)];
        if (pick(rng, 3) == 0)
            s += ".txt";
        if (used.insert(s).second)
            return s;
    }
}

}  // namespace

std::vector<oxuw::MemberSpec> random_members(Rng &rng)
{
    std::vector<oxuw::MemberSpec> members;
    std::vector<std::string> dirs = {""};
    std::set<std::string> used;
    // The inner pick chooses the range, giving 1 to 12 members, or one time in four 1 to 60.
    for (uint64_t n = 1 + pick(rng, pick(rng, 4) == 0 ? 60 : 12); n > 0; --n) {
        oxuw::MemberSpec m;
        // dirs starts with the root ""; this reference is only used before the push_back below,
        // which could reallocate dirs.
        const std::string &parent = dirs[pick(rng, dirs.size())];
        m.name = (parent.empty() ? "" : parent + "\\") + random_component(rng, used);
        m.time = static_cast<uint16_t>(rng());
        m.date = static_cast<uint16_t>(rng());
        if (pick(rng, 4) == 0)
            m.comment = std::string(pick(rng, 79), 'c');
        if (pick(rng, 4) == 0)
            m.extra.assign(pick(rng, 40), static_cast<uint8_t>(rng()));
        // Versions below 0x10B, a quarter of the time with the top four bits set.
        m.version = static_cast<uint16_t>(pick(rng, 0x10B) | (pick(rng, 4) == 0 ? 0xF000 : 0));
        if (pick(rng, 5) == 0) {
            m.directory = true;
            // A directory is pushed only after its own parent exists, so later members can be
            // placed inside it and parents always come before children.
            dirs.push_back(m.name);
        } else {
            m.data = contents(rng);
            m.skiplen = static_cast<uint16_t>(pick(rng, 4) == 0 ? pick(rng, 300) : 0);
            m.translate = static_cast<int>(pick(rng, 4) == 0 ? (pick(rng, 2) ? 16 : 32) : 0);
            // Translation 32 is kept only when oxuw::x86_translation_exact(4, size) accepts the
            // member's length; otherwise translation is off.
            if (m.translate == 32 && !oxuw::x86_translation_exact(4, m.data.size()))
                m.translate = 0;
        }
        m.attrib = static_cast<uint8_t>(pick(rng, 2) ? 0x20 : 0);
        members.push_back(std::move(m));
    }
    return members;
}

oxuw::WritePlan random_plan(Rng &rng, uint64_t seed, const std::vector<oxuw::MemberSpec> &members)
{
    // total estimates the archive's size as data plus 11 bytes plus skiplen per member, and total
    // / 400 then bounds the block size from below: with total 40000 the floor is 100, so a draw of
    // 50 becomes 100.
    uint64_t total = 0;
    for (const auto &m : members)
        total += m.data.size() + 11 + m.skiplen;
    oxuw::WritePlan plan;
    plan.seed = seed;
    plan.threads = 1;
    // random is listed three times, so it is chosen with chance 3/7 and each other policy with
    // 1/7.
    static const oxuw::BlockPolicy policies[] = {oxuw::BlockPolicy::random, oxuw::BlockPolicy::random,
                                                 oxuw::BlockPolicy::random, oxuw::BlockPolicy::lz,
                                                 oxuw::BlockPolicy::bwt,    oxuw::BlockPolicy::stored,
                                                 oxuw::BlockPolicy::mix};
    plan.policy = policies[pick(rng, std::size(policies))];
    // Tiny blocks, but not so many that one archive takes seconds.
    plan.block_size = static_cast<uint32_t>(
        std::max<uint64_t>(1 + pick(rng, pick(rng, 2) ? 5000 : 300000), total / 400));
    plan.members_per_unit = static_cast<uint32_t>(pick(rng, 4));
    plan.multimedia = pick(rng, 3) == 0;
    plan.overlap_row = static_cast<int>(pick(rng, 3));
    plan.overlap_col = static_cast<int>(pick(rng, 8));
    plan.lz.level = static_cast<int>(pick(rng, 8));
    plan.lz_directory = pick(rng, 2) == 0;
    plan.entries_per_dir_block = static_cast<uint32_t>(pick(rng, 4));
    if (pick(rng, 4) == 0) {
        plan.has_comment = true;
        // Length 1 to 100 or 1 to 4175, each byte printable ASCII from 0x20 to 0x7E.
        plan.comment.resize(1 + pick(rng, pick(rng, 2) ? 100 : 4175));
        for (auto &b : plan.comment)
            b = static_cast<uint8_t>(' ' + pick(rng, 95));
    }
    if (pick(rng, 5) == 0) {
        plan.stub.resize(pick(rng, 32726));
        for (auto &b : plan.stub)
            b = static_cast<uint8_t>(pick(rng, 64));  // never the signature's letters
    }
    return plan;
}

// Directories first, then the files in a random order: units keep member
// order, so the reader has to go back and restart units.
std::vector<size_t> shuffled_entries(Rng &rng, const std::vector<oxuw::MemberSpec> &members)
{
    // Directories keep their original order, which puts each parent before its children; only the
    // files are shuffled, and the result is a permutation of every index.
    std::vector<size_t> dirs, files;
    for (size_t i = 0; i < members.size(); ++i)
        (members[i].directory ? dirs : files).push_back(i);
    std::shuffle(files.begin(), files.end(), rng);
    dirs.insert(dirs.end(), files.begin(), files.end());
    return dirs;
}

// std::atoi yields 0 for text that is not a number, so such values, like zero or negative counts,
// fall back to the default.
int soak_archives_per_shard()
{
    if (const char *s = std::getenv("OXU_SOAK_SEEDS"))
        if (int n = std::atoi(s); n > 0)
            return n;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 12;
#else
    return 40;
#endif
}

// The whole archive follows from the seed because one generator is drawn from in a fixed order:
// members, plan, then the optional shuffle; reordering any draw changes the archive every seed
// produces.
SoakArchive make_soak_archive(uint64_t seed)
{
    Rng rng(seed);
    SoakArchive a;
    a.members = random_members(rng);
    a.plan = random_plan(rng, seed, a.members);
    if (pick(rng, 4) == 0)
        a.plan.entry_order = shuffled_entries(rng, a.members);
    a.result = oxuw::write_archive(a.members, a.plan);
    return a;
}

}  // namespace testsupport
