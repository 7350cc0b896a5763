/*
 * Converts settings operation payloads between C++ values and JSON text, in both directions,
 * driven by compile-time descriptions: records expose a fields() tuple of names and member
 * pointers, and enumerations expose variant names. Each described type is flattened into constant
 * tables of function pointers, for fields, alternatives and operation kinds, so the format's rules
 * live in the non-template parts of Writer and Reader. Writing produces objects with named members
 * and tagged variants. Reading also accepts positional arrays, throws DecodeFailure with a dotted
 * path at the first problem, and decode_value turns that into an error value after a size check
 * and a parse.
 */
#include "actions/payloads/codec.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actions/payloads/json_document.hpp"
#include "vorn_try/vorn_try.hpp"

namespace settings::actions {

namespace {

using detail::Json;
using detail::JsonDocument;

// Detects std::optional at compile time: field_table uses it to mark fields that may be absent,
// and Reader and Writer use value_type to reach the carried type.
template <class T>
struct OptionalTraits : std::false_type {};
template <class T>
struct OptionalTraits<std::optional<T>> : std::true_type {
    using value_type = T;
};

// Always false but dependent on T, so a static_assert in a discarded if-constexpr branch fires
// only when that branch is actually instantiated.
template <class T>
inline constexpr bool dependent_false = false;

template <class Record>
constexpr std::size_t field_count()
{
    // fields() returns a tuple with one descriptor per field, so the field count is its tuple
    // size, known at compile time.
    return std::tuple_size_v<decltype(Record::fields())>;
}

// Each descriptor carries the field's C++ type as value_type, which is what Reader reads and
// Writer writes for that position.
template <class Record, std::size_t I>
using field_type = typename std::tuple_element_t<I, decltype(Record::fields())>::value_type;

// The wire names of an enumeration's variants, in declaration order.
template <class E>
constexpr auto make_variant_names()
{
    // A name's position is the variant index that Writer and Reader both use, so each branch must
    // list names in the same order as the enumerators or alternatives; unit enums get theirs from
    // payload_enum_names, found through the argument E{}.
    if constexpr (NewtypeEnum<E>) {
        return E::variant_names;
    } else if constexpr (UnitEnum<E>) {
        return payload_enum_names(E{});
    } else {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<std::string_view, sizeof...(I)>{
                std::variant_alternative_t<I, typename E::Variant>::wire_name...};
        }(std::make_index_sequence<std::variant_size_v<typename E::Variant>>{});
    }
}
// Built once per enumeration at compile time; Writer indexes it by variant index and read_tag
// searches it linearly.
template <class E>
inline constexpr auto variant_names = make_variant_names<E>();

template <class E>
constexpr std::string_view enum_name()
{
    if constexpr (UnitEnum<E>) {
        return payload_enum_type_name(E{});
    } else {
        return E::enum_name;
    }
}

template <class T>
constexpr std::string_view integer_name()
{
    // These names appear only in reader messages, e.g. "expected u32"; any other integer type
    // stops compilation through the static_assert below.
    if constexpr (std::is_same_v<T, std::uint32_t>) {
        return "u32";
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return "u64";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return "i64";
    } else {
        static_assert(dependent_false<T>, "no payload field has this integer type");
    }
}

// The descriptions are turned into small tables of functions, one entry per field and per variant; the rules of
// the form live once, in the non-template parts of Reader and Writer below.

class Reader;

// One field of a record or struct variant, with the record's address erased.
struct FieldEntry {
    std::string_view name;
    // True when the field's type is std::optional, which lets read_fields accept the field being
    // absent from an object.
    bool optional;
    // Assigns the value read from json to this field of the record at the erased address.
    void (*read)(void* record, const Json& json, Reader& reader);
    // Returns this field of the record at the erased address as JSON; an empty optional comes back
    // as null.
    Json (*write)(const void* record);
};

// How reader messages name a record or struct variant: "struct variant E::V" or "struct OutputMode".
struct Shape {
    std::string_view enumeration;  // empty for a record
    std::string_view name;

