/*
 * Tests the block codec: `EncoderParams` validation, the `Encoder` that writes each block as one
 * zstd frame over its filtered bytes, and the `Decoder` that reverses it through a shared
 * `ReadContext`. The helpers `ramp_f64`, `params`, `encode` and `decode` build blocks and run them
 * through a round trip. The tests check round trips over many filter chains, levels and item
 * sizes. They check that a rejected length or a bad frame gives a `CodecError` and leaves a zeroed
 * destination. They also check that a warm context keeps its buffers, and that damaged frames
 * decode exactly as plain zstd plus the unshuffles would.
 */
#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/filter/bit_shuffle.hpp"
#include "codec/filter/byte_shuffle.hpp"
#include "dtype.hpp"

namespace qel::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using dtype::Dtype;
using dtype::DtypeScalarKind;
using filter::Filter;

// Smooth data so that the shuffles actually help.
Bytes ramp_f64(std::size_t n) {
  // Each item is one 8-byte double, so 1000 items give an 8000-byte block and 512 items give the
  // 4096 bytes named in the error cases below.
  Bytes b(n * 8);
  for (std::size_t i = 0; i < n; ++i) {
    // Neighbouring values differ by only 0.25, so they share most of their high-order bytes; the
    // shuffles can gather those bytes into long runs.
    double v = 1000.0 + 0.25 * static_cast<double>(i);
    // `memcpy` stores the host representation of the double without breaking aliasing rules.
    std::memcpy(b.data() + 8 * i, &v, 8);
  }
  return b;
}

// A rejected setter only records a non-fatal failure, so the test goes on with the values that
// were last accepted (the defaults, level 3 and `[ByteShuffle]`).
EncoderParams params(std::initializer_list<Filter> filters, std::uint32_t level = 3) {
  EncoderParams p;
  EXPECT_TRUE(p.set_filters(std::vector<Filter>(filters)));
  EXPECT_TRUE(p.set_level(level));
  return p;
}

// Sizes the output to the worst case from `encode_bound`, then trims it to the reported length; on
// failure the result is empty because of `value_or(0)`.
Bytes encode(Encoder& enc, const Bytes& src) {
  Bytes out(Encoder::encode_bound(src.size()));
  auto n = enc.encode(src, out);
  EXPECT_TRUE(n) << n.error().message();
  out.resize(n.value_or(0));
  return out;
}

// Builds a fresh `Decoder` on each call but reuses the caller's context; only the filter list is
// passed, since decoding needs no level.
Status decode(ReadContext& ctx, const Dtype& dt, const EncoderParams& p, const Bytes& stored,
              Bytes& out) {
  return Decoder(ctx, dt, p.filters).decode(stored, out);
}

TEST(EncoderParams, DefaultsAndSetters) {
  EncoderParams p;
  // Default level 3 and a single byte shuffle, as `debug()` also prints.
  EXPECT_EQ(p.level, 3);
  EXPECT_EQ(p.filters, filter::FilterList{Filter::ByteShuffle});
  EXPECT_EQ(p.debug(), "EncoderParams { level: 3, filters: [ByteShuffle] }");

  EXPECT_TRUE(p.set_level(0));
  EXPECT_EQ(p.level, 0);
  EXPECT_TRUE(p.set_level(19));
  EXPECT_EQ(p.level, 19);
  // 20 is the first level above the allowed 0 to 19; the failed call leaves the level at 19.
  auto bad = p.set_level(20);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(bad.error().message(), "Codec level must be between 0 and 19");
  EXPECT_EQ(p.level, 19);

  // Five filters exceed the limit of four, and the rejected list leaves the old filters in place.
  std::vector<Filter> five(5, Filter::BitShuffle);
  auto too_many = p.set_filters(five);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(too_many.error().message(), "At most 4 filters are supported");
  EXPECT_EQ(p.filters, filter::FilterList{Filter::ByteShuffle});
  EXPECT_TRUE(p.set_filters(std::span(five).first(4)));
  EXPECT_EQ(p.filters.size(), 4u);
  // An empty list is accepted, so a block can be stored with no filter at all.
  EXPECT_TRUE(p.set_filters({}));
  EXPECT_TRUE(p.filters.empty());
}

TEST(EncoderParams, FilterNames) {
  EXPECT_EQ(filter::from_params_name("byte-shuffle"), Filter::ByteShuffle);
  EXPECT_EQ(filter::from_params_name("bit-shuffle"), Filter::BitShuffle);
  // Only the hyphenated names are recognised; anything else maps to `nullopt`.
  EXPECT_EQ(filter::from_params_name("shuffle"), std::nullopt);
  EXPECT_EQ(filter::params_name(Filter::BitShuffle), "bit-shuffle");
}

