// SPDX-License-Identifier: MIT
// Archives in files of 4 GiB or more: block positions are 32-bit sums, so
// a chain of blocks near the 4 GiB mark can wrap round to the file's start.
// The program must end such a unit rather than cycle through it forever.
// The file is sparse: only a few kilobytes of it take disk space.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "oxuw/bitwriter.h"
#include "oxuw/structures.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

std::vector<uint8_t> empty_stored_block(uint32_t nextpos)
{
    oxuw::BitWriter bw;
    oxuw::BlockHeader h;
    h.method = 0;
    h.blocklen = 0;
    h.nextpos = nextpos;
    oxuw::write_block_header(bw, h);
    bw.align_to_byte();
    return bw.take();
}

void put(int fd, uint64_t offset, const std::vector<uint8_t> &bytes)
{
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
}

}  // namespace

TEST(LargeFile, BlockChainThatWrapsRoundEndsTheUnit)
{
    TempDir dir;
    const std::string path = dir / "big.oxu";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr uint64_t high_block = 0xFFFFFF00u;  // first block header of the unit
    constexpr uint64_t low_block = 0x100;         // where the wrapped sum lands
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(0x100001000ull)), 0);

    // Two empty blocks pointing at each other across the 4 GiB mark.
    put(fd, high_block, empty_stored_block(0x200));  // 0xFFFFFF00 + 0x200 wraps to 0x100
    put(fd, low_block, empty_stored_block(static_cast<uint32_t>(high_block - low_block)));

    oxuw::EntryFields entry;
    entry.unitpos = static_cast<uint32_t>(high_block - oxuw::unit_lead_size);
    entry.size = 10;
    entry.crc = 0x12345678;
    auto record = oxuw::make_entry_record(entry, "member", "", {});
    auto dir_block = oxuw::make_dir_block(record, 0, true);
    const uint32_t dir_offset = 0x400;
    put(fd, dir_offset, dir_block);

    oxuw::ArchiveHeaderFields header;
    header.dir_offset = dir_offset;
    header.entry_count = 1;
    put(fd, 0, oxuw::make_archive_header(header));
    close(fd);

    RunResult r = run_shell("timeout 60 '" + unoxu_path() + "' big.oxu", dir.path());
    EXPECT_EQ(r.out, "Extracting \"member\"\n");
    EXPECT_EQ(r.err, "File fails CRC error check\n1 error found.\n");
    EXPECT_EQ(r.status, 3);
}
