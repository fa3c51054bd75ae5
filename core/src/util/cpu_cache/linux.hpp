// Linux sysfs reader for the cache sizes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/cpu_cache.hpp"

// GNU mode predefines `linux` as 1; the namespace below needs the name.
#ifdef linux
#undef linux
#endif

namespace qel::util::cpu_cache::linux {

inline constexpr std::string_view CACHE_DIR = "/sys/devices/system/cpu/cpu0/cache";

// Overwrites the fields for which `cache_dir` holds a valid value: entries
// whose name starts with "index", each with "size", "level" and "type".
// Anything missing or unparseable leaves the field as it was.
void fill(CacheSizes& sizes, const std::filesystem::path& cache_dir = CACHE_DIR);

// The whole file as UTF-8 text with surrounding whitespace removed; nothing
// when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_trimmed(const std::filesystem::path& path);

// "32K" -> 32768, "8M", "1g", "48"; nothing for "32 K", "K", "-1K", "32KB".
std::optional<std::uint64_t> parse_size(std::string_view text);
// Unsigned 8-bit decimal with an optional leading "+".
std::optional<std::uint8_t> parse_level(std::string_view text);

}  // namespace qel::util::cpu_cache::linux
