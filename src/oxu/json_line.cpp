// SPDX-License-Identifier: MIT
// JSON Lines output: string escaping with a lossless form for bytes that
// are not UTF-8, and the one-object-per-line builder.
#include "json_line.h"

#include <cstdio>

namespace oxucli {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` (2..4), or 0
// when its first byte does not begin one.  Overlong forms, encoded
// surrogates and code points above U+10FFFF are not well-formed.
size_t utf8_sequence_length(std::string_view s)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = byte(0);
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;   // no overlong form
        else if (lead == 0xED)
            high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;   // no overlong form
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

void append_unicode_escape(std::string &out, unsigned code)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
}

}  // namespace

std::string json_string(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t c = static_cast<uint8_t>(bytes[i]);
        if (c >= 0x80) {
            const size_t length = utf8_sequence_length(bytes.substr(i));
            if (length != 0) {
                out.append(bytes.data() + i, length);
                i += length;
            } else {
                append_unicode_escape(out, 0xDC00 + c);
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                append_unicode_escape(out, c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

void JsonLine::begin_field(std::string_view key)
{
    if (text_.size() > 1)
        text_ += ',';
    text_ += json_string(key);
    text_ += ':';
}

JsonLine &JsonLine::string(std::string_view key, std::string_view bytes)
{
    begin_field(key);
    text_ += json_string(bytes);
    return *this;
}

JsonLine &JsonLine::number(std::string_view key, uint64_t value)
{
    begin_field(key);
    text_ += std::to_string(value);
    return *this;
}

JsonLine &JsonLine::boolean(std::string_view key, bool value)
{
    begin_field(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonLine &JsonLine::json(std::string_view key, std::string_view text)
{
    begin_field(key);
    text_ += text;
    return *this;
}

std::string JsonLine::finish() const
{
    return text_ + "}\n";
}

}  // namespace oxucli
