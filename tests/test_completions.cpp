// SPDX-License-Identifier: MIT
// The bash completions of completions/: archive names and member names
// with spaces, quotes and dollar signs, typed bare, backslash-quoted,
// single- or double-quoted, complete to their plain text (bash quotes what
// it inserts).  Each case calls the completion function as bash would, with
// the words of the command line so far.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/fixture.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

#ifdef OXU_BIN

constexpr char harness[] = R"(set -u
source "$COMPLETIONS/oxu"
source "$COMPLETIONS/unoxu"
compopt() { :; }   # only a running completion may call it
complete_words() { # FUNCTION WORD...: what the last word completes to
    local fn=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$fn"
    printf '%s|' "${COMPREPLY[@]}"
    echo
}
)";

TEST(Completion, NamesWithSpacesAndQuotes)
{
    TempDir dir;
    FixtureArchive a;
    for (const char *name : {"it's here.txt", "say \"hi\".txt", "cost $5.txt", "plain.txt"})
        a.members.push_back(file_member(name, 3));
    write_file(dir / "my archive.oxu", build_fixture(a).bytes);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    const std::string oxu_dir = std::string(OXU_BIN).substr(0, std::string(OXU_BIN).rfind('/'));

    struct Case {
        const char *words;  // as bash would hold them, in shell syntax
        const char *completions;
    };
    const Case cases[] = {
        {R"(_oxu oxu cat 'my archive.oxu' '')", "it's here.txt|say \"hi\".txt|cost $5.txt|plain.txt|"},
        {R"(_oxu oxu cat 'my\ archive.oxu' it)", "it's here.txt|"},
        {R"(_oxu oxu cat '"my archive.oxu"' '"say')", "say \"hi\".txt|"},
        {R"(_oxu oxu extract "'my archive.oxu'" 'cost\ ')", "cost $5.txt|"},
        {R"(_oxu oxu list -v 'my archive.oxu' 'it\'\''s')", "it's here.txt|"},
        {R"(_oxu oxu list '')", "my archive.oxu|sub|"},
        {R"(_oxu oxu list 'my\ ')", "my archive.oxu|"},
        {R"(_unoxu unoxu '"my a')", "my archive.oxu|"},
        {R"(_unoxu unoxu -l 'my\ ')", "my archive.oxu|"},
        {R"(_unoxu unoxu "'my")", "my archive.oxu|"},
    };
    std::string script = harness;
    for (const Case &c : cases)
        script += std::string("complete_words ") + c.words + "\n";
    write_file(dir / "complete.sh", script);
    RunResult r = run_shell("PATH='" + oxu_dir + "':\"$PATH\" COMPLETIONS='" UNOXU_SOURCE_DIR
                            "/completions' bash complete.sh", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (const Case &c : cases)
        expected += std::string(c.completions) + "\n";
    EXPECT_EQ(r.out, expected);
}

#endif

}  // namespace
