#pragma once
// A record's stored fields declared once, in stored order, and both its writing and its reading made from that one
// table, so that a field can never be written under one name and read under another:
//
//   template <class R>
//   constexpr auto fields_of();
//
//   template <>
//   constexpr auto fields_of<DavAccount>()
//   {
//       return std::tuple{json_text::required("id", &DavAccount::id), json_text::defaulted("tint", &DavAccount::tint)};
//   }
//
//   void to_json(Json& j, const DavAccount& v) { json_text::write_fields(j, v, fields_of<DavAccount>()); }
//   Status read_value(const Json& j, DavAccount& out)
//   {
//       return json_text::read_fields(j, out, "DavAccount", fields_of<DavAccount>());
//   }

#include "json_text/record.hpp"

#include <initializer_list>
#include <string_view>
#include <tuple>
#include <utility>

namespace json_text {

// A stored field: its member name, the record's member, and whether a record without it fails to read.
template <class R, class T>
struct Field {
    const char* name;
    T R::* member;
    bool required;
};

template <class R, class T>
constexpr Field<R, T> required(const char* name, T R::* member)
{
    return {name, member, true};
}

template <class R, class T>
constexpr Field<R, T> defaulted(const char* name, T R::* member)
{
    return {name, member, false};
}

// The fields' member names, in stored order, for a check that wants them all (`use` takes an
// std::initializer_list<std::string_view>).
template <class... F, class Use>
decltype(auto) with_field_names(const std::tuple<F...>& fields, Use&& use)
{
    return std::apply(
        [&](const auto&... field) {
            return std::forward<Use>(use)(std::initializer_list<std::string_view>{std::string_view(field.name)...});
        },
        fields);
}

// Writes every field as a member of a new object, in stored order; `stored` makes a member's value of a field's
// value.
template <class R, class... F, class Stored>
void write_fields(Json& j, const R& record, const std::tuple<F...>& fields, Stored&& stored)
{
    j = Json::object();
    std::apply([&](const auto&... field) { ((j[field.name] = stored(record.*field.member)), ...); }, fields);
}

template <class R, class... F>
void write_fields(Json& j, const R& record, const std::tuple<F...>& fields)
{
    write_fields(j, record, fields, [](const auto& value) { return Json(value); });
}

// Reads every field into `record` (a RecordReader's rules: any member order or the positional form). Fields read
// before a failure are left in `record`: read into a fresh record and keep it only when this succeeds.
template <class R, class... F>
Status read_fields(const Json& j, R& record, std::string_view record_name, const std::tuple<F...>& fields)
{
    RecordReader r(j, record_name, sizeof...(F));
    std::apply(
        [&](const auto&... field) {
            ((field.required ? r.required(field.name, record.*field.member)
                             : r.defaulted(field.name, record.*field.member)),
             ...);
        },
        fields);
    return r.finish();
}

}  // namespace json_text
