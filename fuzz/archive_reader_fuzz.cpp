/*
 * Fuzzer entry point: passes every input to exercise_archive and always returns 0.
 */
#include "archive_reader_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::fuzz::exercise_archive({data, size});
  return 0;
}