// Every filter chain and both level extremes round-trip, and the stored
// bytes are one plain zstd frame over the filtered block.
TEST(Codec, RoundTripsAndStoredFormat) {
  const Dtype f64 = Dtype::scalar(DtypeScalarKind::F64);
  const Bytes block = ramp_f64(1000);
  ReadContext ctx;
  // The chains include repeats of the same filter and the maximum length of four.
  const std::vector<std::vector<Filter>> chains = {
      {},
      {Filter::ByteShuffle},
      {Filter::BitShuffle},
      {Filter::ByteShuffle, Filter::BitShuffle},
      {Filter::BitShuffle, Filter::ByteShuffle, Filter::BitShuffle},
      {Filter::ByteShuffle, Filter::ByteShuffle, Filter::BitShuffle, Filter::BitShuffle},
  };
  // Levels 0 and 19 are the two ends of the range that `set_level` accepts.
  for (std::uint32_t level : {0u, 19u}) {
    for (const auto& chain : chains) {
      EncoderParams p;
      ASSERT_TRUE(p.set_filters(chain));
      ASSERT_TRUE(p.set_level(level));
      auto enc = Encoder::create(p, f64);
      ASSERT_TRUE(enc);
      Bytes stored = encode(*enc, block);
      // The same block again through the warm encoder gives the same bytes.
      EXPECT_EQ(encode(*enc, block), stored);

      // The 0xEE fill makes the equality below prove that the decoder wrote every byte.
      Bytes out(block.size(), 0xEE);
      ASSERT_TRUE(decode(ctx, f64, p, stored, out));
      EXPECT_EQ(out, block) << "level " << level << " chain of " << chain.size();

      Bytes raw(block.size());
      // Plain zstd must rebuild exactly the block length from the stored bytes. This shows they
      // are a single frame with no wrapper around it.
      ASSERT_EQ(ZSTD_decompress(raw.data(), raw.size(), stored.data(), stored.size()), raw.size());
      // The filtered image is computed by hand only for the single byte shuffle (item size 8, 1000
      // items) and for the empty chain, where it equals the block itself.
      if (chain == std::vector<Filter>{Filter::ByteShuffle}) {
        Bytes shuffled(block.size());
        filter::byte_shuffle::shuffle(block, shuffled, 8, 1000);
        EXPECT_EQ(raw, shuffled);
      } else if (chain.empty()) {
        EXPECT_EQ(raw, block);
      }
    }
  }
}

TEST(Codec, ShuffleHelpsSmoothData) {
  const Dtype f64 = Dtype::scalar(DtypeScalarKind::F64);
  const Bytes block = ramp_f64(4096);
  auto plain = Encoder::create(params({}), f64);
  auto shuffled = Encoder::create(params({Filter::ByteShuffle}), f64);
  // On 4096 smooth doubles the byte-shuffled frame must come out strictly smaller than the
  // unfiltered one.
  EXPECT_LT(encode(*shuffled, block).size(), encode(*plain, block).size());
}

TEST(Codec, LengthsMustBeWholeItems) {
  const Dtype i32 = Dtype::scalar(DtypeScalarKind::I32);
  auto enc = Encoder::create(EncoderParams{}, i32);
  Bytes dst(Encoder::encode_bound(10));
  // 10 bytes is not a whole number of 4-byte `I32` items, so `encode` refuses before compressing.
  auto bad = enc->encode(Bytes(10), dst);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(bad.error().message(), "Data length is not a multiple of item size");

  // An empty block is a valid frame of empty content.
  Bytes stored = encode(*enc, Bytes{});
  // Even empty content needs a frame header, so the stored frame is never zero bytes.
  EXPECT_GT(stored.size(), 0u);
  ReadContext ctx;
  Bytes out;
  EXPECT_TRUE(decode(ctx, i32, EncoderParams{}, stored, out));
}

TEST(Codec, ZeroItemSizeOnlyTakesEmptyBlocks) {
  // A struct with no fields has item size 0.
  auto empty_struct = Dtype::new_struct({}, {}, 0, 1);
  ASSERT_TRUE(empty_struct);
  EncoderParams p = params({Filter::ByteShuffle, Filter::BitShuffle});
  auto enc = Encoder::create(p, *empty_struct);
  Bytes dst(Encoder::encode_bound(4));
  // With item size 0, no non-empty block can be whole items, so 4 bytes are refused.
  EXPECT_FALSE(enc->encode(Bytes(4), dst));
  Bytes stored = encode(*enc, Bytes{});
  ReadContext ctx;
  Bytes out;
  EXPECT_TRUE(decode(ctx, *empty_struct, p, stored, out));
  // An empty frame cannot fill a 4-byte destination. The failure also zeroes it, which the 0x55
  // fill shows.
  Bytes four(4, 0x55);
  EXPECT_FALSE(decode(ctx, *empty_struct, p, stored, four));
  EXPECT_EQ(four, Bytes(4, 0));
}

