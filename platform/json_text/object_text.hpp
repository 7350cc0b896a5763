#pragma once
// A stored JSON object read member by member, so that one member that cannot be read costs only itself.
//
// The strict reader refuses a whole text for one bad byte: invalid UTF-8 in any string, a number beyond the double
// range, nesting deeper than max_depth. A file that many components share must not lose every member to one of
// them. ObjectText finds the members of the top-level object by their structure alone, then reads each member's
// value on its own (in linear time, see tree.hpp). An object member that cannot be read whole is read field by field,
// keeping the fields that can be read (and so on down for an object field that cannot be read whole). What stands
// between members and is no member (a stray character, a comment, a stray closing brace, text after the object) is
// passed over, and the members after it are read (object_split.hpp); a byte-order mark before the object is passed
// over too. Where the structure ends (a file cut short), the members before the cut are kept, with the fields that
// could be read of an object member the cut ran into; the text from the cut on, and whatever was passed over, is what
// could not be read.
//
//   auto object = json_text::ObjectText::read(text);     // an error only when the text is not an object at all
//   Json root = object->readable();                      // what could be read
//   ... change root ...
//   std::string written = object->write(root);           // pretty text
//
// write() keeps the text of everything `root` leaves as it was read exactly as it was written (numbers too: "1E2"
// stays "1E2", thirty digits stay thirty digits), and the text of a member that could not be read whole in its
// place, while `root` leaves it as it was read (or, for one that could not be read at all, does not name it). An
// object member that `root` changed is written field by field the same way, so that its other fields keep their
// text (those that could not be read included); what `root` adds is printed like pretty() (at the end of its object),
// and so is a value that replaces another. The text from a break in the structure on, and whatever was passed over
// between members, is never written back: it would break the new file as well.
//
// A change that names the few members it changes, without reading the others, is an ObjectPatch (object_patch.hpp).
#include "json_text/json_text.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace json_text {

class ObjectText {
public:
    // An error only when the text is not an object at all; blank text is the empty object.
    [[nodiscard]] static std::expected<ObjectText, std::string> read(std::string_view text);
    // read() for a reader of a few members of a large text: only the members of these names are read (readable(),
    // unreadable_fields() and unreadable() know of them alone), the others are only scanned for their ends. Never
    // write() what it gives: the other members would be lost.
    [[nodiscard]] static std::expected<ObjectText, std::string> read_only(std::string_view text,
                                                                          std::span<const std::string_view> names);
    // The value read(text)->readable() would hold for the top-level member `name`, reading that member alone: none
    // when the text is not an object or holds no readable member of that name.
    [[nodiscard]] static std::optional<Json> read_member(std::string_view text, std::string_view name);

    // The members that could be read (the last of a repeated name, at the place of the first); an object member
    // read in part holds the fields that could be read.
    [[nodiscard]] const Json& readable() const { return readable_; }
    // Whether every member was read whole.
    [[nodiscard]] bool complete() const { return unreadable_.empty(); }
    // The texts that could not be read (a member's whole text, name and value), in file order; last, the text from a
    // break in the structure on (empty when only the closing brace was missing).
    [[nodiscard]] const std::vector<std::string>& unreadable() const { return unreadable_; }

    // The names of the fields of the object member `name` (the one readers take) that stood whole in the text but
    // could not be read at all, in text order (not one a break in the structure cut, nor one read in part); empty when
    // the member was read whole or not at all.
    [[nodiscard]] std::vector<std::string> unreadable_fields(std::string_view name) const;

    // The pretty text of `root`, keeping the written text of what `root` left as it was read (see above).
    [[nodiscard]] std::string write(const Json& root) const;
    // The same for an object that stands `depth` levels down in a larger text (its members indented one level more).
    [[nodiscard]] std::string write(const Json& root, std::size_t depth) const { return write_at(root, depth); }
    // Whether write(root) would leave out some text that could not be read.
    [[nodiscard]] bool loses_unreadable(const Json& root) const;

private:
    [[nodiscard]] static std::expected<ObjectText, std::string> read_only(std::string_view text,
                                                                          std::span<const std::string_view> names,
                                                                          bool all);

    struct Member {
        std::string key_text;  // the name as written, quotes included
        std::string value_text;  // the value as written (for read_only(), only when it was not read whole)
        bool cut = false;  // the structure broke inside its value: its text is never written back
        std::string name;  // the name read (empty and !name_read when it cannot be read)
        bool name_read = false;
        bool value_read = false;  // readable_ holds the member (whole or in part)
        bool whole = false;  // readable_ holds all of it
    };

    // `writable`: the object may be written (read(), not read_only()), so every member keeps its text.
    void add(std::string_view key, std::string_view value_text, bool cut, bool writable);
    // The text of `member`'s value when `root` gives it `value`, `depth` levels below the top-level object.
    [[nodiscard]] std::string value_text(const Member& member, const Json& value, std::size_t depth) const;
    [[nodiscard]] std::string write_at(const Json& root, std::size_t depth) const;
    [[nodiscard]] bool loses_unreadable_at(const Json& root, std::size_t depth) const;

    // For each name the text holds, the member whose value readers take: the last one read (whole or in part),
    // else the first.
    [[nodiscard]] std::unordered_map<std::string_view, std::size_t> winners() const;
    // Whether `name` was read and holds `value`.
    [[nodiscard]] bool read_as(const std::string& name, const Json& value) const;

    std::vector<Member> members_;
    Json readable_ = Json::object();
    std::unordered_map<std::string, std::size_t> index_;  // readable_'s members by name
    std::vector<std::string> unreadable_;
    std::optional<std::string> rest_;  // the text from a break in the structure on
    bool has_stray_ = false;  // text between members was skipped (never written back)
};

// One member of an object text as written: its name with the quotes, its value's text.
struct MemberText {
    std::string_view name;
    std::string_view value;
};
// The members of an object text found by its structure alone (nothing is read), in text order; none when the text is
// not one whole object (a break in the structure, text after it). For a reader that reads a large member's parts one
// at a time rather than as one tree.
[[nodiscard]] std::optional<std::vector<MemberText>> object_members(std::string_view text);

}  // namespace json_text
