// One fuzz input: arbitrary bytes read as an archive, then every block read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel::fuzz {

void exercise_archive(std::span<const std::uint8_t> bytes);

}  // namespace qel::fuzz
