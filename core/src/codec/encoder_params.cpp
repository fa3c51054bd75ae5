/*
 * Validates and stores an array's codec settings; a refused setter leaves the struct unchanged.
 */
#include "codec/encoder_params.hpp"

#include "util/fmt.hpp"

namespace qel::codec {

Status EncoderParams::set_level(std::uint32_t new_level) {
  if (new_level > MAX_LEVEL) return make_error(ErrorKind::InvalidArgument, std::string(LEVEL_RANGE_MSG));
  // Cannot truncate, because new_level is at most 19 here.
  level = static_cast<std::uint8_t>(new_level);
  return {};
}

Status EncoderParams::set_filters(std::span<const filter::Filter> new_filters) {
  if (new_filters.size() > filter::MAX_FILTERS) {
    return make_error(ErrorKind::InvalidArgument, std::string(TOO_MANY_FILTERS_MSG));
  }
  // The check above keeps from_slice within the list's fixed capacity.
  filters = filter::FilterList::from_slice(new_filters);
  return {};
}

std::string EncoderParams::debug() const {
  // Builds the list of debug names, such as [ByteShuffle, BitShuffle].
  std::string names = "[";
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) names += ", ";
    names += filter::debug_name(filters[i]);
  }
  names += "]";
  return util::fmt::format("EncoderParams { level: {}, filters: {} }", static_cast<unsigned>(level),
                           names);
}

}  // namespace qel::codec
