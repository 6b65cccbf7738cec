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
        {oxu::Status::too_new, err::too_new},
        {oxu::Status::not_archive, err::not_archive},
        {oxu::Status::damaged, err::damaged},
        {oxu::Status::dir_damaged, err::dir_damaged},
        {oxu::Status::unexpected_eof, err::unexpected_eof},
        {oxu::Status::write_failed, err::write_failed},
        {oxu::Status::enciphered, err::enciphered},
        {oxu::Status::multivolume, err::multivolume},
        {oxu::Status::no_memory, err::no_memory},
    };
    for (const auto &[status, code] : pairs) {
        EXPECT_EQ(static_cast<int>(status), code);
        EXPECT_STRNE(oxu::status_text(status), "unknown status");
    }
    EXPECT_STREQ(oxu::status_text(oxu::Status::ok), "success");
}

}  // namespace
