// SPDX-License-Identifier: MIT
// The library's public interface: its status codes are the format's
// failure codes unchanged, and every status has a description.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "oxu/extract.h"
#include "oxu/reader.h"

// The public structs are part of the shared library's interface: their
// sizes on the platform the symbols list is kept for (x86-64, GNU C++
// library).  A new field goes into the reserved room, which keeps these.
#if defined(__x86_64__) && defined(__GLIBCXX__) && defined(__linux__)
static_assert(sizeof(oxu::ReaderOptions) == 80, "ReaderOptions changed size: use its reserved room");
static_assert(sizeof(oxu::DiskWriterOptions) == 112, "DiskWriterOptions changed size: use its reserved room");
static_assert(sizeof(oxu::ExtractResult) == 32, "ExtractResult changed size: use its reserved room");
static_assert(sizeof(oxu::Entry) == 184, "Entry changed size");
static_assert(sizeof(oxu::BlockInfo) == 24, "BlockInfo changed size");
static_assert(sizeof(oxu::ArchiveInfo) == 32, "ArchiveInfo changed size");
#endif

namespace {

TEST(Api, StatusCodesAreTheFormatCodes)
{
    const std::pair<oxu::Status, int> pairs[] = {
        {oxu::Status::too_new, oxu::err::too_new},
        {oxu::Status::not_archive, oxu::err::not_archive},
        {oxu::Status::damaged, oxu::err::damaged},
        {oxu::Status::dir_damaged, oxu::err::dir_damaged},
        {oxu::Status::unexpected_eof, oxu::err::unexpected_eof},
        {oxu::Status::write_failed, oxu::err::write_failed},
        {oxu::Status::enciphered, oxu::err::enciphered},
        {oxu::Status::multivolume, oxu::err::multivolume},
        {oxu::Status::no_memory, oxu::err::no_memory},
    };
    for (const auto &[status, code] : pairs) {
        EXPECT_EQ(static_cast<int>(status), code);
        EXPECT_STRNE(oxu::status_text(status), "unknown status");
    }
    EXPECT_STREQ(oxu::status_text(oxu::Status::ok), "success");
}

}  // namespace
