// Writes small valid archives of several element types, filters and shapes
// into a directory, as the starting corpus of the archive reader fuzzer.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/block.hpp"
#include "archive/common.hpp"
#include "codec/encoder.hpp"

using namespace qel;
using namespace qel::archive;
using codec::filter::Filter;
using dtype::Dtype;
using dtype::DtypeScalarKind;

namespace {

// One archive to write. block has one extent per dimension of shape; both are empty for a
// zero-dimensional array.
struct Seed {
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> block;
  Dtype dtype;
  std::vector<Filter> filters;
};

// Builds the archive in memory in a fixed order: writer, header, block writer, every block,
// finalize, flush.
std::vector<std::uint8_t> write_seed(const Seed& s) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  io::BufWriter out(std::make_unique<io::MemoryFile>(bytes));
  auto w = expect(io::lift(common::ArchiveWriter::create(out, schema::v1::ArchiveType::ArrayV1)), "writer");
  expect(w.write_message(schema::v1::ArrayHeader{s.shape, s.block}), "header");
  // nblocks is the product of ceil(shape/block) and items the product of block extents. For shape
  // {7,5} and block {3,2}: 3*3 = 9 blocks of 6 items. An empty shape leaves both at 1, and shape
  // {0,4} gives 0 blocks.
  std::uint64_t nblocks = 1;
  std::uint32_t items = 1;
  for (std::size_t d = 0; d < s.shape.size(); ++d) {
    nblocks *= (s.shape[d] + s.block[d] - 1) / s.block[d];
    items *= static_cast<std::uint32_t>(s.block[d]);
  }
  // The block writer is told the block count, items per block, dtype and filters before any block
  // is written.
  auto bw = expect(block::BlockArchiveWriter::start(w, nblocks, items, s.dtype, s.filters), "start");
  codec::EncoderParams params;
  // The encoder gets the same filter chain the block writer was given.
  expect(params.set_filters(s.filters), "filters");
  auto enc = expect(codec::Encoder::create(params, s.dtype), "encoder");
  // Every block is written at full block size, including the blocks at the edges.
  std::vector<std::uint8_t> raw(std::size_t{items} * s.dtype.itemsize());
  for (std::uint64_t k = 0; k < nblocks; ++k) {
    // A deterministic fill that differs by block and byte. For k=1, i=5: 13 + 35/5 = 20.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(k * 13 + i * 7 / 5);
    // Sized to the worst case, then shrunk to the length encode reports.
    std::vector<std::uint8_t> stored(codec::Encoder::encode_bound(raw.size()));
    stored.resize(expect(enc.encode(raw, stored), "encode"));
    expect(bw.write_block(k, stored), "block");
  }
  // finalize consumes the block writer and completes the archive after the last block.
  expect(std::move(bw).finalize(), "finalize");
  // Flushes buffered bytes into the shared vector before it is copied out.
  expect(io::lift(out.flush()), "flush");
  return *bytes;
}

}  // namespace

// Takes exactly one argument, the output directory; any other count prints usage and exits with 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // A two-field struct type: an F32 field x and a U16 field id.
  auto point = expect(Dtype::new_struct({{"x", 0, Dtype::scalar(DtypeScalarKind::F32)},
                                         {"id", 4, Dtype::scalar(DtypeScalarKind::U16)}},
                                        std::vector<std::uint16_t>{}, 8, 4),
                      "struct");
  // An I16 element carrying a subarray shape of {3}.
  Dtype sub = Dtype::scalar(DtypeScalarKind::I16);
  expect(sub.set_shape(std::vector<std::uint16_t>{3}), "shape");
  // Covers a zero-dimensional array, a zero-length dimension, uneven edge blocks, two-filter
  // chains, complex, bool, half-float, struct and subarray element types.
  const std::vector<Seed> seeds = {
      {{}, {}, Dtype::scalar(DtypeScalarKind::F64), {Filter::ByteShuffle}},
      {{0, 4}, {1, 4}, Dtype::scalar(DtypeScalarKind::U8), {}},
      {{10}, {4}, Dtype::scalar(DtypeScalarKind::I32), {Filter::ByteShuffle}},
      {{7, 5}, {3, 2}, Dtype::scalar(DtypeScalarKind::Bool), {Filter::BitShuffle}},
      {{4, 3, 2}, {2, 3, 1}, Dtype::scalar(DtypeScalarKind::ComplexF64), {Filter::BitShuffle, Filter::ByteShuffle}},
      {{9}, {9}, Dtype::scalar(DtypeScalarKind::F16), {}},
      {{6}, {4}, point, {Filter::ByteShuffle}},
      {{5, 2}, {2, 2}, sub, {Filter::ByteShuffle, Filter::BitShuffle}},
  };
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    auto bytes = write_seed(seeds[i]);
    // Files are named seed_<index>.qel inside the given directory, written in binary mode.
    std::ofstream f(std::string(argv[1]) + "/seed_" + std::to_string(i) + ".qel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
