// SPDX-License-Identifier: MIT
// The library's public interface: its status codes are the format's
// failure codes unchanged, and every status has a description.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "oxu/extract.h"
#include "oxu/reader.h"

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
