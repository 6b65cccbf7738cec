// SPDX-License-Identifier: MIT
// Escaping of control characters for terminals (see terminal.h).  Whether
// a stream is a terminal is asked in platform.cpp.
#include "frontend/terminal.h"

namespace frontend {

namespace {

// A control byte outside any UTF-8 sequence: C0, DEL and the C1 range.
bool is_control(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
}

// Whether a comment keeps the control byte at `pos` as it is: line breaks
// and tabs lay out the text and change nothing else on a terminal.
bool comment_keeps(const std::string &text, size_t pos)
{
    const char byte = text[pos];
    return byte == '\n' || byte == '\t' ||
           (byte == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n');
}

// The length of the well-formed UTF-8 sequence of two or more bytes at
// text[pos], or 0 when none starts there.
size_t utf8_sequence_at(const std::string &text, size_t pos)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - pos < length || byte(pos + 1) < low || byte(pos + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF)
            return 0;
    return length;
}

void append_escaped(std::string &shown, unsigned char byte)
{
    shown += '\\';
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
}

}  // namespace

// The C1 controls (U+0080 to U+009F) act on terminals as well: 0x9B is a
// control sequence introducer like ESC [.  A terminal that reads UTF-8
// takes them from the two bytes C2 80 to C2 9F; one that reads single bytes
// from 0x80 to 0x9F.  So both are escaped, except where such a byte is a
// continuation byte inside another character (0x9B in C4 9B, which is
// U+011B), which no UTF-8 terminal acts on.
std::string escape_controls(const std::string &text, TextKind kind)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (const size_t length = byte >= 0x80 ? utf8_sequence_at(text, pos) : 0; length != 0) {
            const bool c1 = byte == 0xC2 && static_cast<unsigned char>(text[pos + 1]) <= 0x9F;
            for (size_t i = 0; i < length; ++i) {
                if (c1)
                    append_escaped(shown, static_cast<unsigned char>(text[pos + i]));
                else
                    shown += text[pos + i];
            }
            pos += length;
            continue;
        }
        if (is_control(byte) && !(kind == TextKind::comment && comment_keeps(text, pos)))
            append_escaped(shown, byte);
        else
            shown += static_cast<char>(byte);
        ++pos;
    }
    return shown;
}

}  // namespace frontend
