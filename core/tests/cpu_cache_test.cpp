/*
 * Tests the reader that turns a sysfs-style cache directory into L1 data, L2 and L3 byte sizes,
 * along with the size and level text parsers it uses. Each fixture test builds index directories
 * under a private temporary root, calls read_cache_sizes on it and compares the result with the
 * expected sizes. Levels that no usable entry supplies keep the defaults of 32K, 256K and 1M, and
 * the results are raised so that L2 is at least L1 data and L3 is at least L2. The last test
 * checks the process-wide value returned by cache_sizes.
 */
#include "util/cpu_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "util/cpu_cache/linux.hpp"

namespace qel::util::cpu_cache {
namespace {

namespace fs = std::filesystem;

// A throw-away cache directory: entry name -> {file -> contents}.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep parallel processes and tests out of each other's directory;
    // remove_all first clears anything left by an earlier run that died before TearDown.
    root_ = fs::temp_directory_path() /
            ("qel_cpu_cache_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void entry(const std::string& name, const std::map<std::string, std::string>& files) {
    fs::create_directories(root_ / name);
    // Each ofstream is a temporary, so it is flushed and closed before the next file is written
    // and before the test reads it; an empty map leaves an empty directory, like uevent.
    for (const auto& [file, text] : files) std::ofstream(root_ / name / file) << text;
  }

  fs::path root_;
};

TEST_F(FakeSysfs, MissingDirectoryKeepsDefaults) {
  CacheSizes s = read_cache_sizes(root_ / "absent");
  // With no directory, every level keeps its default of 32K, 256K or 1M.
  EXPECT_EQ(s, (CacheSizes{32768, 262144, 1048576}));
}

TEST_F(FakeSysfs, TypicalTree) {
  entry("index0", {{"level", "1\n"}, {"type", "Data\n"}, {"size", "48K\n"}});
  entry("index1", {{"level", "1\n"}, {"type", "Instruction\n"}, {"size", "64K\n"}});
  entry("index2", {{"level", "2\n"}, {"type", "Unified\n"}, {"size", "2048K\n"}});
  entry("index3", {{"level", "3\n"}, {"type", "Unified\n"}, {"size", "8M\n"}});
  entry("uevent", {});
  // 48K is 48 × 1024 = 49152 and 8M is 8 × 1048576 = 8388608; the Instruction L1 and the uevent
  // directory, which has no level, contribute nothing.
  EXPECT_EQ(read_cache_sizes(root_), (CacheSizes{49152, 2097152, 8388608}));
}

TEST_F(FakeSysfs, InstructionCacheIsNotL1DataAndL2IsRaised) {
  entry("index0", {{"level", "1"}, {"type", "Instruction"}, {"size", "64K"}});
  entry("index1", {{"level", "2"}, {"type", "Unified"}, {"size", "16K"}});
  // Only the instruction cache sits at level 1, so L1 data keeps 32768; the 16K L2 is below that
  // and is raised to 32768.
  EXPECT_EQ(read_cache_sizes(root_), (CacheSizes{32768, 32768, 1048576}));
}

TEST_F(FakeSysfs, LargeL1RaisesL2AndL3) {
  entry("index0", {{"level", "1"}, {"type", "Unified"}, {"size", "4M"}});
  entry("index2", {{"level", "2"}, {"size", "1M"}});
  // A Unified L1 counts as data. The 1M L2, whose entry has no type file but is still read, and
  // the default 1M L3 are both raised to 4194304.
  EXPECT_EQ(read_cache_sizes(root_), (CacheSizes{4194304, 4194304, 4194304}));
}

TEST_F(FakeSysfs, EntryNamesAndLevelTexts) {
  // "index" itself counts; "ind" and "power" do not; "+1" is level 1, 256 is ignored.
  entry("index", {{"level", "+1"}, {"type", "Data"}, {"size", "16K"}});
  entry("ind", {{"level", "2"}, {"size", "1G"}});
  entry("power", {{"level", "3"}, {"size", "1G"}});
  entry("index9", {{"level", "256"}, {"size", "1G"}});
  entry("index8", {{"level", "1"}, {"size", "1G"}});  // no type file
  // index8 has level 1 but no type, so its 1G is dropped; L2 and L3 keep their defaults because
  // 16384 is below both.
  EXPECT_EQ(read_cache_sizes(root_), (CacheSizes{16384, 262144, 1048576}));
}

TEST_F(FakeSysfs, UnreadableOrMissingFilesSkipTheEntry) {
  entry("index0", {{"level", "2"}});                               // no size
  entry("index1", {{"size", "4M"}});                               // no level
  entry("index2", {{"level", "3"}, {"size", "\xff\xfe"}});          // not UTF-8
  entry("index3", {{"level", "3"}, {"size", "   \n"}});             // empty
  // Each entry lacks a usable level or size, so it is skipped whole and the defaults stand.
  EXPECT_EQ(read_cache_sizes(root_), (CacheSizes{32768, 262144, 1048576}));
}

TEST(CacheSizeText, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"32K", 32768},       {"1024K", 1048576}, {"8M", 8388608}, {"48", 48},
      {"1g", 1073741824},   {"+2k", 2048},      {" 16K\n", 16384},
      {"32 K", std::nullopt}, {"K", std::nullopt}, {"-1K", std::nullopt},
      {"32KB", std::nullopt}, {"", std::nullopt},  {"+", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},  // overflows u64
      {"17179869184G", std::nullopt},          // product overflows
  };
  // Suffixes K, M and G take either case and multiply by powers of 1024; a leading plus and
  // surrounding whitespace are accepted, but a space before the suffix, a second suffix letter, a
  // bare sign or a minus is not. 17179869184 is 2^34, and times 2^30 it gives 2^64, one past the
  // u64 range.
  for (const Case& c : cases) EXPECT_EQ(linux::parse_size(c.text), c.bytes) << c.text;
}

TEST(CacheSizeText, Levels) {
  EXPECT_EQ(linux::parse_level("1"), 1);
  // parse_level refuses trailing whitespace, yet the "1\n" levels in TypicalTree are read, so
  // read_cache_sizes strips the text before parsing it.
  EXPECT_EQ(linux::parse_level("+3"), 3);
  EXPECT_EQ(linux::parse_level("255"), 255);
  // Levels above 255 are refused.
  EXPECT_EQ(linux::parse_level("256"), std::nullopt);
  EXPECT_EQ(linux::parse_level("-1"), std::nullopt);
  EXPECT_EQ(linux::parse_level("1 "), std::nullopt);
}

TEST(CacheSizes, ProcessWideValueIsConsistent) {
  const CacheSizes& s = cache_sizes();
  // Both calls return the same object, so the value is computed once for the process and reused.
  EXPECT_EQ(&s, &cache_sizes());
  EXPECT_GT(s.l1_data, 0u);
  EXPECT_GE(s.l2, s.l1_data);
  EXPECT_GE(s.l3, s.l2);
}

}  // namespace
}  // namespace qel::util::cpu_cache
