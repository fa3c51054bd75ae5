// Replays the archives kept from fuzzing (seeds and every input that once
// failed) through the same steps as the fuzz target: read as an archive in
// every mode, then read every block. Reaching the end without a crash or a
// sanitizer report is the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "archive_reader_input.hpp"

namespace {

TEST(ArchiveFuzzRegressions, ReplayWithoutCrash) {
  std::filesystem::path dir = std::filesystem::path(QEL_TEST_DATA_DIR) / "archive_fuzz";
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    qel::fuzz::exercise_archive(bytes);
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
