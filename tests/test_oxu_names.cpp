// SPDX-License-Identifier: MIT
// oxu and stored names that are not UTF-8: a Cyrillic archive made on DOS
// (cp866) and a Western one (cp437) are listed and extracted under their
// UTF-8 names, found by the library's detection or given with --names; the
// JSON listing keeps the stored bytes beside them; patterns match the names
// as listed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_oxu_support.h"

using namespace oxutest;
using testsupport::RunResult;

namespace {

// The cp866 bytes of "Документы", "отчёт за май.txt", "Привет мир.doc" and
// "Бухгалтерия".
const std::string documents = "\x84\xae\xaa\xe3\xac\xa5\xad\xe2\xeb";
const std::string report = "\xae\xe2\xe7\xf1\xe2 \xa7\xa0 \xac\xa0\xa9.txt";
const std::string hello = "\x8f\xe0\xa8\xa2\xa5\xe2 \xac\xa8\xe0.doc";
const std::string accounts = "\x81\xe3\xe5\xa3\xa0\xab\xe2\xa5\xe0\xa8\xef";

Workspace cyrillic_archive()
{
    std::vector<oxuw::MemberSpec> members = {
        directory_spec(documents),
        file_spec(documents + "\\" + report, text_bytes("May\n")),
        file_spec(documents + "\\" + hello, text_bytes("Hello\n")),
        directory_spec(accounts),
        file_spec(accounts + "\\" + report, text_bytes("Accounts\n")),
    };
    oxuw::WritePlan plan;
    return Workspace(members, plan);
}

}  // namespace

TEST(OxuNames, CyrillicNamesFoundAndExtracted)
{
    Workspace ws = cyrillic_archive();
    RunResult r = ws.run({"list", "a.oxu"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" Документы/отчёт за май.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Бухгалтерия/отчёт за май.txt\n"), std::string::npos) << r.out;

    // Patterns on the names as listed.
    r = ws.run({"extract", "-q", "-C", "out", "a.oxu", "Документы/*"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testsupport::snapshot(ws / "out"),
              (std::map<std::string, std::string>{
                  {"Документы", "dir"},
                  {"Документы/отчёт за май.txt", "file May\n"},
                  {"Документы/Привет мир.doc", "file Hello\n"}}));
    r = ws.run({"cat", "a.oxu", "Бухгалтерия/отчёт за май.txt"});
    EXPECT_EQ(r.out, "Accounts\n");

    // The JSON listing: the name as listed and the stored bytes.
    r = ws.run({"list", "--json", "a.oxu", "Бухгалтерия"});
    EXPECT_NE(r.out.find("\"name\":\"Бухгалтерия\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"stored_name\":\"\\udc81\\udce3"), std::string::npos) << r.out;

    // Another page given: the same bytes read as cp1251.
    r = ws.run({"list", "--names=cp1251", "a.oxu", "*"});
    EXPECT_EQ(r.out.find("Документы"), std::string::npos) << r.out;
    EXPECT_EQ(ws.run({"list", "--names", "koi9", "a.oxu"}).status, 1);
}

TEST(OxuNames, WesternNamesInTheGivenPage)
{
    std::vector<oxuw::MemberSpec> members = {
        file_spec("Caf\x82.txt", text_bytes("coffee\n")),                   // Café
        file_spec("R\x82sum\x82 M\x81ller.txt", text_bytes("cv\n")),        // Résumé Müller
        file_spec("na\x8bve fa\x87" "ade.doc", text_bytes("front\n")),      // naïve façade
        file_spec("plain.txt", text_bytes("ascii\n")),
    };
    Workspace ws(members, oxuw::WritePlan{});
    const RunResult r = ws.run({"extract", "-q", "--names", "cp437", "-C", "out", "a.oxu"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testsupport::snapshot(ws / "out"),
              (std::map<std::string, std::string>{{"Café.txt", "file coffee\n"},
                                                  {"Résumé Müller.txt", "file cv\n"},
                                                  {"naïve façade.doc", "file front\n"},
                                                  {"plain.txt", "file ascii\n"}}));
    // Found by the detection as well.
    EXPECT_NE(ws.run({"list", "a.oxu"}).out.find(" Résumé Müller.txt\n"), std::string::npos);
}