    [[nodiscard]] std::string text() const
    {
        return enumeration.empty() ? fmt::format("struct {}", name)
                                   : fmt::format("struct variant {}::{}", enumeration, name);
    }
};

template <class Record, std::size_t I>
void read_field_at(void* record, const Json& json, Reader& reader);

template <class Record, std::size_t I>
Json write_field_at(const void* record);

// Records have at most this many fields (SetDetails has four).
inline constexpr std::size_t max_fields = 8;

// One constant array per record type, in the order of fields(); positions double as indexes into
// the seen flags of read_fields, hence the static_assert against max_fields.
template <class Record>
inline constexpr auto field_table = []<std::size_t... I>(std::index_sequence<I...>) {
    static_assert(sizeof...(I) <= max_fields);
    return std::array<FieldEntry, sizeof...(I)>{FieldEntry{std::get<I>(Record::fields()).name,
                                                           OptionalTraits<field_type<Record, I>>::value,
                                                           &read_field_at<Record, I>, &write_field_at<Record, I>}...};
}(std::make_index_sequence<field_count<Record>()>{});

// ---------------------------------------------------------------------------------------------------------------
// Writer

class Writer {
public:
    template <class T>
    static Json write(const T& value)
    {
        // bool is tested first because std::is_unsigned_v<bool> is true; without this branch a
        // bool would be written as the number 0 or 1.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t>) {
            return Json(value);
        } else if constexpr (std::is_same_v<T, double>) {
            // JSON has no NaN or infinity, so a non-finite double is written as null, which a
            // non-optional double field then refuses on reading.
            return std::isfinite(value) ? Json(value) : Json(nullptr);
        } else if constexpr (std::is_unsigned_v<T>) {
            // Every unsigned width is widened to uint64_t, so it is stored as an unsigned JSON
            // number.
            return Json(static_cast<std::uint64_t>(value));
        } else if constexpr (OptionalTraits<T>::value) {
            // An empty optional is null, so optional fields are still present in written objects.
            return value ? write(*value) : Json(nullptr);
        } else if constexpr (UnitEnum<T>) {
            // The enumerator's value is used directly as an index, so enumerators must run 0..n-1
            // in the order of variant_names.
            return Json(std::string(variant_names<T>[static_cast<std::size_t>(value)]));
        } else if constexpr (NewtypeEnum<T>) {
            // A newtype variant becomes a one-member object such as {"V": carried}, with the name
            // picked by the active index of value.value.
            return write_tagged(T::variant_names[value.value.index()],
                                std::visit([](const auto& carried) { return write(carried); }, value.value));
        } else if constexpr (OperationEnum<T>) {
            // Dispatch goes through a per-enum table because each alternative needs its own
            // compile-time field_table.
            return alternative_writers<T>[value.value.index()](value);
        } else if constexpr (DescribedRecord<T>) {
            return write_fields(field_table<T>, &value);
        } else {
            static_assert(dependent_false<T>, "not a payload type");
        }
    }

private:
    static Json write_tagged(std::string_view name, Json content)
    {
        Json object = Json::object();
        object[std::string(name)] = std::move(content);
        return object;
    }

    static Json write_fields(std::span<const FieldEntry> fields, const void* record)
    {
        Json object = Json::object();
        // Members are inserted in field order, and every field is written, optional or not.
        for (const FieldEntry& field : fields) {
            object[std::string(field.name)] = field.write(record);
        }
        return object;
    }

    // A unit variant is its name; a struct variant the name holding its fields.
    template <class E, std::size_t I>
    static Json write_alternative(const E& value)
    {
        using Alt = std::variant_alternative_t<I, typename E::Variant>;
        // An alternative with no fields is written as its bare name, e.g. "V"; reading accepts
        // both that form and {"V": null}.
        if constexpr (field_count<Alt>() == 0) {
            return Json(std::string(Alt::wire_name));
        } else {
            return write_tagged(Alt::wire_name, write_fields(field_table<Alt>, std::get_if<I>(&value.value)));
        }
    }

    template <class E>
    static constexpr auto alternative_writers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Json (*)(const E&), sizeof...(I)>{&write_alternative<E, I>...};
    }(std::make_index_sequence<std::variant_size_v<typename E::Variant>>{});
};

