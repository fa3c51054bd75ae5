/*
 * Reads processor cache sizes from a sysfs-style directory. fill walks the entries named index*,
 * reads their size, level and type files through read_trimmed, parses them with parse_size and
 * parse_level, and overwrites the field for that level. An entry with an unreadable or unparseable
 * size or level is skipped, and a failing directory iteration ends the walk, keeping whatever was
 * filled so far.
 */
#include "util/cpu_cache/linux.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace qel::util::cpu_cache::linux {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so it must be below the size; a lead byte near
    // the end fails.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t min_cp[] = {0, 0x80, 0x800, 0x10000};
    // Example: C3 A9 decodes to 0xE9 and passes; C0 80 decodes to 0, below the two-byte minimum
    // 0x80, so it fails as overlong.
    if (cp < min_cp[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

template <typename T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Overflow is checked at every digit: for uint8_t, "256" fails when 250 + 6 no longer fits.
    if (__builtin_mul_overflow(value, T{10}, &value) ||
        __builtin_add_overflow(value, static_cast<T>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !valid_utf8(text)) return std::nullopt;
  return std::string(trim(text));
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::uint64_t multiplier;
  // This assumes a one-character suffix; the digit case below resets number to the whole text.
  std::string_view number = text.substr(0, text.size() - 1);
  switch (text.back()) {
    case 'K': case 'k': multiplier = 1024; break;
    case 'M': case 'm': multiplier = 1048576; break;
    case 'G': case 'g': multiplier = 1073741824; break;
    default:
      // Any other last character fails, which rejects "32KB". A lone "K" leaves an empty number,
      // which parse_unsigned rejects.
      if (text.back() < '0' || text.back() > '9') return std::nullopt;
      multiplier = 1;
      number = text;
  }
  auto value = parse_unsigned<std::uint64_t>(number);
  std::uint64_t size;
  if (!value || __builtin_mul_overflow(*value, multiplier, &size)) return std::nullopt;
  return size;
}

std::optional<std::uint8_t> parse_level(std::string_view text) {
  return parse_unsigned<std::uint8_t>(text);
}

void fill(CacheSizes& sizes, const std::filesystem::path& cache_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(cache_dir, ec);
  if (ec) return;
  // Incrementing with an error code avoids exceptions, and an error stops the walk.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::filesystem::path& entry = it->path();
    std::string name = entry.filename().string();
    // Entries not named index* are ignored.
    if (!valid_utf8(name) || !name.starts_with("index")) continue;

    auto size_text = read_trimmed(entry / "size");
    if (!size_text) continue;
    auto size = parse_size(*size_text);
    if (!size) continue;
    auto level_text = read_trimmed(entry / "level");
    if (!level_text) continue;
    auto level = parse_level(*level_text);
    if (!level) continue;
    auto type = read_trimmed(entry / "type");

    switch (*level) {
      case 1:
        // Level 1 counts only for a data or unified cache, so an instruction cache never sets
        // l1_data, and neither does an entry without a type file.
        if (type && (*type == "Data" || *type == "Unified")) sizes.l1_data = *size;
        break;
      case 2:
        // Levels 2 and 3 ignore the type; when several entries share a level, the last one in
        // iteration order wins.
        sizes.l2 = *size;
        break;
      case 3:
        sizes.l3 = *size;
        break;
      default:
        break;
    }
  }
}

}  // namespace qel::util::cpu_cache::linux
