// SPDX-License-Identifier: MIT
// JSON Lines output: one object per line, built field by field.
//
// Stored names and comments are bytes in no declared encoding.  A string
// is written as JSON text so that the original bytes can always be
// recovered:
//  - well-formed UTF-8 passes through unchanged;
//  - '"' and '\\' are escaped, and so are the control characters
//    U+0000..U+001F and U+007F (as \b \f \n \r \t or \u00XX), so that no
//    line ever holds a raw control byte;
//  - every byte that is not part of well-formed UTF-8 (0x80..0xFF) is
//    written as the escape \udcXX, XX being the byte in hex: a lone low
//    surrogate, which no well-formed UTF-8 text can produce.  This is the
//    "surrogateescape" convention; in Python the bytes come back with
//    value.encode("utf-8", "surrogateescape").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oxucli {

// `bytes` as a JSON string literal, quotes included, escaped as above.
std::string json_string(std::string_view bytes);

// One JSON object on one line.
class JsonLine {
public:
    JsonLine &string(std::string_view key, std::string_view bytes);
    JsonLine &number(std::string_view key, uint64_t value);
    JsonLine &boolean(std::string_view key, bool value);
    // A field whose value is already JSON text (an array, for instance).
    JsonLine &json(std::string_view key, std::string_view text);

    // The object with its closing brace and a line feed.
    std::string finish() const;

private:
    void begin_field(std::string_view key);
    std::string text_ = "{";
};

}  // namespace oxucli