template <class Record, std::size_t I>
Json write_field_at(const void* record)
{
    // Uses the member pointer of the I-th descriptor to reach the member of the record whose
    // address FieldEntry erased.
    return Writer::write(static_cast<const Record*>(record)->*std::get<I>(Record::fields()).member);
}

std::expected<std::string, std::string> dump(const Json& json, JsonStyle style)
{
    try {
        // Pretty indents by two spaces and Compact passes -1 for single-line output; ASCII
        // escaping is off, and the strict handler makes invalid UTF-8 in a string throw type_error
        // instead of being replaced.
        return json.dump(style == JsonStyle::Pretty ? 2 : -1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error& e) {
        std::string_view what = e.what();
        // The library prefixes its messages with a bracketed identifier; everything up to and
        // including "] " is dropped so only the description reaches the returned error.
        if (auto end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        return std::unexpected(fmt::format("payload text is not valid UTF-8 ({})", what));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Reader

struct DecodeFailure {
    // Thrown only by Reader::fail and caught in decode_value, so a failure unwinds out of any
    // depth of nested reads in one step.
    std::string message;
};

class Reader {
public:
    // Keeps a reference, so the document must outlive the Reader; it is consulted for keys an
    // object held more than once.
    explicit Reader(const JsonDocument& document) : document_(document) {}

    template <class T>
    T read(const Json& json)
    {
        // bool is tested before the integral branch because std::is_integral_v<bool> is true.
        if constexpr (std::is_same_v<T, bool>) {
            if (!json.is_boolean()) {
                fail(invalid_type(json, "a boolean"));
            }
            return json.get<bool>();
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!json.is_string()) {
                fail(invalid_type(json, "a string"));
            }
            return json.get_ref<const std::string&>();
        } else if constexpr (std::is_same_v<T, double>) {
            // A non-finite value cannot occur: the parser refuses NaN, infinities and overflowing numbers.
            if (!json.is_number()) {
                fail(invalid_type(json, "a number"));
            }
            // get<double> also converts integer JSON numbers, so 3 is accepted where a double is
            // expected.
            return json.get<double>();
        } else if constexpr (std::is_integral_v<T>) {
            // Bounds come from T: for u32 min is 0 and max 4294967295. Every min fits int64_t and
            // every max fits uint64_t, and the result is cast back to T.
            return static_cast<T>(
                read_integer(json, integer_name<T>(), std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
        } else if constexpr (OptionalTraits<T>::value) {
            if (json.is_null()) {
                return std::nullopt;
            }
            // null becomes none; anything else must be a valid inner value, so a wrong type inside
            // an optional is still an error.
            return read<typename OptionalTraits<T>::value_type>(json);
        } else if constexpr (UnitEnum<T>) {
            const Tag tag = read_tag(json, enum_name<T>(), variant_names<T>);
            // Pushed before the content check, so a failure there names the variant in its path.
            const PathStep step(path_, variant_names<T>[tag.index]);
            read_unit_content(tag.content);
            // Relies on the same 0..n-1 enumerator order that Writer uses when indexing
            // variant_names.
            return static_cast<T>(tag.index);
        } else if constexpr (NewtypeEnum<T> || OperationEnum<T>) {
            const Tag tag = read_tag(json, T::enum_name, variant_names<T>);
            const PathStep step(path_, variant_names<T>[tag.index]);
            return alternative_readers<T>[tag.index](tag.content, *this);
        } else if constexpr (DescribedRecord<T>) {
            // Value-initialised, so fields left unread, which read_fields allows only for
            // optionals, stay empty.
            T record{};
            read_fields(json, Shape{{}, T::wire_name}, field_table<T>, &record);
            return record;
        } else {
            static_assert(dependent_false<T>, "not a payload type");
        }
    }

private:
    // Names the variant or field being read, for error messages, while it is in scope.
    class PathStep {
    public:
        // Pushes on construction and pops on destruction, so the path follows the nesting of
        // reads; the names pushed are variant and field names from compile-time tables, so the
        // views stay valid.
        PathStep(std::vector<std::string_view>& path, std::string_view name) : path_(path) { path_.push_back(name); }
        ~PathStep() { path_.pop_back(); }
        PathStep(const PathStep&) = delete;
        PathStep& operator=(const PathStep&) = delete;

    private:
        std::vector<std::string_view>& path_;
    };

    struct Tag {
        std::size_t index;
        const Json* content;  // none for the bare-name form
    };

    [[noreturn]] void fail(std::string description) const
    {
        // A failure inside field f of variant V gets " at V.f". The text is built before throwing,
        // while the PathStep objects are still alive.
        if (!path_.empty()) {
            description += fmt::format(" at {}", fmt::join(path_, "."));
        }
        throw DecodeFailure{std::move(description)};
    }

    // What was found, in the words of the error messages.
    static std::string found(const Json& json)
    {
        // Numbers go through dump so their JSON spelling appears, e.g. "integer `42`" or "floating
        // point `1.5`".
        switch (json.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", json.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", json.dump());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", json.dump());
        case Json::value_t::string:
            return fmt::format("string {}", detail::quoted_for_message(json.get_ref<const std::string&>()));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "binary data";
        }
    }

    static std::string invalid_type(const Json& json, std::string_view expected)
    {
        return fmt::format("invalid type: {}, expected {}", found(json), expected);
    }

    // A JSON integer within [min, max]; fractions and exponents are not integers, whatever their value.
    std::int64_t read_integer(const Json& json, std::string_view type, std::int64_t min, std::uint64_t max)
    {
        // For u32, 5000000000 is unsigned but above max, and -1 is a negative integer below min 0;
        // both break out to "invalid value". A float or a string takes the default branch and
        // fails as "invalid type".
        switch (json.type()) {
        case Json::value_t::number_unsigned:
            if (json.get<std::uint64_t>() <= max) {
                // Unsigned values above the i64 range come back through the same bits.
                return static_cast<std::int64_t>(json.get<std::uint64_t>());
            }
            break;
        case Json::value_t::number_integer:  // negative
            if (json.get<std::int64_t>() >= min) {
                return json.get<std::int64_t>();
            }
            break;
        default: fail(invalid_type(json, type));
        }
        // Reached only through a break, that is, an integer of the right kind outside [min, max].
        fail(fmt::format("invalid value: {}, expected {}", found(json), type));
    }

    // The variant an enumeration value names: a bare name, or an object with one member.
    Tag read_tag(const Json& json, std::string_view enumeration, std::span<const std::string_view> names)
    {
        std::string_view name;
        const Json* content = nullptr;
        if (json.is_string()) {
            name = json.get_ref<const std::string&>();
        } else if (json.is_object()) {
            const auto& object = json.get_ref<const Json::object_t&>();
            // Each key the document reports as repeated adds one member, so {"A":1,"A":2} counts 2
            // and is refused as a "map with 2 members" even though the parsed object holds one.
            const std::size_t members = object.size() + document_.repeated_keys_of(object).size();
            if (members != 1) {
                fail(fmt::format("invalid type: {}, expected a single variant of {}",
                                 members == 0 ? std::string("empty map") : fmt::format("map with {} members", members),
                                 enumeration));
            }
            // After the count check the object has exactly one member, so front() is that member.
            name = object.front().first;
            content = &object.front().second;
        } else {
            fail(invalid_type(json, fmt::format("a variant of {}", enumeration)));
        }
        // The returned index is the name's position in names, which is the variant index used by
        // the caller's tables.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return {i, content};
            }
        }
        fail(unknown_variant(name, names));
    }

    static std::string unknown_variant(std::string_view name, std::span<const std::string_view> names)
    {
        // One name gives "`A`", two give "`A` or `B`", three give "one of `A`, `B`, `C`": the join
        // separator closes and reopens backticks, and the format adds the outer pair.
        std::string expected;
        if (names.size() == 1) {
            expected = fmt::format("`{}`", names[0]);
        } else if (names.size() == 2) {
            expected = fmt::format("`{}` or `{}`", names[0], names[1]);
        } else {
            expected = fmt::format("one of `{}`", fmt::join(names, "`, `"));
        }
        // The name as received, without the quotes that mark it as a string.
        const std::string quoted = detail::quoted_for_message(name);
        return fmt::format("unknown variant `{}`, expected {}", std::string_view(quoted).substr(1, quoted.size() - 2),
                           expected);
    }

    void read_unit_content(const Json* content)
    {
        // An absent content (bare name) and a null content both mean unit; anything else is
        // refused as "expected unit".
        if (content != nullptr && !content->is_null()) {
            fail(invalid_type(*content, "unit"));
        }
    }

    // The fields of a record or struct variant, from an array in field order or an object of named members.
    void read_fields(const Json& json, const Shape& shape, std::span<const FieldEntry> fields, void* record)
    {
        // The array form is positional: exactly one element per field, optionals included, e.g.
        // two elements for a three-field record R fail with "invalid length 2, expected struct R
        // with 3 elements".
        if (json.is_array()) {
            const auto& elements = json.get_ref<const Json::array_t&>();
            if (elements.size() != fields.size()) {
                fail(fmt::format("invalid length {}, expected {} with {} element{}", elements.size(), shape.text(),
                                 fields.size(), fields.size() == 1 ? "" : "s"));
            }
            for (std::size_t i = 0; i < fields.size(); ++i) {
                read_field(fields[i], elements[i], record);
            }
            return;
        }
        if (!json.is_object()) {
            fail(invalid_type(json, shape.text()));
        }
        const auto& object = json.get_ref<const Json::object_t&>();
        // Only repeated keys that name a field are refused; a repeated unknown member is skipped
        // like any unknown member.
        for (const std::string& repeated : document_.repeated_keys_of(object)) {
            if (std::ranges::any_of(fields, [&](const FieldEntry& field) { return field.name == repeated; })) {
                fail(fmt::format("duplicate field `{}`", repeated));
            }
        }
        // Indexed by a field's position in fields, which field_table's static_assert keeps below
        // max_fields.
        std::array<bool, max_fields> seen{};
        for (const auto& [name, value] : object) {
            // Members that name no field are skipped.
            const auto field = std::ranges::find(fields, name, &FieldEntry::name);
            if (field != fields.end()) {
                read_field(*field, value, record);
                seen[static_cast<std::size_t>(field - fields.begin())] = true;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // A missing optional field is none.
            if (!seen[i] && !fields[i].optional) {
                fail(fmt::format("missing field `{}`", fields[i].name));
            }
        }
    }

    void read_field(const FieldEntry& field, const Json& json, void* record)
    {
        // The field name stays on the path only while its value is being read.
        const PathStep step(path_, field.name);
        field.read(record, json, *this);
    }

    // The content of variant I: null or nothing for a unit variant, the fields of a struct variant, the carried
    // value of a newtype variant.
    template <class E, std::size_t I>
    static E read_alternative(const Json* content, Reader& reader)
    {
        using Alt = std::variant_alternative_t<I, typename E::Variant>;
        if constexpr (NewtypeEnum<E>) {
            // A newtype variant must carry a value, so the bare-name form is refused for it.
            if (content == nullptr) {
                reader.fail("invalid type: unit variant, expected newtype variant");
            }
            // The variant's path step is already pushed by read, so errors in the carried value
            // are located under the variant name.
            return E{typename E::Variant{std::in_place_index<I>, reader.read<Alt>(*content)}};
        } else if constexpr (field_count<Alt>() == 0) {
            reader.read_unit_content(content);
            return E{Alt{}};
        } else {
            if (content == nullptr) {
                reader.fail("invalid type: unit variant, expected struct variant");
            }
            Alt alternative{};
            // The Shape names both enumeration and alternative in length and type messages.
            reader.read_fields(*content, Shape{E::enum_name, Alt::wire_name}, field_table<Alt>, &alternative);
            return E{std::move(alternative)};
        }
    }

    template <class E>
    static constexpr auto alternative_readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<E (*)(const Json*, Reader&), sizeof...(I)>{&read_alternative<E, I>...};
    }(std::make_index_sequence<std::variant_size_v<typename E::Variant>>{});

    const JsonDocument& document_;
    // Stack of the variant and field names enclosing the current read, joined with dots by fail.
    std::vector<std::string_view> path_;
};

template <class Record, std::size_t I>
void read_field_at(void* record, const Json& json, Reader& reader)
{
    // read may throw before the assignment, in which case this member is left unchanged.
    static_cast<Record*>(record)->*std::get<I>(Record::fields()).member = reader.read<field_type<Record, I>>(json);
}

template <class T>
std::expected<T, std::string> decode_value(std::string_view payload)
{
    // The size limit is checked before parsing, so an oversized payload is refused without being
    // parsed.
    if (payload.size() > max_payload_bytes) {
        return std::unexpected(fmt::format("operation payload is too large ({} bytes; at most {} are accepted)",
                                           payload.size(), max_payload_bytes));
    }
    // Parse errors are returned as they are, without a path.
    VORN_TRY(auto document, detail::parse_json_document(payload));
    try {
        // A fresh Reader per call, so the path starts empty.
        return Reader(document).read<T>(document.root);
    } catch (DecodeFailure& failure) {
        return std::unexpected(std::move(failure.message));
    }
}

// The decoders of the alternatives of Variant, by their operation kind, in the order in which kinds are compared.
template <class Variant>
struct KindTable {
    using Decoder = std::expected<Variant, std::string> (*)(std::string_view);
    struct Entry {
        std::string_view kind;
        Decoder decode;
    };

    // Entries follow the order of Variant's alternatives; each lambda is captureless, so it
    // converts to the Decoder function pointer.
    static constexpr auto entries = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Entry, sizeof...(I)>{
            Entry{std::variant_alternative_t<I, Variant>::kind,
                  [](std::string_view payload) -> std::expected<Variant, std::string> {
                      VORN_TRY(auto decoded, decode_value<std::variant_alternative_t<I, Variant>>(payload));
                      return Variant{std::in_place_index<I>, std::move(decoded)};
                  }}...};
    }(std::make_index_sequence<std::variant_size_v<Variant>>{});

    static const Entry* find(std::string_view kind)
    {
        // Linear search in variant order; if two alternatives shared a kind, the earlier one would
        // always be chosen.
        for (const Entry& entry : entries) {
            if (entry.kind == kind) {
                return &entry;
            }
        }
        return nullptr;
    }

    static std::expected<Variant, std::string> decode(std::string_view kind, std::string_view payload,
                                                      std::string_view unknown_kind)
    {
        const Entry* entry = find(kind);
        if (entry == nullptr) {
            // The caller supplies the message, so each table reports an unknown kind in its own
            // words.
            return std::unexpected(std::string(unknown_kind));
        }
        return entry->decode(payload);
    }
};

}  // namespace

