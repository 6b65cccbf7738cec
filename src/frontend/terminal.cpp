// SPDX-License-Identifier: MIT
// Escaping of control characters for terminals (see terminal.h).  Whether
// a stream is a terminal is asked in platform.cpp.
#include "frontend/terminal.h"

namespace frontend {

namespace {

bool is_control(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// Whether a comment keeps the control byte at `pos` as it is: line breaks
// and tabs lay out the text and change nothing else on a terminal.
bool comment_keeps(const std::string &text, size_t pos)
{
    const char byte = text[pos];
    return byte == '\n' || byte == '\t' ||
           (byte == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n');
}

}  // namespace

std::string escape_controls(const std::string &text, TextKind kind)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (!is_control(byte) || (kind == TextKind::comment && comment_keeps(text, pos))) {
            shown += static_cast<char>(byte);
            continue;
        }
        shown += '\\';
        shown += static_cast<char>('0' + (byte >> 6));
        shown += static_cast<char>('0' + ((byte >> 3) & 7));
        shown += static_cast<char>('0' + (byte & 7));
    }
    return shown;
}

}  // namespace frontend
