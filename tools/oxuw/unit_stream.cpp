// SPDX-License-Identifier: MIT
// A unit's decoded stream, read from the members' sources a piece at a time.
#include "oxuw/unit_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "oxuw/crc32.h"
#include "oxuw/structures.h"

namespace oxuw {
namespace {

// The contents of an in-memory member.
class MemorySource final : public ContentSource {
public:
    explicit MemorySource(const std::vector<uint8_t> &data) : data_(data) {}
    size_t read(uint8_t *buf, size_t cap) override
    {
        // The subtraction cannot wrap because at_ never passes the vector's size. At the end it
        // returns 0, which read_member takes as the source ending.
        size_t n = std::min(cap, data_.size() - at_);
        std::memcpy(buf, data_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    const std::vector<uint8_t> &data_;
    size_t at_ = 0;
};

constexpr uint64_t min_read = 64 * 1024;  // fewer, larger reads from the sources

}  // namespace

UnitStream::UnitStream(const std::vector<MemberSpec> &members, std::vector<size_t> ids,
                       const std::vector<uint8_t> &attrib, uint64_t total, MemberOutcome &outcome)
    : members_(members), attrib_(attrib), ids_(std::move(ids)), outcome_(outcome), total_(total)
{
}

uint8_t *UnitStream::grow(size_t n)
{
    // raw_ and written_ grow together, so both cover the same stream offsets. A reallocation here
    // moves the bytes and invalidates pointers taken from raw() or written().
    raw_.resize(raw_.size() + n);
    written_.resize(raw_.size());
    return raw_.data() + raw_.size() - n;
}

void UnitStream::expect(uint64_t end)
{
    // A read may go past `end` by min_read and an operand's 4 bytes, never
    // past the stream's end.
    const uint64_t last = std::min(end + min_read + 4, total_);
    // For example, base_ 1000, end 5000 and a large total give last 70540, so 69540 bytes are
    // reserved.
    if (last <= base_)
        return;
    const size_t room = static_cast<size_t>(last - base_);
    raw_.reserve(room);
    written_.reserve(room);
}

void UnitStream::discard_before(uint64_t off)
{
    if (off <= base_)
        return;
    // cut is clamped to the window, so an off past the window empties it and base_ advances only
    // to the window's end.
    const size_t cut = static_cast<size_t>(std::min<uint64_t>(off - base_, raw_.size()));
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(cut));
    written_.erase(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(cut));
    base_ += cut;
}

void UnitStream::open_next()
{
    const size_t i = ids_[next_++];
    const MemberSpec &m = members_[i];
    const uint64_t size = m.open ? m.size : m.data.size();
    std::unique_ptr<ContentSource> source = m.open ? m.open() : std::make_unique<MemorySource>(m.data);
    if (!source) {
        outcome_.passed_over[i] = 1;
        // A passed-over member gets no offset or crc, and its header, skipped bytes and contents
        // leave the stream's length.
        total_ -= member_header_size + m.skiplen + size;
        return;
    }
    const uint64_t at = base_ + raw_.size();
    outcome_.offset[i] = at;
    std::vector<uint8_t> mh = make_member_header(m.skiplen, static_cast<uint32_t>(size), attrib_[i]);
    uint8_t *p = grow(mh.size() + m.skiplen);
    std::copy(mh.begin(), mh.end(), p);
    // The skipped bytes are a fixed pattern of k, taken modulo 256.
    for (uint32_t k = 0; k < m.skiplen; ++k)
        p[mh.size() + k] = static_cast<uint8_t>(k * 37u + 11u);
    // The header and skipped bytes are final as soon as they are written.
    ready_ = base_ + raw_.size();
    source_ = std::move(source);
    member_ = i;
    member_start_ = ready_;
    member_size_ = size;
    member_read_ = 0;
    source_failed_ = false;
    crc_reg_ = 0xFFFFFFFFu;
    translator_.reset();
    if (m.translate != 0)
        translator_ = std::make_unique<X86Translator>(m.translate == 16 ? 2 : 4, size);
    // An empty member finishes at once, and its crc is ~0xFFFFFFFF, which is 0.
    if (size == 0)
        finish_member();
}

void UnitStream::read_member(uint64_t end)
{
    const uint64_t have = base_ + raw_.size();
    // This asks for at least min_read, or for enough to reach end + 4 when that is more, capped by
    // what is left of the member. For example, with have 1000 and end 200000, want is 199004.
    const uint64_t want = std::min(member_size_ - member_read_, std::max(end + 4 - std::min(end + 4, have), min_read));
    uint8_t *p = grow(static_cast<size_t>(want));
    size_t got = 0;
    while (got < want && !source_failed_) {
        size_t n = source_->read(p + got, static_cast<size_t>(want) - got);
        if (n == 0)
            source_failed_ = true;  // ended early or failed: zeros for the rest
        got += n;
    }
    // After the source fails, the zeros count as contents, both in the crc and in member_read_.
    std::memset(p + got, 0, static_cast<size_t>(want) - got);
    crc_reg_ = crc32_update(crc_reg_, p, static_cast<size_t>(want));
    member_read_ += want;
    if (translator_) {
        const uint64_t done = translator_->done();
        // The translator stops at a 0xE8 whose operand is still to come. Those bytes stay unready
        // until the next read.
        translator_->advance(raw(member_start_ + done), member_read_);
        ready_ = member_start_ + translator_->done();
    } else {
        ready_ = member_start_ + member_read_;
    }
    if (member_read_ == member_size_)
        finish_member();
}

void UnitStream::finish_member()
{
    outcome_.crc[member_] = ~crc_reg_;
    source_.reset();
    translator_.reset();
    ready_ = member_start_ + member_size_;
}

void UnitStream::fill(uint64_t end)
{
    // total_ can shrink inside this loop when a member is passed over.
    while (ready_ < std::min(end, total_)) {
        if (source_)
            read_member(end);
        else if (next_ < ids_.size())
            open_next();
        else
            throw std::logic_error("unit stream shorter than announced");
    }
}

}  // namespace oxuw
