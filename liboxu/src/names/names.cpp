// SPDX-License-Identifier: MIT
// Stored names to UTF-8 (oxu/names.h): the UTF-8 check, decoding through
// the code-page tables of code_pages.h, the encoding labels, and the
// detector that scores every candidate page over an archive's names.
//
// The detector's scoring needs, for every byte of every page, whether the
// byte's character is a letter, its script and case and which languages'
// alphabets hold it; that is computed once at compile time into one small
// table per page (byte_classes), so scoring a name is a table look-up and
// a few additions per byte and page.
#include <oxu/names.h>

#include "names/code_pages.h"

namespace oxu {
namespace {

using names::CodePageTable;

// ---- UTF-8 -----------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at bytes[at], or 0 when
// none starts there.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range allowed for the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;        // no overlong forms
        else if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;        // no overlong forms
        else if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() - at < length)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

// Collects the UTF-8 result: counts every byte, stores those that fit.
struct Output {
    char *out;
    std::size_t capacity;
    std::size_t length = 0;

    void put(char c) noexcept
    {
        if (length < capacity)
            out[length] = c;
        ++length;
    }
    void put_code_point(char16_t c) noexcept
    {
        if (c < 0x80) {
            put(static_cast<char>(c));
        } else if (c < 0x800) {
            put(static_cast<char>(0xC0 | (c >> 6)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            put(static_cast<char>(0xE0 | (c >> 12)));
            put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
};

void decode(std::string_view bytes, NameEncoding encoding, Output &output) noexcept
{
    if (is_valid_utf8(bytes)) {
        for (char c : bytes)
            output.put(c);
        return;
    }
    if (encoding == NameEncoding::utf8) {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t length = utf8_sequence_length(bytes, at);
            if (length == 0) {
                output.put_code_point(0xFFFD);
                ++at;
                continue;
            }
            for (std::size_t i = 0; i < length; ++i)
                output.put(bytes[at + i]);
            at += length;
        }
        return;
    }
    const CodePageTable *table = names::code_page_table(encoding);
    if (table == nullptr)  // automatic, and any value outside the enumeration
        table = &names::cp437_table;
    for (char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80)
            output.put(c);
        else
            output.put_code_point((*table)[byte - 0x80]);
    }
}

// ---- What the detector knows about characters ------------------------------

// The lowercase letters beyond ASCII of the languages written in the
// candidate pages, one bit each in a language mask.  A name whose letters
// all fit one alphabet reads as that language.
constexpr const char16_t *alphabets[] = {
    u"äöüß",                                // German
    u"àâæçéèêëîïôœùûüÿ",                    // French
    u"áéíñóúü",                             // Spanish
    u"áâãàçéêíóôõú",                        // Portuguese
    u"àèéìíîòóùú",                          // Italian
    u"àçèéíïòóúü",                          // Catalan
    u"æøåéóü",                              // Danish, Norwegian
    u"åäöéü",                               // Swedish, Finnish
    u"áéíóúýþæöð",                          // Icelandic
    u"éëïèöüáó",                            // Dutch
    u"õäöüšž",                              // Estonian
    u"çë",                                  // Albanian
    u"áčďéěíňóřšťúůýž",                     // Czech
    u"áäčďéíĺľňóôŕšťúýž",                   // Slovak
    u"ąćęłńóśźż",                           // Polish
    u"áéíóöőúüű",                           // Hungarian
    u"ăâîşţ",                               // Romanian
    u"čćđšž",                               // Croatian, Bosnian, Slovene
    u"абвгдежзийклмнопрстуфхцчшщъыьэюяё",   // Russian
    u"абвгґдеєжзиіїйклмнопрстуфхцчшщьюя",   // Ukrainian
    u"абвгдеёжзійклмнопрстуўфхцчшыьэюя",    // Belarusian
    u"абвгдежзийклмнопрстуфхцчшщъьюя",      // Bulgarian
    u"абвгдђежзијклљмнњопрстћуфхцчџш",      // Serbian
    u"абвгдѓежзѕијклљмнњопрстќуфхцчџш",     // Macedonian
};
static_assert(std::size(alphabets) <= 32, "one bit per language");

enum class Script : std::uint8_t { other, latin, cyrillic };

constexpr bool is_letter(char32_t c) noexcept
{
    return (c >= 0xC0 && c <= 0x17F && c != 0xD7 && c != 0xF7) || (c >= 0x400 && c <= 0x45F) ||
           c == 0x490 || c == 0x491;
}

constexpr bool is_upper(char32_t c) noexcept
{
    if (c >= 0xC0 && c <= 0xDE)
        return true;  // the letters of Latin-1 (0xD7 is no letter)
    if (c >= 0x100 && c <= 0x137)
        return c % 2 == 0;
    if (c >= 0x139 && c <= 0x148)
        return c % 2 == 1;
    if (c >= 0x14A && c <= 0x177)
        return c % 2 == 0;
    if (c == 0x178)
        return true;
    if (c >= 0x179 && c <= 0x17E)
        return c % 2 == 1;
    return (c >= 0x400 && c <= 0x42F) || c == 0x490;
}

constexpr char32_t to_lower(char32_t c) noexcept
{
    if (!is_upper(c))
        return c;
    if (c <= 0xDE)
        return c + 0x20;
    if (c == 0x178)
        return 0xFF;
    if (c < 0x400 || c == 0x490)
        return c + 1;
    return c < 0x410 ? c + 0x50 : c + 0x20;
}

// The letters the detector knows: Latin-1 and Latin Extended-A from
// U+00C0, Cyrillic from U+0400, and U+0491.  Their index in the table of
// language masks, or -1 for another character.
constexpr int letter_index(char32_t c) noexcept
{
    if (c >= 0xC0 && c <= 0x17F)
        return static_cast<int>(c - 0xC0);
    if (c >= 0x400 && c <= 0x45F)
        return static_cast<int>(c - 0x400 + 0xC0);
    if (c == 0x491)
        return 0xC0 + 0x60;
    return -1;
}

// For each lowercase letter, the alphabets that hold it (built letter by
// letter of the alphabets: a few hundred steps at compile time).
constexpr std::array<std::uint32_t, 0xC0 + 0x60 + 1> make_language_masks() noexcept
{
    std::array<std::uint32_t, 0xC0 + 0x60 + 1> masks{};
    for (std::size_t i = 0; i < std::size(alphabets); ++i)
        for (const char16_t *p = alphabets[i]; *p != 0; ++p)
            if (letter_index(*p) >= 0)
                masks[static_cast<std::size_t>(letter_index(*p))] |= std::uint32_t{1} << i;
    return masks;
}
constexpr auto language_masks = make_language_masks();

constexpr std::uint32_t language_mask(char32_t lower) noexcept
{
    const int index = letter_index(lower);
    return index < 0 ? 0 : language_masks[static_cast<std::size_t>(index)];
}

// The weight of a character that is not a letter: undefined bytes count
// most against a page, then box drawing and blocks, mathematics and Greek
// (cp437's mathematical letters), then other symbols; the punctuation that
// people do put in file names counts least.
constexpr int symbol_weight(char32_t c) noexcept
{
    if (c == 0xFFFD || c < 0xA0)
        return -10;
    if (c >= 0x2500 && c <= 0x25FF)
        return -5;
    if ((c >= 0x2200 && c <= 0x23FF) || (c >= 0x370 && c <= 0x3FF))
        return -4;
    switch (c) {
    case 0x2013: case 0x2014:                 // dashes
    case 0x2018: case 0x2019:                 // single quotes
    case 0x201C: case 0x201D:                 // double quotes
    case 0xAB: case 0xBB:                     // guillemets
    case 0x2116:                              // numero sign
    case 0xA7: case 0xB0: case 0x20AC: case 0xD7:
        return -1;
    default:
        return -3;
    }
}

// What the detector uses of one byte's character in one page.
struct ByteClass {
    std::int8_t weight = 0;        // added for the character itself
    Script script = Script::other; // latin or cyrillic for letters
    bool letter = false;
    bool upper = false;
    std::uint32_t languages = 0;   // the alphabets holding the letter
};

constexpr ByteClass classify(char32_t c) noexcept
{
    ByteClass result;
    if (c < 0x80) {
        result.letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        result.upper = c >= 'A' && c <= 'Z';
        result.script = result.letter ? Script::latin : Script::other;
        return result;
    }
    if (!is_letter(c)) {
        result.weight = static_cast<std::int8_t>(symbol_weight(c));
        return result;
    }
    result.weight = 1;
    result.letter = true;
    result.upper = is_upper(c);
    result.script = c >= 0x400 ? Script::cyrillic : Script::latin;
    result.languages = language_mask(to_lower(c));
    return result;
}

using ByteClasses = std::array<ByteClass, 256>;

constexpr ByteClasses make_byte_classes(const CodePageTable &table) noexcept
{
    ByteClasses classes{};
    for (std::size_t b = 0; b < 256; ++b)
        classes[b] = classify(b < 0x80 ? static_cast<char32_t>(b) : table[b - 0x80]);
    return classes;
}

// The candidate pages in the order that breaks ties: DOS before Windows,
// Western before Cyrillic before Central European.  cp437 comes first: it
// is also the answer when there is no evidence at all.
struct Candidate {
    NameEncoding encoding;
    ByteClasses classes;
};
constexpr std::array<Candidate, 7> candidates = {{
    {NameEncoding::cp437, make_byte_classes(names::cp437_table)},
    {NameEncoding::cp850, make_byte_classes(names::cp850_table)},
    {NameEncoding::cp1252, make_byte_classes(names::cp1252_table)},
    {NameEncoding::cp866, make_byte_classes(names::cp866_table)},
    {NameEncoding::cp1251, make_byte_classes(names::cp1251_table)},
    {NameEncoding::cp852, make_byte_classes(names::cp852_table)},
    {NameEncoding::cp1250, make_byte_classes(names::cp1250_table)},
}};
static_assert(candidates.size() == EncodingDetector::candidate_count);

// The score of one name read in one page: the characters' own weights;
// for two neighbouring letters (one of them beyond ASCII) +1 for the same
// script, -5 for Latin beside Cyrillic and -3 for a capital after a small
// letter; and +2 for each letter beyond ASCII when they all belong to one
// language's alphabet.
std::int64_t score_name(std::string_view name, const ByteClasses &classes) noexcept
{
    std::int64_t score = 0;
    std::uint32_t languages = ~std::uint32_t{0};
    std::int64_t high_letters = 0;
    const ByteClass *previous = nullptr;
    bool previous_high = false;
    for (char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        const ByteClass &current = classes[byte];
        const bool high = byte >= 0x80;
        if (high) {
            score += current.weight;
            if (current.letter) {
                languages &= current.languages;
                ++high_letters;
            }
        }
        if (previous != nullptr && (high || previous_high) && previous->letter && current.letter) {
            score += previous->script == current.script ? 1 : -5;
            if (!previous->upper && current.upper)
                score -= 3;
        }
        previous = &current;
        previous_high = high;
    }
    if (high_letters != 0 && languages != 0)
        score += 2 * high_letters;
    return score;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept
{
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string name_to_utf8(std::string_view bytes, NameEncoding encoding)
{
    Output counter{nullptr, 0};
    decode(bytes, encoding, counter);
    std::string result(counter.length, '\0');
    Output output{result.data(), result.size()};
    decode(bytes, encoding, output);
    return result;
}

std::size_t name_to_utf8(std::string_view bytes, NameEncoding encoding, char *out,
                         std::size_t capacity) noexcept
{
    Output output{out, out == nullptr ? 0 : capacity};
    decode(bytes, encoding, output);
    return output.length;
}

std::optional<NameEncoding> name_encoding_from_label(std::string_view label) noexcept
{
    char normal[16];
    std::size_t length = 0;
    for (char c : label) {
        if (c == '-' || c == '_')
            continue;
        if (length == sizeof normal)
            return std::nullopt;
        normal[length++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view key(normal, length);
    struct Label {
        std::string_view text;
        NameEncoding encoding;
    };
    static constexpr Label labels[] = {
        {"auto", NameEncoding::automatic},
        {"utf8", NameEncoding::utf8},
        {"cp437", NameEncoding::cp437},   {"ibm437", NameEncoding::cp437},   {"437", NameEncoding::cp437},
        {"cp850", NameEncoding::cp850},   {"ibm850", NameEncoding::cp850},   {"850", NameEncoding::cp850},
        {"cp852", NameEncoding::cp852},   {"ibm852", NameEncoding::cp852},   {"852", NameEncoding::cp852},
        {"cp866", NameEncoding::cp866},   {"ibm866", NameEncoding::cp866},   {"866", NameEncoding::cp866},
        {"cp1250", NameEncoding::cp1250}, {"windows1250", NameEncoding::cp1250}, {"1250", NameEncoding::cp1250},
        {"cp1251", NameEncoding::cp1251}, {"windows1251", NameEncoding::cp1251}, {"1251", NameEncoding::cp1251},
        {"cp1252", NameEncoding::cp1252}, {"windows1252", NameEncoding::cp1252}, {"1252", NameEncoding::cp1252},
    };
    for (const Label &entry : labels)
        if (entry.text == key)
            return entry.encoding;
    return std::nullopt;
}

const char *name_encoding_label(NameEncoding encoding) noexcept
{
    switch (encoding) {
    case NameEncoding::automatic: return "auto";
    case NameEncoding::utf8: return "utf-8";
    case NameEncoding::cp437: return "cp437";
    case NameEncoding::cp850: return "cp850";
    case NameEncoding::cp852: return "cp852";
    case NameEncoding::cp866: return "cp866";
    case NameEncoding::cp1250: return "cp1250";
    case NameEncoding::cp1251: return "cp1251";
    case NameEncoding::cp1252: return "cp1252";
    }
    return "?";
}

void EncodingDetector::add(std::string_view name) noexcept
{
    if (is_valid_utf8(name))
        return;
    ++scored_names_;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        scores_[i] += score_name(name, candidates[i].classes);
}

NameEncoding EncodingDetector::result() const noexcept
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (scores_[i] > scores_[best])
            best = i;
    return candidates[best].encoding;
}

}  // namespace oxu
