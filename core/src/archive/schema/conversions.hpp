// Conversion between dtype::Dtype and its header record, and of the filter
// records. Records come from files, so every value is tested before anything
// is built, and dtypes are built through the same constructors as elsewhere.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "archive/schema/v1.hpp"
#include "codec/filter.hpp"
#include "dtype.hpp"
#include "error.hpp"

namespace qel::archive::schema::conversions {

inline constexpr std::string_view kBadAlignment = "invalid dtype alignment: {}";
inline constexpr std::string_view kItemsizeTooLarge =
    "dtype itemsize exceeds maximum supported itemsize: {}";
inline constexpr std::string_view kShapeOverflow =
    "dtype shape has too many elements (size overflow)";
inline constexpr std::string_view kKindMissing = "dtype kind is missing (not a scalar or struct)";
inline constexpr std::string_view kUnknownScalarKind = "unknown dtype scalar kind (unspecified)";
inline constexpr std::string_view kBigEndian = "big-endian dtypes are not supported";
inline constexpr std::string_view kUnknownEndianness =
    "unknown dtype endianness (not little or big)";
inline constexpr std::string_view kScalarAlignment =
    "dtype alignment {} does not match expected alignment {} for scalar kind {}";
inline constexpr std::string_view kScalarItemsize =
    "dtype itemsize {} does not match expected itemsize {} for scalar kind {} with shape size {}";
inline constexpr std::string_view kFieldOffset =
    "dtype struct field offset exceeds maximum supported offset";
inline constexpr std::string_view kFieldDtypeMissing = "dtype struct field is missing dtype";
inline constexpr std::string_view kInvalidDtype = "invalid dtype: {}";
inline constexpr std::string_view kInvalidShape = "invalid dtype shape: {}";

inline constexpr std::string_view kUnknownFilter = "unknown filter in header";

v1::Filter filter_to_proto(codec::filter::Filter filter);
// Filter records in order; a record without a member is refused. The count
// is not limited here.
Result<std::vector<codec::filter::Filter>> filters_from_proto(std::span<const v1::Filter> records);

v1::Dtype dtype_to_proto(const dtype::Dtype& dtype);
Result<dtype::Dtype> dtype_from_proto(const v1::Dtype& record);

}  // namespace qel::archive::schema::conversions
