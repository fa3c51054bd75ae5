// Block codec throughput: shuffles of one 32 KiB block, and encode/decode of
// a shuffled block against plain zstd over the same bytes.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/filter/bit_shuffle.hpp"
#include "codec/filter/byte_shuffle.hpp"
#include "dtype.hpp"

namespace {

using namespace qel;
using Bytes = std::vector<std::uint8_t>;

// Every benchmark measures one block of this size, and set_bytes reports throughput against it.
constexpr std::size_t BLOCK_BYTES = 32768;

// A smooth f64 signal with a little noise: typical of what gets compressed.
Bytes sample_block(std::size_t itemsize) {
  // The block is always filled with 8-byte doubles, 4096 of them.
  Bytes b(BLOCK_BYTES);
  // A fixed seed and a 64-bit linear congruential step give every benchmark the same bytes in
  // every run.
  std::uint64_t state = 12345;
  for (std::size_t i = 0; i < BLOCK_BYTES / 8; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The noise is the top 10 bits of the state, 0 to 1023, scaled by 1e-3, so it adds at most
    // about 1.02 to a sine of amplitude 100.
    double v = 100.0 * std::sin(static_cast<double>(i) * 0.01) +
               static_cast<double>(state >> 54) * 1e-3;
    std::memcpy(b.data() + 8 * i, &v, 8);
  }
  (void)itemsize;
  return b;
}

void set_bytes(benchmark::State& state) {
  // Bytes per iteration are the input block size, so every throughput is measured against the same
  // 32 KiB whatever the filter writes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK_BYTES);
}

void BM_ByteShuffle(benchmark::State& state) {
  // The argument is the item size in bytes; the item count passed on is the block divided by it.
  const std::size_t c = static_cast<std::size_t>(state.range(0));
  Bytes src = sample_block(c), dst(BLOCK_BYTES);
  for (auto _ : state) {
    codec::filter::byte_shuffle::shuffle(src, dst, c, BLOCK_BYTES / c);
    benchmark::DoNotOptimize(dst.data());
  }
  set_bytes(state);
}
// For 12, 32768 / 12 gives 2730 items, which cover 32760 of the 32768 bytes.
BENCHMARK(BM_ByteShuffle)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(12);

void BM_ByteUnshuffle(benchmark::State& state) {
  const std::size_t c = static_cast<std::size_t>(state.range(0));
  Bytes src = sample_block(c), dst(BLOCK_BYTES);
  for (auto _ : state) {
    codec::filter::byte_shuffle::unshuffle(src, dst, c, BLOCK_BYTES / c);
    benchmark::DoNotOptimize(dst.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_ByteUnshuffle)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(12);

// A plain copy of the same block, as a reference for the shuffle figures.
void BM_Memcpy(benchmark::State& state) {
  Bytes src = sample_block(8), dst(BLOCK_BYTES);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), BLOCK_BYTES);
    benchmark::DoNotOptimize(dst.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_Memcpy);

void BM_BitShuffle(benchmark::State& state) {
  const std::size_t c = static_cast<std::size_t>(state.range(0));
  // The bit shuffle takes a caller's scratch buffer of a whole block, allocated once outside the
  // timed loop.
  Bytes src = sample_block(c), dst(BLOCK_BYTES), scratch(BLOCK_BYTES);
  for (auto _ : state) {
    codec::filter::bit_shuffle::encode_with(src, dst, c, scratch);
    benchmark::DoNotOptimize(dst.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_BitShuffle)->Arg(1)->Arg(4)->Arg(8);

void BM_BitUnshuffle(benchmark::State& state) {
  const std::size_t c = static_cast<std::size_t>(state.range(0));
  Bytes src = sample_block(c), dst(BLOCK_BYTES), scratch(BLOCK_BYTES);
  for (auto _ : state) {
    codec::filter::bit_shuffle::decode_with(src, dst, c, scratch);
    benchmark::DoNotOptimize(dst.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_BitUnshuffle)->Arg(1)->Arg(4)->Arg(8);

// Filters: 0 none, 1 byte shuffle, 2 bit shuffle.
codec::EncoderParams params_for(std::int64_t which) {
  // Any other value than 1 or 2 leaves the filter list empty.
  codec::EncoderParams p;
  std::vector<codec::filter::Filter> f;
  if (which == 1) f = {codec::filter::Filter::ByteShuffle};
  if (which == 2) f = {codec::filter::Filter::BitShuffle};
  (void)p.set_filters(f);
  return p;
}

void BM_Encode(benchmark::State& state) {
  const dtype::Dtype f64 = dtype::Dtype::scalar(dtype::DtypeScalarKind::F64);
  auto enc = codec::Encoder::create(params_for(state.range(0)), f64).value();
  // The destination is sized by encode_bound so that any encoded block fits.
  Bytes src = sample_block(8), dst(codec::Encoder::encode_bound(BLOCK_BYTES));
  std::size_t stored = 0;
  for (auto _ : state) {
    // Only the last iteration's stored length is kept, for the ratio.
    stored = enc.encode(src, dst).value();
    benchmark::DoNotOptimize(dst.data());
  }
  // The ratio is input over stored size: a block stored in 8192 bytes reports 4.
  state.counters["ratio"] = static_cast<double>(BLOCK_BYTES) / static_cast<double>(stored);
  set_bytes(state);
}
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Arg(2);

void BM_Decode(benchmark::State& state) {
  const dtype::Dtype f64 = dtype::Dtype::scalar(dtype::DtypeScalarKind::F64);
  codec::EncoderParams p = params_for(state.range(0));
  auto enc = codec::Encoder::create(p, f64).value();
  Bytes src = sample_block(8), stored(codec::Encoder::encode_bound(BLOCK_BYTES));
  // Encoding happens once, outside the loop, and the buffer is cut to the stored length so the
  // decoder sees exactly one block.
  stored.resize(enc.encode(src, stored).value());
  codec::ReadContext ctx;
  Bytes out(BLOCK_BYTES);
  for (auto _ : state) {
    // A Decoder is built on each iteration, so its construction is part of the measured time; a
    // failed decode ends the benchmark with an error.
    if (!codec::Decoder(ctx, f64, p.filters).decode(stored, out)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Arg(2);

// zstd alone over the already shuffled bytes: what the codec adds is the
// difference to BM_Encode/1 and BM_Decode/1.
void BM_RawZstdShuffled(benchmark::State& state) {
  // Argument 0 times compression and 1 times decompression.
  const bool decode = state.range(0) != 0;
  Bytes src = sample_block(8), shuffled(BLOCK_BYTES);
  // The same byte shuffle with item size 8 that BM_Encode/1 applies, done once outside the loop.
  codec::filter::byte_shuffle::shuffle(src, shuffled, 8, BLOCK_BYTES / 8);
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  // Level 3 is set explicitly on the context that ZSTD_compress2 uses.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  Bytes stored(ZSTD_compressBound(BLOCK_BYTES)), out(BLOCK_BYTES);
  // This frame is the input for the decode case.
  stored.resize(ZSTD_compress2(cctx, stored.data(), stored.size(), shuffled.data(), BLOCK_BYTES));
  // A separate output buffer keeps the compress loop from overwriting the frame the decode case
  // reads.
  Bytes dst(ZSTD_compressBound(BLOCK_BYTES));
  for (auto _ : state) {
    if (decode) {
      benchmark::DoNotOptimize(
          ZSTD_decompressDCtx(dctx, out.data(), out.size(), stored.data(), stored.size()));
    } else {
      benchmark::DoNotOptimize(
          ZSTD_compress2(cctx, dst.data(), dst.size(), shuffled.data(), BLOCK_BYTES));
    }
  }
  ZSTD_freeCCtx(cctx);
  ZSTD_freeDCtx(dctx);
  set_bytes(state);
}
BENCHMARK(BM_RawZstdShuffled)->ArgName("decode")->Arg(0)->Arg(1);

}  // namespace
