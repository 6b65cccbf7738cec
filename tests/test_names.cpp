// SPDX-License-Identifier: MIT
// Stored names to UTF-8: the code-page tables against the system's iconv
// (where it has the pages), the UTF-8 check, decoding, labels, and the
// detector on sets of names such as real archives hold, each encoded in the
// page it was made with.
#include <gtest/gtest.h>

#include <oxu/names.h>

#include <cstring>
#include <string>
#include <vector>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define NAMES_TEST_HAVE_ICONV 1
#endif

#include "names/code_pages.h"

using oxu::NameEncoding;

namespace {

struct Page {
    NameEncoding encoding;
    const char *iconv_name;
};
const Page pages[] = {
    {NameEncoding::cp437, "IBM437"},   {NameEncoding::cp850, "IBM850"},   {NameEncoding::cp852, "IBM852"},
    {NameEncoding::cp866, "IBM866"},   {NameEncoding::cp1250, "CP1250"},  {NameEncoding::cp1251, "CP1251"},
    {NameEncoding::cp1252, "CP1252"},
};

// The code points of a UTF-8 string (the tests' own strings: well formed).
std::u32string code_points(const std::string &utf8)
{
    std::u32string result;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        result += c;
        i += length;
    }
    return result;
}

// A UTF-8 name in the bytes of a code page, as an archiver on that system
// would have stored it.
std::string encode(const std::string &utf8, NameEncoding encoding)
{
    const oxu::names::CodePageTable *table = oxu::names::code_page_table(encoding);
    std::string bytes;
    for (char32_t c : code_points(utf8)) {
        if (c < 0x80) {
            bytes += static_cast<char>(c);
            continue;
        }
        size_t b = 0;
        while (b < table->size() && (*table)[b] != c)
            ++b;
        EXPECT_LT(b, table->size()) << "U+" << std::hex << static_cast<uint32_t>(c) << " not in "
                                    << oxu::name_encoding_label(encoding);
        bytes += static_cast<char>(0x80 + b);
    }
    return bytes;
}

TEST(NameTables, AgreeWithTheSystemConverter)
{
#ifndef NAMES_TEST_HAVE_ICONV
    GTEST_SKIP() << "no iconv on this system";
#else
    for (const Page &page : pages) {
        iconv_t cd = iconv_open("UTF-8", page.iconv_name);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            ADD_FAILURE() << "iconv lacks " << page.iconv_name;
            continue;
        }
        for (unsigned b = 0; b < 256; ++b) {
            char in[1] = {static_cast<char>(b)};
            char out[8];
            char *in_p = in, *out_p = out;
            size_t in_left = 1, out_left = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const bool converted = iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1);
            // A byte the converter refuses is one the page leaves undefined.
            const std::string expected = converted ? std::string(out, out_p) : std::string("\xEF\xBF\xBD");
            EXPECT_EQ(oxu::name_to_utf8(std::string(1, in[0]), page.encoding), expected)
                << page.iconv_name << " byte 0x" << std::hex << b;
        }
        iconv_close(cd);
    }
#endif
}

// What the header promises of every page: bytes above 0x7F never become
// ASCII (no new '/', '\\' or '.') or control characters, and each page is a
// one-to-one map apart from its undefined bytes.
TEST(NameTables, HighBytesBecomeDistinctPrintableCharacters)
{
    for (const Page &page : pages) {
        const auto &table = *oxu::names::code_page_table(page.encoding);
        for (size_t b = 0; b < table.size(); ++b) {
            EXPECT_GE(table[b], 0xA0) << page.iconv_name << " byte 0x" << std::hex << 0x80 + b;
            for (size_t other = 0; other < b && table[b] != 0xFFFD; ++other)
                EXPECT_NE(table[b], table[other]) << page.iconv_name << " bytes 0x" << std::hex
                                                  << 0x80 + other << " and 0x" << 0x80 + b;
        }
    }
}

