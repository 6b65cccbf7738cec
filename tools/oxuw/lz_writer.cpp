// SPDX-License-Identifier: MIT
// Symbol-level LZ payload writer.
#include "oxuw/lz_writer.h"

#include <stdexcept>

#include "oxuw/codelen_writer.h"
#include "oxuw/huffman_builder.h"

namespace oxuw {

// Repeat symbols win over short distances: with last = 3, dist 3 gives symbol 0. Symbols 0 and
// 2..5 leave the pair alone, symbol 1 swaps it, and an explicit symbol pushes dist in front. Dist
// 0 throws and both fields start at 0, so no repeat symbol can come before the first explicit
// distance.
SymbolCode RepeatDistances::choose(uint32_t dist)
{
    SymbolCode c;
    if (dist == 0)
        throw std::invalid_argument("match distance 0");
    if (dist == last) {
        c.symbol = 0;
    } else if (dist == prev) {
        c.symbol = 1;
        prev = last;
        last = dist;
    } else if (dist <= 4) {
        c.symbol = static_cast<uint16_t>(dist + 1);
    } else {
        c = distance_code(dist);
        prev = last;
        last = dist;
    }
    return c;
}

uint32_t RepeatDistances::apply(int dsym, uint32_t extra)
{
    if (dsym == 0)
        return last;
    if (dsym == 1) {
        uint32_t d = prev;
        prev = last;
        last = d;
        return d;
    }
    if (dsym <= 5)
        return static_cast<uint32_t>(dsym - 1);
    uint32_t d = distance_base(dsym) + extra;
    prev = last;
    last = d;
    return d;
}

LzSymbol literal_symbol(uint8_t b)
{
    LzSymbol s;
    s.main = b;
    return s;
}

LzSymbol region_symbol(unsigned delta)
{
    if (delta > 7)
        throw std::invalid_argument("region delta above 7");
    LzSymbol s;
    s.main = sym_region;
    s.main_bits = 3;
    s.main_extra = delta;
    return s;
}

LzSymbol row_switch_symbol()
{
    LzSymbol s;
    s.main = sym_row_switch;
    return s;
}

LzSymbol match_symbol(uint32_t len, int dsym, uint32_t dist_extra)
{
    SymbolCode lc = length_code(len);
    LzSymbol s;
    s.main = lc.symbol;
    s.main_bits = lc.extra_bits;
    s.main_extra = lc.extra;
    if (dsym < 0 || dsym > 41)
        throw std::invalid_argument("distance symbol out of range");
    s.dsym = static_cast<uint8_t>(dsym);
    // Symbols below 6 have no extra field, so any nonzero dist_extra for them throws below.
    s.dist_bits = static_cast<uint8_t>(dsym >= 6 ? distance_extra_bits(dsym) : 0);
    s.dist_extra = dist_extra;
    if (s.dist_bits < 32 && dist_extra >> s.dist_bits)
        throw std::invalid_argument("distance extra field too wide");
    // len_class lets alphabet() pick the distance alphabet the same way distance_alphabet does,
    // without keeping the length.
    s.len_class = static_cast<uint8_t>(len == 2 ? 2 : len == 3 ? 3 : 0);
    return s;
}

LzWriter::LzWriter(BitWriter &out, int ndist, std::vector<uint8_t> rows)
    : out_(&out), ndist_(ndist), rows_(std::move(rows))
{
    if (ndist < 1 || ndist > 3)
        throw std::invalid_argument("ndist must be 1..3");
    // rows_ must hold 1..63 whole rows of row_stride(ndist) lengths, each at most 16, so the 6-bit
    // nrows field can hold the count.
    size_t stride = static_cast<size_t>(row_stride(ndist));
    if (rows_.empty() || rows_.size() % stride != 0)
        throw std::invalid_argument("rows must be a whole number of rows");
    nrows_ = static_cast<int>(rows_.size() / stride);
    if (nrows_ > max_rows)
        throw std::invalid_argument("more than 63 rows");
    for (uint8_t l : rows_)
        if (l > 16)
            throw std::invalid_argument("code length above 16");
    load_row(0);
}

LzWriter LzWriter::fixed(BitWriter &out, int ndist, int32_t reach)
{
    if (ndist == 3)
        throw std::invalid_argument("the fixed set cannot go with ndist 3");
    auto f = fixed_code_lengths(reach);
    LzWriter w(out, ndist, std::vector<uint8_t>(f.begin(), f.end()));
    // The stride of 344 makes the fixed set exactly one row, and nrows_ 0 makes write_header send
    // nrows 0 with no set. With ndist 3 the stride of 372 would not divide 344 anyway.
    w.nrows_ = 0;
    return w;
}

void LzWriter::load_row(int r)
{
    row_ = r;
    lengths_ = rows_.data() + static_cast<size_t>(r) * static_cast<size_t>(row_stride(ndist_));
    main_codes_ = canonical_codes(lengths_, main_symbols);
    for (int t = 0; t < 3; ++t) {
        if (t < ndist_)
            dist_codes_[t] = canonical_codes(lengths_ + dist_alphabet_offset[t], dist_alphabet_size[t]);
        else
            dist_codes_[t].clear();
    }
}

void LzWriter::write_header_fields()
{
    out_->put(static_cast<uint32_t>(ndist_), 2);
    out_->put(static_cast<uint32_t>(nrows_), 6);
}

void LzWriter::write_header()
{
    write_header_fields();
    if (nrows_ > 0)
        write_code_length_set(*out_, rows_.data(), row_stride(ndist_), nrows_);
}

void LzWriter::put(const LzSymbol &s)
{
    // A symbol needs a nonzero length in the row in use; the fixed set gives symbol 256 none, so a
    // row switch throws there.
    if (s.main >= main_symbols || lengths_[s.main] == 0)
        throw std::invalid_argument("main symbol without a code in this row");
    out_->put(main_codes_[s.main], lengths_[s.main]);
    out_->put(s.main_extra, s.main_bits);
    if (s.main == sym_region) {
        ++regions_;
        return;
    }
    if (s.main == sym_row_switch) {
        // After the last row, row_ becomes nrows_ while the codes of the last row stay loaded.
        if (row_ + 1 < nrows_)
            load_row(row_ + 1);
        else
            row_ = nrows_;  // the block ends here
        return;
    }
    if (!s.is_match())
        return;
    // Length 2 uses alphabet 1, length 3 uses alphabet 2 when ndist is 3, and any other length
    // uses alphabet 0; with ndist 1 a length-2 match throws.
    int t = s.alphabet(ndist_);
    if (t >= ndist_)
        throw std::invalid_argument("match length needs a distance alphabet that ndist leaves out");
    if (s.dsym >= dist_alphabet_size[t] || lengths_[dist_alphabet_offset[t] + s.dsym] == 0)
        throw std::invalid_argument("distance symbol without a code in this row");
    out_->put(dist_codes_[t][s.dsym], lengths_[dist_alphabet_offset[t] + s.dsym]);
    out_->put(s.dist_extra, s.dist_bits);
    // The pair is updated only here, once the distance is coded, which keeps it in step with what
    // the reader decodes.
    rep_.apply(s.dsym, s.dist_extra);
}

void LzWriter::literal(uint8_t b)
{
    put(literal_symbol(b));
}

void LzWriter::match(uint32_t len, uint32_t dist)
{
    // choose runs on a copy because put applies the symbol to rep_ itself. For example, last 100,
    // prev 50 and dist 50 give symbol 1, and put then swaps rep_ to last 50, prev 100.
    RepeatDistances probe = rep_;
    SymbolCode c = probe.choose(dist);
    put(match_symbol(len, c.symbol, c.extra));
}

void LzWriter::match_with_symbol(uint32_t len, int dsym, uint32_t dist_extra)
{
    // The pair follows whatever symbol is given, even one that choose would not pick.
    put(match_symbol(len, dsym, dist_extra));
}

void LzWriter::row_switch()
{
    put(row_switch_symbol());
}

void LzWriter::region(unsigned delta)
{
    put(region_symbol(delta));
}

}  // namespace oxuw
