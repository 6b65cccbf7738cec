// SPDX-License-Identifier: MIT
// Names on a terminal: control characters escaped in octal.
#include "terminal_text.h"

namespace oxucli {

std::string escape_control_characters(const std::string &text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += '\\';
            shown += static_cast<char>('0' + (byte >> 6));
            shown += static_cast<char>('0' + ((byte >> 3) & 7));
            shown += static_cast<char>('0' + (byte & 7));
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace oxucli
