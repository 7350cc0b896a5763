/*
 * Reads JSON values into fixed C++ types and builds the error texts for their failures. Each
 * scalar reader checks the JSON kind, then the range, and writes `out` only when both pass;
 * otherwise it returns the error text. RecordReader walks a record's fields in call order through
 * locate, which gives members by name from an object or by position from an array, and keeps only
 * the first error. finish then reports that error or an over-long array. describe, invalid_type
 * and unknown_variant format the wording that all of these share.
 */
#include "json_text/record.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace json_text {
namespace {

// Widens to 64 bits before comparing with U's maximum: 300 read as u8 exceeds 255 and fails with
// "invalid value: integer `300`, expected u8". A signed integer fails with its value in the text;
// floats, strings and the rest fail as an invalid type.
template <class U>
Status read_unsigned(const Json& v, U& out, std::string_view name)
{
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max()) {
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, name));
        }
        out = static_cast<U>(n);
        return {};
    }
    if (v.is_number_integer()) {  // negative
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), name));
    }
    return std::unexpected(invalid_type(v, name));
}

}  // namespace

// Names a value's kind and, for scalars, its value; kinds not listed, such as binary, fall back to
// "value".
std::string describe(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_f64(value.get<double>()));
    case Json::value_t::string: return "string " + compact(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// The wording depends on the count: {"a","b","c"} gives "unknown variant `x`, expected one of `a`,
// `b`, `c`", while an empty list gives "there are no variants".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names)
{
    std::string expected;
    if (names.empty()) {
        expected = "there are no variants";
    } else if (names.size() == 1) {
        expected = fmt::format("expected `{}`", names[0]);
    } else if (names.size() == 2) {
        expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
    } else {
        expected = "expected one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
        }
    }
    return fmt::format("unknown variant `{}`, {}", name, expected);
}

Status read_value(const Json& v, bool& out)
{
    if (!v.is_boolean()) {
        return std::unexpected(invalid_type(v, "a boolean"));
    }
    out = v.get<bool>();
    return {};
}

Status read_value(const Json& v, std::uint8_t& out) { return read_unsigned(v, out, "u8"); }
Status read_value(const Json& v, std::uint16_t& out) { return read_unsigned(v, out, "u16"); }
Status read_value(const Json& v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
Status read_value(const Json& v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }

Status read_value(const Json& v, std::int64_t& out)
{
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        // Unsigned values above 2^63-1, such as 9223372036854775808, cannot fit in i64 and are
        // refused rather than wrapped.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", n));
        }
        out = static_cast<std::int64_t>(n);
        return {};
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return {};
    }
    return std::unexpected(invalid_type(v, "i64"));
}

Status read_value(const Json& v, double& out)
{
    if (!v.is_number()) {
        return std::unexpected(invalid_type(v, "f64"));
    }
    out = v.get<double>();
    return {};
}

Status read_value(const Json& v, float& out)
{
    if (!v.is_number()) {
        return std::unexpected(invalid_type(v, "f32"));
    }
    // A number past a float's range would become an infinity that no writer takes back: it does not read.
    const double wide = v.get<double>();
    // For example, 1e39 exceeds the float maximum of about 3.4e38 and fails.
    if (std::isfinite(wide) && std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::unexpected(fmt::format("invalid value: floating point `{}`, expected f32", wide));
    }
    out = static_cast<float>(wide);
    return {};
}

Status read_value(const Json& v, std::string& out)
{
    if (!v.is_string()) {
        return std::unexpected(invalid_type(v, "a string"));
    }
    out = v.get<std::string>();
    return {};
}

// A value that is neither an array nor an object stores its error at once, so every field call is
// then skipped and finish reports it.
RecordReader::RecordReader(const Json& value, std::string_view record_name, std::size_t field_count)
    : value_(value), record_(record_name), field_count_(field_count)
{
    if (value.is_array()) {
        positional_ = true;
    } else if (!value.is_object()) {
        error_ = invalid_type(value, "struct " + record_);
    }
}

const Json* RecordReader::locate(std::string_view key, bool is_required)
{
    if (error_) {
        return nullptr;
    }
    // The index advances on every call, in object form too, so it stays equal to the field's
    // position. For example, with [true] and two fields, a required second field fails with
    // "invalid length 1, expected struct X with 2 elements", while a defaulted one keeps its
    // value.
    const std::size_t index = index_++;
    if (positional_) {
        if (index < value_.size()) {
            return &value_[index];
        }
        if (is_required) {
            error_ = fmt::format("invalid length {}, expected struct {} with {} elements", value_.size(), record_,
                                 field_count_);
        }
        return nullptr;
    }
    const auto it = value_.find(key);
    if (it != value_.end()) {
        return &*it;
    }
    if (is_required) {
        error_ = fmt::format("missing field `{}`", key);
    }
    return nullptr;
}

Status RecordReader::finish() const
{
    if (error_) {
        return std::unexpected(*error_);
    }
    // Only the positional form limits its size; in object form, unknown members are ignored.
    if (positional_ && value_.size() > field_count_) {
        return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value_.size()));
    }
    return {};
}

}  // namespace json_text