class CodecErrors : public ::testing::TestWithParam<std::vector<Filter>> {};

// Runs once per filter chain from the instantiation below.
TEST_P(CodecErrors, BadFramesAreCodecErrorsAndLeaveNoStaleBytes) {
  const Dtype f64 = Dtype::scalar(DtypeScalarKind::F64);
  EncoderParams p;
  ASSERT_TRUE(p.set_filters(GetParam()));
  auto enc = Encoder::create(p, f64);
  const Bytes block = ramp_f64(512);
  const Bytes stored = encode(*enc, block);
  ReadContext ctx;
  const std::string prefix = "Failed to decompress data with Zstd: ";

  struct Case {
    const char* what;
    Bytes stored;
    std::size_t out_len;
    std::string expected;  // message after the prefix
  };
  // `cut` keeps the first half of a valid frame. `half_block` is 256 doubles (2048 bytes), encoded
  // as a complete frame of the wrong length.
  Bytes cut(stored.begin(), stored.begin() + stored.size() / 2);
  Bytes half_block(block.begin(), block.begin() + block.size() / 2);
  // Each case names an input, a destination length and the text expected after the common prefix;
  // three of the texts come from zstd's own error strings.
  const std::vector<Case> cases = {
      {"not a frame", Bytes(64, 0x42), block.size(), ZSTD_getErrorString(ZSTD_error_prefix_unknown)},
      // zstd reads no frame at all and reports 0 bytes.
      {"empty input", Bytes{}, block.size(), "decoded size 0 differs from the block size 4096"},
      {"cut short", cut, block.size(), ZSTD_getErrorString(ZSTD_error_srcSize_wrong)},
      {"longer than the block", stored, block.size() - 8,
       ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall)},
      {"shorter than the block", encode(*enc, half_block), block.size(),
       "decoded size 2048 differs from the block size 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0xEE fill lets the check below show that every byte was zeroed, not just those before
    // the failure.
    Bytes out(c.out_len, 0xEE);
    Status st = Decoder(ctx, f64, p.filters).decode(c.stored, out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), ErrorKind::CodecError);
    EXPECT_EQ(st.error().message(), prefix + c.expected);
    EXPECT_EQ(out, Bytes(c.out_len, 0));
  }
  // The context stays usable after errors.
  Bytes out(block.size());
  // After five failures the same context must still decode a good frame correctly.
  ASSERT_TRUE(Decoder(ctx, f64, p.filters).decode(stored, out));
  EXPECT_EQ(out, block);
}

// Three chains: none, byte shuffle alone, and byte shuffle followed by bit shuffle.
INSTANTIATE_TEST_SUITE_P(Chains, CodecErrors,
                         ::testing::Values(std::vector<Filter>{},
                                           std::vector<Filter>{Filter::ByteShuffle},
                                           std::vector<Filter>{Filter::ByteShuffle,
                                                               Filter::BitShuffle}));

// Every item size 1 to 16, with block lengths that are not multiples of 8
// items, through both filters.
TEST(Codec, RoundTripsEveryItemSize) {
  // The fixed seed makes the data, and so any failure, reproducible.
  std::mt19937 rng(7);
  ReadContext ctx;
  EncoderParams p = params({Filter::ByteShuffle, Filter::BitShuffle});
  for (std::uint16_t c = 1; c <= 16; ++c) {
    // The block for item size `c` and `items` items below is `items * c` bytes.
    auto dt = Dtype::scalar_with_layout(DtypeScalarKind::U8, c, 1);
    auto enc = Encoder::create(p, dt);
    // None of these counts is a multiple of 8, so the bit shuffle always has leftover items.
    for (std::size_t items : {1u, 7u, 13u, 100u, 1001u}) {
      Bytes block(items * c);
      // Values 0 to 3 keep the data compressible while leaving every bit position in use.
      for (auto& x : block) x = static_cast<std::uint8_t>(rng() % 4);
      Bytes out(block.size());
      ASSERT_TRUE(decode(ctx, dt, p, encode(*enc, block), out));
      EXPECT_EQ(out, block) << "itemsize " << c << " items " << items;
    }
  }
}

}  // namespace
}  // namespace qel::codec

