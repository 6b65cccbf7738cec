// SPDX-License-Identifier: MIT
// Decoder micro-benchmarks: LZ blocks, BWT blocks, stored blocks and the x86
// call untranslation, each on one block of about 900 KB of text-like data
// (or of the file named by UNOXU_MICRO_INPUT).  The coded blocks are made
// once with the writer library and decoded from an in-memory stream, so the
// figures are the decoders' own, without the file system.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/reader_core.h"
#include "common/crc.h"
#include "decode/bitreader.h"
#include "decode/bwt.h"
#include "decode/lz.h"
#include "decode/output.h"
#include "oxuw/bitwriter.h"
#include "oxuw/bwt_encoder.h"
#include "oxuw/lz_encoder.h"
#include "oxuw/x86_filter.h"

namespace {

constexpr size_t block_len = 900 * 1024;

// Text-like bytes: words from a small vocabulary in lines, with the
// repetitions that real documents have, from a fixed seed.
std::vector<uint8_t> make_text(size_t len)
{
    if (const char *path = std::getenv("UNOXU_MICRO_INPUT")) {
        std::vector<uint8_t> data(len);
        if (FILE *f = std::fopen(path, "rb")) {
            data.resize(std::fread(data.data(), 1, len, f));
            std::fclose(f);
            if (!data.empty())
                return data;
        }
    }
    std::mt19937 rng(12345);
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        std::string w;
        const int n = 2 + static_cast<int>(rng() % 9);
        for (int k = 0; k < n; ++k)
            w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    std::vector<uint8_t> data;
    std::vector<std::string> lines;
    while (data.size() < len) {
        std::string line;
        if (!lines.empty() && rng() % 4 == 0) {
            line = lines[rng() % lines.size()];
        } else {
            const int n = 3 + static_cast<int>(rng() % 10);
            for (int k = 0; k < n; ++k) {
                // Zipf-like: small indexes far more often.
                const size_t idx = static_cast<size_t>(rng() % 2000) * (rng() % 2000) / 2000;
                line += words[idx] + (k + 1 < n ? " " : ".\n");
            }
            lines.push_back(line);
        }
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(len);
    return data;
}

// x86-like bytes: text bytes with call opcodes and operands sprinkled in.
std::vector<uint8_t> make_code(size_t len)
{
    std::vector<uint8_t> data = make_text(len);
    std::mt19937 rng(777);
    for (size_t i = 0; i + 5 < len; i += 8 + rng() % 24) {
        data[i] = 0xE8;
        const uint32_t target = static_cast<uint32_t>(rng() % len);
        std::memcpy(&data[i + 1], &target, 4);
    }
    return data;
}

// A reader core over an in-memory archive, its stream at the first byte.
struct MemoryStream {
    explicit MemoryStream(const std::vector<uint8_t> &bytes)
        : bytes_(bytes),
          core(oxu::Input::from_memory(bytes_.data(), bytes_.size()), oxu::ReaderOptions{})
    {
    }
    void rewind()
    {
        core.archfile.seek(0);
        core.bits.init_getbits();
    }
    std::vector<uint8_t> bytes_;
    oxu::ReaderCore core;
    oxu::BitReader &br = core.bits;
};

void BM_LzBlock(benchmark::State &state)
{
    const std::vector<uint8_t> data = make_text(block_len);
    oxuw::BitWriter out;
    oxuw::LzBlockInput in;
    in.data = data.data();
    in.len = static_cast<uint32_t>(data.size());
    oxuw::encode_lz_payload(out, in, oxuw::LzOptions());
    MemoryStream stream(out.bytes());
    std::vector<uint8_t> buffer(data.size() + 1);
    for (auto _ : state) {
        stream.rewind();
        const int got = oxu::expand_lz(stream.br, stream.core.regions, buffer.data(), 0, in.len, 1);
        benchmark::DoNotOptimize(got);
        if (got != static_cast<int>(in.len) || std::memcmp(buffer.data(), data.data(), in.len) != 0)
            state.SkipWithError("LZ block decoded wrongly");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * in.len);
}

void BM_BwtBlock(benchmark::State &state)
{
    const std::vector<uint8_t> data = make_text(block_len);
    oxuw::BitWriter out;
    out.put(0, 45);  // the block header, which the encoder places its data after
    oxuw::encode_bwt_block(out, data.data(), data.size());
    MemoryStream stream(out.bytes());
    std::vector<uint8_t> buffer(data.size() + 1);
    for (auto _ : state) {
        stream.rewind();
        stream.br.read_bits(25);  // the 45-bit block header
        stream.br.read_bits(20);
        const int result = oxu::expand_bwt(stream.br, buffer.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(result);
        if (result != 0 || std::memcmp(buffer.data(), data.data(), data.size()) != 0)
            state.SkipWithError("BWT block decoded wrongly");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// A stored block: the bytes copied out of the stream, then checksummed, as
// a plain member's bytes are.
void BM_StoredBlock(benchmark::State &state)
{
    std::vector<uint8_t> bytes(6, 0);
    const std::vector<uint8_t> data = make_text(block_len);
    bytes.insert(bytes.end(), data.begin(), data.end());
    MemoryStream stream(bytes);
    std::vector<uint8_t> buffer(data.size());
    for (auto _ : state) {
        stream.rewind();
        stream.br.read_bits(25);
        stream.br.read_bits(20);
        const int got = stream.br.unstore(buffer.data(), static_cast<int>(buffer.size()));
        const uint32_t crc = oxu::block_crc(buffer.data(), buffer.size(), 0xFFFFFFFFu);
        benchmark::DoNotOptimize(crc);
        if (got != static_cast<int>(data.size()))
            state.SkipWithError("stored block read short");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The output stage of a member with 32-bit call translation, in pieces of
// one block, written to the null device.
void BM_X86Untranslate(benchmark::State &state)
{
    std::vector<uint8_t> member = make_code(block_len);
    oxuw::translate_x86(member.data(), member.size(), 4);
    FILE *sink = std::fopen("/dev/null", "wb");
    oxu::FunctionSink null_sink([sink](const uint8_t *data, size_t n) {
        return std::fwrite(data, 1, n, sink) == n;
    });
    oxu::OutputStage stage;
    stage.out = &null_sink;
    const int len = static_cast<int>(member.size());
    for (auto _ : state) {
        stage.crc = 0xFFFFFFFFu;
        stage.e8extra = 0;
        stage.e8t = 4;
        const int half = len / 2;
        int result = stage.e8ut_crc_write(member.data(), half, 0, static_cast<uint32_t>(len), 0);
        result |= stage.e8ut_crc_write(member.data() + half, len - half,
                                       static_cast<uint32_t>(half), static_cast<uint32_t>(len), 1);
        benchmark::DoNotOptimize(stage.crc);
        if (result != 0)
            state.SkipWithError("write failed");
    }
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * member.size()));
}

}  // namespace

BENCHMARK(BM_LzBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BwtBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X86Untranslate)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
