// SPDX-License-Identifier: MIT
// Windows' reserved and refused names, and names as UTF-16 (see
// windows_names.h).  Pure code over bytes: compiled by every build.
#include "platform/windows_names.h"

#include <array>
#include <cstdint>

#include "oxu/names.h"

namespace oxu::platform {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_upper(std::string_view text, std::string_view upper_word)
{
    if (text.size() != upper_word.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (upper(text[i]) != upper_word[i])
            return false;
    return true;
}

// The digits that follow COM and LPT in a device name.
constexpr std::array<std::string_view, 13> device_digits = {
    "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "\xC2\xB9", "\xC2\xB2", "\xC2\xB3",  // superscript 1, 2, 3 in UTF-8
    "\xFD",                              // superscript 2 in code page 437
};

bool is_device_name(std::string_view stem)
{
    for (std::string_view word : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equal_upper(stem, word))
            return true;
    if (stem.size() < 4 || !(equal_upper(stem.substr(0, 3), "COM") ||
                             equal_upper(stem.substr(0, 3), "LPT")))
        return false;
    for (std::string_view digit : device_digits)
        if (stem.substr(3) == digit)
            return true;
    return false;
}

}  // namespace

bool windows_component_is_unsafe(std::string_view component)
{
    for (const char c : component) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 1 && byte <= 31) || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            return true;
    }
    if (component.empty() || component == ".")
        return false;
    if (component.back() == '.' || component.back() == ' ')
        return true;
    // The device is named by what stands before the first dot, without the
    // spaces that end it ("con .txt" is CON).
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    return is_device_name(stem);
}

std::u16string utf8_to_utf16(std::string_view bytes, bool &valid)
{
    valid = is_valid_utf8(bytes);
    std::u16string wide;
    if (!valid)
        return wide;
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        i += static_cast<size_t>(length);
        if (code >= 0x10000) {
            code -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (code >> 10));
            wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            wide += static_cast<char16_t>(code);
        }
    }
    return wide;
}

std::u16string name_to_utf16(std::string_view bytes)
{
    bool valid;
    return utf8_to_utf16(name_to_utf8(bytes, NameEncoding::automatic), valid);
}

}  // namespace oxu::platform