namespace qel::codec {
namespace {

// After the first decode, the scratch buffers and the single pooled buffer are recorded. Three
// more decodes must reuse them without reallocating or growing.
TEST(Codec, WarmContextReusesItsBuffers) {
  const dtype::Dtype f64 = dtype::Dtype::scalar(dtype::DtypeScalarKind::F64);
  EncoderParams p = params({Filter::ByteShuffle, Filter::BitShuffle});
  auto enc = Encoder::create(p, f64);
  const Bytes block = ramp_f64(4096);
  const Bytes stored = encode(*enc, block);
  ReadContext ctx;
  Bytes out(block.size());
  ASSERT_TRUE(decode(ctx, f64, p, stored, out));
  const std::uint8_t* a = ctx.scratch_a().data();
  const std::uint8_t* b = ctx.scratch_b().data();
  // The first decode leaves exactly one buffer in the pool's default list.
  ASSERT_EQ(ctx.pool().default_list().size(), 1u);
  const std::size_t pooled = ctx.pool().default_list()[0].capacity();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(decode(ctx, f64, p, stored, out));
    EXPECT_EQ(out, block);
  }
  EXPECT_EQ(ctx.scratch_a().data(), a);
  EXPECT_EQ(ctx.scratch_b().data(), b);
  ASSERT_EQ(ctx.pool().default_list().size(), 1u);
  EXPECT_EQ(ctx.pool().default_list()[0].capacity(), pooled);
}

}  // namespace
}  // namespace qel::codec

namespace qel::codec {
namespace {

// What a frame holds, decoded without the Decoder: zstd alone into exactly
// `len` bytes, then the bit shuffle and the byte shuffle undone in turn.
// Empty when zstd fails or yields another length.
Bytes reference_decode(const Bytes& stored, std::size_t len) {
  // Three separate `len`-byte buffers, so each stage reads one buffer and writes another.
  Bytes raw(len), unbit(len), out(len);
  const std::size_t rc = ZSTD_decompress(raw.data(), raw.size(), stored.data(), stored.size());
  // The empty result reports failure; this works because callers pass a non-zero `len`.
  if (ZSTD_isError(rc) || rc != len) return {};
  // The scratch is sized by `scratch_len` for `len` bytes of 8-byte items.
  Bytes scratch(filter::bit_shuffle::scratch_len(len, 8));
  filter::bit_shuffle::decode_with(raw, unbit, 8, scratch);
  // `len / 8` items; for the 1024-double block that is 1024.
  filter::byte_shuffle::unshuffle(unbit, out, 8, len / 8);
  return out;
}

// Damaged frames either decode to a full block or fail cleanly with a
// CodecError and a zeroed destination; nothing in between. A damaged frame
// that decodes gives exactly what zstd itself reads from it, unshuffled.
TEST(Codec, DamagedFramesFailCleanly) {
  const dtype::Dtype f64 = dtype::Dtype::scalar(dtype::DtypeScalarKind::F64);
  EncoderParams p = params({Filter::ByteShuffle, Filter::BitShuffle});
  auto enc = Encoder::create(p, f64);
  const Bytes block = ramp_f64(1024);
  const Bytes stored = encode(*enc, block);
  ReadContext ctx;
  std::mt19937 rng(99);
  int decoded_changed = 0;
  // Each trial flips 1 to 4 bits, the count cycling with `trial % 4`.
  for (int trial = 0; trial < 300; ++trial) {
    Bytes damaged = stored;
    for (int k = 0; k < 1 + trial % 4; ++k) damaged[rng() % damaged.size()] ^= 1u << (rng() % 8);
    // Every seventh trial also truncates the frame. `rng() % size` is always shorter and may be
    // empty.
    if (trial % 7 == 0) damaged.resize(rng() % damaged.size());
    Bytes out(block.size(), 0xEE);
    Status st = decode(ctx, f64, p, damaged, out);
    if (!st) {
      EXPECT_EQ(st.error().kind(), ErrorKind::CodecError);
      EXPECT_TRUE(st.error().message().starts_with("Failed to decompress data with Zstd: "));
      EXPECT_EQ(out, Bytes(block.size(), 0));
      // A decoder failure must match a case where zstd alone also fails or yields another length.
      // So the decoder rejects no frame that zstd reads in full.
      EXPECT_TRUE(reference_decode(damaged, block.size()).empty()) << "trial " << trial;
    } else {
      // A frame that decodes must match the reference byte for byte, even when its values differ
      // from the original block.
      EXPECT_EQ(out, reference_decode(damaged, block.size())) << "trial " << trial;
      if (out != block) ++decoded_changed;
    }
  }
  // The seed gives damaged frames that decode to other values, so the branch
  // above is exercised.
  EXPECT_GT(decoded_changed, 0);
}

}  // namespace
}  // namespace qel::codec