template <PayloadType T>
std::expected<std::string, std::string> encode_payload(const T& value, JsonStyle style)
{
    // The dump step is where invalid UTF-8 in a string is caught and returned as an error.
    return dump(Writer::write(value), style);
}

std::expected<std::string, std::string> encode_payload(const AnyOperation& value, JsonStyle style)
{
    // Dispatches to the template for the active alternative, so each alternative type needs an
    // instantiation below.
    return std::visit([style](const auto& operation) { return encode_payload(operation, style); }, value);
}

template <PayloadType T>
nlohmann::ordered_json encode_payload_json(const T& value)
{
    // Returns the tree without dumping it, so no UTF-8 check happens here.
    return Writer::write(value);
}

template <PayloadType T>
std::expected<T, std::string> decode_payload(std::string_view payload)
{
    return decode_value<T>(payload);
}

template <PayloadType T>
std::string encode_operation_payload(std::string_view kind, const T& operation)
{
    auto json = encode_payload(operation, JsonStyle::Compact);
    return fmt::format("{}:{}", kind, json ? *json : std::string());
}

// Emits the four templates for each listed type, so callers in other translation units can link
// against them without seeing their definitions.
#define VORN_PAYLOAD_INSTANTIATE(T)                                                          \
    template std::expected<std::string, std::string> encode_payload<T>(const T&, JsonStyle); \
    template nlohmann::ordered_json encode_payload_json<T>(const T&);                        \
    template std::expected<T, std::string> decode_payload<T>(std::string_view);              \
    template std::string encode_operation_payload<T>(std::string_view, const T&);