TEST(Names, Utf8Validity)
{
    struct Case {
        const char *bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain/ascii.txt", true},
        {"\xC3\xA9t\xC3\xA9", true},              // été
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},  // Привет
        {"\xE2\x82\xAC", true},                    // €
        {"\xF0\x9F\x98\x80", true},                // U+1F600
        {"\xF4\x8F\xBF\xBF", true},                // U+10FFFF
        {"\x80", false},                           // continuation without a lead
        {"\xC3", false},                           // cut short
        {"\xE2\x82", false},
        {"\xC0\xAF", false},                       // overlong '/'
        {"\xE0\x80\xAF", false},                   // overlong '/'
        {"\xF0\x80\x80\xAF", false},               // overlong '/'
        {"\xED\xA0\x80", false},                   // surrogate
        {"\xF4\x90\x80\x80", false},               // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"M\x81ller", false},                      // Müller in cp437
    };
    for (const Case &c : cases)
        EXPECT_EQ(oxu::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Names, DecodedFromTheGivenPage)
{
    struct Case {
        std::string bytes;
        NameEncoding encoding;
        std::string utf8;
    };
    const Case cases[] = {
        {"M\x9ALLER/Gr\x94\xE1" "e.txt", NameEncoding::cp437, "MÜLLER/Größe.txt"},
        {"R\x82sum\x82.doc", NameEncoding::cp437, "Résumé.doc"},
        {"\x9B\x9D", NameEncoding::cp437, "¢¥"},
        {"\x9B\x9D", NameEncoding::cp850, "øØ"},
        {"\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB/\x8E\xE2\xE7\xA5\xE2.txt", NameEncoding::cp866,
         "Документы/Отчет.txt"},
        {"\xF0\xF1", NameEncoding::cp866, "Ёё"},
        {"\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB", NameEncoding::cp1251, "Документы"},
        {"P\xF8\xED\x6C\x69\x9A", NameEncoding::cp1250, "Příliš"},
        {"\x9F\x80", NameEncoding::cp1252, "Ÿ€"},
        {"\x81", NameEncoding::cp1252, "\xEF\xBF\xBD"},          // undefined in the page
        {"M\x81ller", NameEncoding::automatic, "Müller"},        // one name alone: cp437
        {"M\x81ller\xC3", NameEncoding::utf8, "M\xEF\xBF\xBDller\xEF\xBF\xBD"},
        {std::string("a\0b", 3), NameEncoding::cp437, std::string("a\0b", 3)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(oxu::name_to_utf8(c.bytes, c.encoding), c.utf8) << oxu::name_encoding_label(c.encoding);
}

// Valid UTF-8 is UTF-8, whatever page is named.
TEST(Names, ValidUtf8IsKeptUnderEveryEncoding)
{
    const std::string name = "Документы/été €.txt";
    for (int e = 0; e <= 8; ++e)
        EXPECT_EQ(oxu::name_to_utf8(name, static_cast<NameEncoding>(e)), name) << e;
}

TEST(Names, IntoACallersBuffer)
{
    const std::string bytes = "\x8E\xE2\xE7\xA5\xE2";  // Отчет in cp866: 10 bytes of UTF-8
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(oxu::name_to_utf8(bytes, NameEncoding::cp866, buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "Отчет");
    EXPECT_EQ(buffer[10], '#');

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(oxu::name_to_utf8(bytes, NameEncoding::cp866, buffer, 3), 10u);
    EXPECT_EQ(std::string(buffer, 4), "\xD0\x9E\xD1#");  // stops at the capacity, also inside a character
    EXPECT_EQ(oxu::name_to_utf8(bytes, NameEncoding::cp866, nullptr, 0), 10u);
    EXPECT_EQ(oxu::name_to_utf8(bytes, NameEncoding::cp866, nullptr, 99), 10u);
}

TEST(Names, Labels)
{
    struct Case {
        const char *label;
        std::optional<NameEncoding> encoding;
    };
    const Case cases[] = {
        {"auto", NameEncoding::automatic},  {"UTF-8", NameEncoding::utf8},     {"utf8", NameEncoding::utf8},
        {"cp437", NameEncoding::cp437},     {"IBM437", NameEncoding::cp437},   {"437", NameEncoding::cp437},
        {"cp850", NameEncoding::cp850},     {"cp852", NameEncoding::cp852},    {"CP866", NameEncoding::cp866},
        {"windows-1250", NameEncoding::cp1250}, {"cp1251", NameEncoding::cp1251},
        {"Windows_1252", NameEncoding::cp1252},
        {"", std::nullopt},                 {"latin1", std::nullopt},          {"cp1253", std::nullopt},
        {"cp437 ", std::nullopt},           {"windows-1252-windows-1252", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(oxu::name_encoding_from_label(c.label), c.encoding) << '"' << c.label << '"';
    for (int e = 0; e <= 8; ++e) {
        const auto encoding = static_cast<NameEncoding>(e);
        EXPECT_EQ(oxu::name_encoding_from_label(oxu::name_encoding_label(encoding)), encoding);
    }
}

// ---- Detection ---------------------------------------------------------------

// Names as archives made on Russian, Ukrainian and Western machines hold
// them: folders and files, DOS-style capitals, digits, dates and spaces.
const std::vector<std::string> russian_names = {
    "Документы/",
    "Документы/Отчет за 2019 год.doc",
    "Документы/Письмо директору.txt",
    "Бухгалтерия/Зарплата_январь.xls",
    "Бухгалтерия/Счета/счёт №15.pdf",
    "ФОТО/Новый год/IMG_0012.JPG",
    "ПРОГРАММЫ/README.TXT",
    "ПРОГРАММЫ/УСТАНОВКА.BAT",
    "Книги/Толстой - Война и мир.txt",
    "Музыка/Кино - Группа крови.mp3",
    "РЕЗЕРВ.БАК",
};
const std::vector<std::string> ukrainian_names = {
    "Україна/Київ/фото.jpg",
    "Звіт про роботу.doc",
    "Їжа та напої.txt",
    "Документи/Заява на відпустку.doc",
    "Ґанок.png",
};
const std::vector<std::string> german_french_names = {
    "BRIEFE/MÜLLER.TXT",
    "Briefe/Größe der Räume.doc",
    "Bücher/Übersicht.txt",
    "RÉSUMÉ.DOC",
    "Café crème/recette.txt",
    "Français/Leçon 1.doc",
    "Spiele/Über.exe",
    "ä.txt",
};
const std::vector<std::string> nordic_portuguese_names = {  // letters cp437 lacks
    "Smørrebrød.txt",
    "Ærø/Søren Østergaard.doc",
    "Ålesund.jpg",
    "São Paulo/Relatório de não conformidade.doc",
    "Lições/Ação.txt",
    "CORAÇÃO.DOC",
};
const std::vector<std::string> western_windows_names = {
    "Müller – Angebot.doc",
    "Résumé.doc",
    "Café au lait.jpg",
    "Año nuevo/Niño.txt",
    "Señor García’s notes.txt",
    "Größe.xls",
    "Smørrebrød.txt",
    "São Paulo.doc",
};
const std::vector<std::string> czech_names = {
    "Příliš žluťoučký kůň.txt",
    "Dokumenty/Účetnictví 2020.xls",
    "Obrázky/Dovolená v Itálii/foto1.jpg",
    "Řízení/Smlouva o dílo.doc",
    "Čeština/Pravopis.doc",
};
const std::vector<std::string> polish_names = {
    "Zdjęcia/Wakacje nad morzem.jpg",
    "Dokumenty/Sprawozdanie roczne.doc",
    "Łódź/Plan miasta.pdf",
    "Książki/Pan Tadeusz.txt",
    "Źródła.txt",
    "Gęślą jaźń.txt",
};

struct DetectionCase {
    const char *what;
    const std::vector<std::string> *names;
    NameEncoding stored_in;
    NameEncoding found;  // the page found: stored_in, or one that decodes every name alike
};

TEST(NameDetection, FindsThePageOfRealisticNameSets)
{
    const DetectionCase cases[] = {
        {"Russian, DOS", &russian_names, NameEncoding::cp866, NameEncoding::cp866},
        {"Russian, Windows", &russian_names, NameEncoding::cp1251, NameEncoding::cp1251},
        {"Ukrainian, Windows", &ukrainian_names, NameEncoding::cp1251, NameEncoding::cp1251},
        {"German and French, DOS US", &german_french_names, NameEncoding::cp437, NameEncoding::cp437},
        // cp850 keeps these letters where cp437 has them: either decodes them alike.
        {"German and French, DOS Western", &german_french_names, NameEncoding::cp850, NameEncoding::cp437},
        {"Danish and Portuguese, DOS Western", &nordic_portuguese_names, NameEncoding::cp850,
         NameEncoding::cp850},
        {"Western, Windows", &western_windows_names, NameEncoding::cp1252, NameEncoding::cp1252},
        {"Czech, Windows", &czech_names, NameEncoding::cp1250, NameEncoding::cp1250},
        {"Czech, DOS", &czech_names, NameEncoding::cp852, NameEncoding::cp852},
        {"Polish, Windows", &polish_names, NameEncoding::cp1250, NameEncoding::cp1250},
        {"Polish, DOS", &polish_names, NameEncoding::cp852, NameEncoding::cp852},
    };
    for (const DetectionCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> stored;
        oxu::EncodingDetector detector;
        for (const std::string &name : *c.names) {
            stored.push_back(encode(name, c.stored_in));
            detector.add(stored.back());
        }
        EXPECT_TRUE(detector.needs_code_page());
        EXPECT_EQ(oxu::name_encoding_label(detector.result()), std::string(oxu::name_encoding_label(c.found)));
        for (size_t i = 0; i < stored.size(); ++i)
            EXPECT_EQ(oxu::name_to_utf8(stored[i], detector.result()), (*c.names)[i]);
    }
}

// One distinctive name decides, also among many that carry no evidence,
// and among names already in UTF-8.
TEST(NameDetection, OneNameAmongManyPlainOnes)
{
    oxu::EncodingDetector detector;
    for (int i = 0; i < 1000; ++i)
        detector.add("data/file" + std::to_string(i) + ".bin");
    detector.add("Приложение/Отчёт.txt");  // valid UTF-8: no evidence for a page
    EXPECT_FALSE(detector.needs_code_page());
    EXPECT_EQ(detector.result(), NameEncoding::cp437);
    detector.add(encode("Отчет.txt", NameEncoding::cp866));
    EXPECT_TRUE(detector.needs_code_page());
    EXPECT_EQ(detector.result(), NameEncoding::cp866);
}

TEST(NameDetection, NoEvidenceFallsBackToCp437)
{
    EXPECT_EQ(oxu::EncodingDetector().result(), NameEncoding::cp437);
    oxu::EncodingDetector detector;
    detector.add("\xB0\xB1\xB2");  // shading blocks in the DOS pages, symbols or letters elsewhere
    detector.add("");
    EXPECT_NE(detector.result(), NameEncoding::automatic);
    EXPECT_NE(detector.result(), NameEncoding::utf8);
}

}  // namespace
