// Codec settings of an array: zstd level and filter chain.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codec/filter.hpp"
#include "error.hpp"

namespace qel::codec {

inline constexpr std::string_view LEVEL_RANGE_MSG = "Codec level must be between 0 and 19";
inline constexpr std::string_view TOO_MANY_FILTERS_MSG = "At most 4 filters are supported";

inline constexpr std::uint8_t DEFAULT_LEVEL = 3;
inline constexpr std::uint32_t MAX_LEVEL = 19;

struct EncoderParams {
  // zstd level, 0 to 19, passed to zstd unchanged (0 is zstd's default level).
  std::uint8_t level = DEFAULT_LEVEL;
  filter::FilterList filters = {filter::Filter::ByteShuffle};

  // Sets the level; 20 or more is refused and changes nothing.
  Status set_level(std::uint32_t new_level);
  // Replaces the filter list (empty is allowed); more than 4 is refused and
  // changes nothing.
  Status set_filters(std::span<const filter::Filter> new_filters);

  friend bool operator==(const EncoderParams&, const EncoderParams&) = default;

  // EncoderParams { level: 3, filters: [ByteShuffle] }
  std::string debug() const;
};

}  // namespace qel::codec