VORN_PAYLOAD_INSTANTIATE(AccountOperation)
VORN_PAYLOAD_INSTANTIATE(UpdateOperation)
VORN_PAYLOAD_INSTANTIATE(KeyboardSourceOperation)
VORN_PAYLOAD_INSTANTIATE(InputOperation)
VORN_PAYLOAD_INSTANTIATE(TimeDateOperation)
VORN_PAYLOAD_INSTANTIATE(PowerOperation)
VORN_PAYLOAD_INSTANTIATE(NetworkOperation)
VORN_PAYLOAD_INSTANTIATE(BluetoothOperation)
VORN_PAYLOAD_INSTANTIATE(StorageOperation)
VORN_PAYLOAD_INSTANTIATE(AudioOperation)
VORN_PAYLOAD_INSTANTIATE(DisplayOperation)
VORN_PAYLOAD_INSTANTIATE(PrinterOperation)
VORN_PAYLOAD_INSTANTIATE(UserOperation)
VORN_PAYLOAD_INSTANTIATE(AgentModelOperation)
VORN_PAYLOAD_INSTANTIATE(DeviceMeshOperation)
VORN_PAYLOAD_INSTANTIATE(AgentProviderOperation)
VORN_PAYLOAD_INSTANTIATE(SettingsAction)
#undef VORN_PAYLOAD_INSTANTIATE

