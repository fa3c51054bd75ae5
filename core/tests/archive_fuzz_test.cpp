// Replays the archives kept from fuzzing (seeds and every input that once
// failed) through the same steps as the fuzz target: read as an archive in
// every mode, then read every block, without a crash or a sanitizer report.
// The seeds must then read back exactly, and every other input be refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "archive/io.hpp"
#include "archive/read.hpp"
#include "archive_reader_input.hpp"
#include "codec/read_context.hpp"

namespace {

TEST(ArchiveFuzzRegressions, ReplayWithoutCrash) {
  // Every kept input runs through the fuzz target's steps. The seeds are
  // valid archives: read strictly, every block holds the bytes the seed
  // writer gave it (byte i of block k is k * 13 + i * 7 / 5). Any other
  // kept input is refused by the strict reader.
  std::filesystem::path dir = std::filesystem::path(QEL_TEST_DATA_DIR) / "archive_fuzz";
  std::vector<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    seen.push_back(name);
    qel::fuzz::exercise_archive(bytes);

    auto shared = std::make_shared<std::vector<std::uint8_t>>(bytes);
    qel::storage::params::ArrayParams params;
    qel::archive::io::BufReader reader(std::make_unique<qel::archive::io::MemoryFile>(shared));
    auto s = qel::archive::read::read_from(std::move(reader), bytes.size(), params, true);
    if (!name.starts_with("seed_")) {
      EXPECT_FALSE(s.has_value());
      continue;
    }
    ASSERT_TRUE(s.has_value()) << s.error().message();
    const auto& table = s->block_table();
    const std::size_t block_bytes = std::size_t{table.block_size()} * table.dtype().itemsize();
    std::vector<std::uint8_t> out(block_bytes);
    qel::codec::ReadContext ctx;
    for (std::uint64_t k = 0; k < table.nitems() / table.block_size(); ++k) {
      ASSERT_TRUE(table.read_block(k, out, ctx)) << "block " << k;
      for (std::size_t i = 0; i < block_bytes; ++i)
        ASSERT_EQ(out[i], static_cast<std::uint8_t>(k * 13 + i * 7 / 5)) << "block " << k << " byte " << i;
    }
  }
  for (const std::string name : {"seed_0.qel", "seed_4.qel", "seed_7.qel", "huge_header_length.qel"}) {
    bool found = false;
    for (const auto& s : seen) found = found || s == name;
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
