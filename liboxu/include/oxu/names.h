// SPDX-License-Identifier: MIT
// liboxu: turning stored member names into UTF-8.
//
// An archive stores a name as bytes without saying how they are encoded.
// Archives made on DOS and Windows hold them in the machine's code page;
// newer ones in UTF-8.  The rule of this library, the same for every
// program built on it: a name whose bytes are valid UTF-8 is UTF-8 and is
// kept as it is; any other name is decoded from a code page, either the one
// the caller names or the one an EncodingDetector finds from all the names
// of the archive (cp437, the original PC's page, when nothing points
// elsewhere).
//
// The code pages are the library's own constant tables (no iconv or
// platform converter), so every build decodes alike.  Every byte below
// 0x80 decodes to itself in every page, and no byte of 0x80 and above
// decodes to an ASCII or control character: a decoded name has the same
// '/' and '\' separators, the same "." and ".." components and the same
// length in characters as its bytes.  Bytes a page leaves undefined
// decode to U+FFFD.
//
// Every function here is pure and thread-safe; an EncodingDetector is a
// small value (no allocation) used by one thread at a time.
//
// Example, choosing the encoding within one walk over the directory and
// decoding in a second (or from names kept aside):
//
//     oxu::EncodingDetector detector;
//     while (reader.next_entry(entry) == oxu::Status::ok)
//         detector.add(entry.name);
//     oxu::NameEncoding encoding = detector.result();
//     ...
//     std::string shown = oxu::name_to_utf8(entry.name, encoding);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "oxu/export.h"

namespace oxu {

// How the bytes of names that are not valid UTF-8 are read.  The values
// are those of the C interface's OXU_NAMES_* constants.
enum class NameEncoding : int {
    automatic = 0,  // one name alone: cp437; an archive: what EncodingDetector finds
    utf8 = 1,       // no code page: bytes outside valid UTF-8 become U+FFFD
    cp437 = 2,      // DOS, United States (the original PC's characters)
    cp850 = 3,      // DOS, Western Europe
    cp852 = 4,      // DOS, Central Europe
    cp866 = 5,      // DOS, Cyrillic (Russian)
    cp1250 = 6,     // Windows, Central Europe
    cp1251 = 7,     // Windows, Cyrillic
    cp1252 = 8      // Windows, Western Europe
};

// True when bytes is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.  Pure
// ASCII is valid UTF-8.
OXU_CXX_API bool is_valid_utf8(std::string_view bytes) noexcept;

// The name as UTF-8: bytes itself when it is valid UTF-8, otherwise every
// byte decoded from the code page encoding names (automatic: cp437; utf8:
// each byte that does not begin a valid sequence becomes U+FFFD).  The
// result is at most three times as long as bytes.
OXU_CXX_API std::string name_to_utf8(std::string_view bytes, NameEncoding encoding);

// The same into a caller's buffer: writes at most capacity bytes to out
// (no terminating NUL) and returns the length of the whole result, which
// may exceed capacity; out may be null when capacity is 0.
OXU_CXX_API std::size_t name_to_utf8(std::string_view bytes, NameEncoding encoding, char *out,
                         std::size_t capacity) noexcept;

// The encoding a label names, ignoring case and the characters '-' and
// '_': "auto", "utf-8"/"utf8", "cp437"/"ibm437"/"437", likewise for 850,
// 852 and 866, and "cp1250"/"windows-1250"/"1250", likewise for 1251 and
// 1252.  Nothing for any other label.
OXU_CXX_API std::optional<NameEncoding> name_encoding_from_label(std::string_view label) noexcept;

// The usual label of an encoding: "auto", "utf-8", "cp437", ...; static
// storage, never null ("?" for a value outside the enumeration).
OXU_CXX_API const char *name_encoding_label(NameEncoding encoding) noexcept;

// Finds the code page of an archive's names from the names themselves, fed
// one at a time, so that it fits a walk that holds no more than one entry.
// Each name that is not valid UTF-8 is decoded in every candidate page and
// scored: letters of one script within a word, whole words in the
// alphabet of one language and the usual case pattern count for a page;
// box-drawing, mathematical and undefined characters and words that mix
// Latin and Cyrillic letters count against it.  The page with the best sum
// wins; ties go to the DOS page before the Windows one and Western before
// Cyrillic before Central European.  The cost is linear in the bytes fed;
// the state is a few counters.
class OXU_CXX_API EncodingDetector {
public:
    // Scores one stored name (names that are valid UTF-8 are passed over:
    // they decode alike whatever the page).
    void add(std::string_view name) noexcept;

    // The page that scored best over the names added so far; cp437 when no
    // name needed a code page.  Never automatic or utf8.
    NameEncoding result() const noexcept;

    // True once a name that is not valid UTF-8 has been added: until then
    // every name seen decodes the same under any encoding.
    bool needs_code_page() const noexcept { return scored_names_ != 0; }

    // The number of candidate pages.
    static constexpr std::size_t candidate_count = 7;

private:
    std::array<std::int64_t, candidate_count> scores_{};  // per candidate page, in tie-break order
    std::uint64_t scored_names_ = 0;                      // names that were not valid UTF-8
};

}  // namespace oxu