std::expected<AnyOperation, std::string> decode_operation(std::string_view kind, std::string_view payload)
{
    // Looks the kind up in AnyOperation's alternatives, then decodes the payload as that
    // alternative.
    return KindTable<AnyOperation>::decode(kind, payload, "unknown operation type");
}

std::expected<DeviceLocalOperation, std::string> decode_device_local_operation(std::string_view kind,
                                                                               std::string_view payload)
{
    return KindTable<DeviceLocalOperation>::decode(kind, payload, "unknown device-local operation type");
}

std::expected<std::string, std::string> parse_device_local_operation(std::string_view kind, std::string_view payload)
{
    // Decoding and re-encoding normalises the payload: unknown members are dropped, fields come
    // out in declared order, and the text is compact.
    VORN_TRY(auto operation, decode_device_local_operation(kind, payload));
    // Decoded texts are valid UTF-8, so writing them back cannot fail; should it, the operation is refused rather
    // than published under a key ("kind:") that no page would recognise.
    VORN_TRY(auto json,
             std::visit([](const auto& value) { return encode_payload(value, JsonStyle::Compact); }, operation));
    return fmt::format("{}:{}", kind, json);
}

std::expected<std::string, std::string> encode_open_pane_payload(std::string_view section_id)
{
    // Writes the section id as a JSON string; dump refuses it if it is not valid UTF-8.
    return dump(Json(std::string(section_id)), JsonStyle::Compact);
}

std::expected<std::string, std::string> decode_open_pane_payload(std::string_view payload)
{
    // Expects a bare JSON string, with the same size limit and parse rules as operation payloads.
    return decode_value<std::string>(payload);
}

// Uses the same table as decoding, so a kind counts as device-local exactly when
// decode_device_local_operation would try to decode it.
bool is_device_local_kind(std::string_view kind) { return KindTable<DeviceLocalOperation>::find(kind) != nullptr; }

std::string_view operation_kind(const AnyOperation& operation)
{
    // Each alternative type carries its kind as a static member, the same one KindTable matches
    // against when decoding.
    return std::visit([](const auto& value) { return std::decay_t<decltype(value)>::kind; }, operation);
}

std::string_view operation_kind(const DeviceLocalOperation& operation)
{
    return std::visit([](const auto& value) { return std::decay_t<decltype(value)>::kind; }, operation);
}

}  // namespace settings::actions
