#include "json_text/object_text.hpp"

#include "json_text/object_split.hpp"
#include "json_text/tree.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace json_text {
namespace {

using object_split::indented;
using object_split::split_members;
using Span = MemberText;

std::optional<Json> read_value(std::string_view text)
{
    auto tree = parse_tree(text);
    if (!tree) {
        return std::nullopt;
    }
    return std::move(tree->root);
}

// The readable members of an object text, or none when its structure is broken; an object member that cannot be read
// whole is read in part the same way, `depth` levels down at most. A text that runs to its end without closing
// (`to_the_end`: the member a cut file ended in) keeps the members before the cut, and what could be read of the
// member it cut.
std::optional<Json> read_fields(std::string_view text, bool to_the_end, std::size_t depth = 0)
{
    auto split = split_members(text);
    if (!split || (split->rest && !to_the_end)) {
        return std::nullopt;
    }
    Json object = Json::object();
    auto& fields = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    std::unordered_map<std::string, std::size_t> known;
    const auto keep = [&](std::string key, Json value) {
        if (const auto it = known.find(key); it != known.end()) {
            fields[it->second].second = std::move(value);
            return;
        }
        known.emplace(key, fields.size());
        fields.emplace_back(std::move(key), std::move(value));
    };
    for (const Span& span : split->spans) {
        auto name = read_value(span.name);
        auto value = read_value(span.value);
        if (!value && span.value.starts_with('{') && depth < max_depth) {
            value = read_fields(span.value, false, depth + 1);  // a field read in part, as the member is
        }
        if (name && value) {
            keep(name->get<std::string>(), std::move(*value));
        }
    }
    if (const auto& cut = split->cut; cut && cut->value.starts_with('{') && depth < max_depth) {
        auto name = read_value(cut->name);
        auto value = read_fields(cut->value, true, depth + 1);
        if (name && value) {
            keep(name->get<std::string>(), std::move(*value));
        }
    }
    return object;
}

// How deep a changed object is written field by field, keeping the text of its unchanged fields; deeper, it is
// printed anew.
constexpr std::size_t max_kept_depth = 32;

}  // namespace

std::expected<ObjectText, std::string> ObjectText::read(std::string_view text) { return read_only(text, {}, true); }

std::expected<ObjectText, std::string> ObjectText::read_only(std::string_view text,
                                                             std::span<const std::string_view> names)
{
    return read_only(text, names, false);
}

std::expected<ObjectText, std::string> ObjectText::read_only(std::string_view text,
                                                             std::span<const std::string_view> names, bool all)
{
    VORN_TRY(auto split, split_members(text));
    // A name written with escapes may still be one of `names`: only such keys are read to tell.
    const auto wanted = [&](std::string_view key) {
        if (all) {
            return true;
        }
        if (key.find('\\') != std::string_view::npos) {
            const auto read = read_value(key);
            return read && read->is_string() &&
                   std::ranges::find(names, read->get_ref<const std::string&>()) != names.end();
        }
        return key.size() >= 2 && std::ranges::find(names, key.substr(1, key.size() - 2)) != names.end();
    };
    ObjectText object;
    object.members_.reserve(all ? split.spans.size() + 1 : names.size());
    // What was skipped between members is never a member: it counts as unreadable, in text order with the members.
    auto stray = split.stray.begin();
    const auto strays_before = [&](const char* at) {
        for (; stray != split.stray.end() && stray->data() < at; ++stray) {
            object.unreadable_.emplace_back(*stray);
        }
    };
    for (const Span& span : split.spans) {
        strays_before(span.name.data());
        if (wanted(span.name)) {
            object.add(span.name, span.value, false, all);
        }
    }
    strays_before(text.data() + text.size());
    object.unreadable_.insert(object.unreadable_.end(), stray, split.stray.end());
    object.has_stray_ = !split.stray.empty();
    if (split.cut && wanted(split.cut->name)) {
        object.add(split.cut->name, split.cut->value, true, all);
    }
    if (split.rest) {
        object.rest_ = std::string(*split.rest);
        object.unreadable_.push_back(*object.rest_);
    }
    return object;
}

std::optional<Json> ObjectText::read_member(std::string_view text, std::string_view name)
{
    const std::string_view names[] = {name};
    auto object = read_only(text, names);
    if (!object) {
        return std::nullopt;
    }
    const auto found = object->readable_.find(name);
    return found == object->readable_.end() ? std::nullopt : std::optional<Json>(std::move(*found));
}

void ObjectText::add(std::string_view key, std::string_view value_text, bool cut, bool writable)
{
    auto& members = static_cast<Json::object_t::Container&>(readable_.get_ref<Json::object_t&>());
    Member member{.key_text = std::string(key), .cut = cut};
    auto name = read_value(key);
    member.name_read = name.has_value();
    if (name) {
        member.name = name->get<std::string>();
        std::optional<Json> value = cut ? std::nullopt : read_value(value_text);
        member.whole = value.has_value();
        if (!value && value_text.starts_with('{')) {
            value = read_fields(value_text, cut);
        }
        member.value_read = value.has_value();
        if (value) {
            if (const auto it = index_.find(member.name); it != index_.end()) {
                members[it->second].second = std::move(*value);
            } else {
                index_.emplace(member.name, members.size());
                members.emplace_back(member.name, std::move(*value));
            }
        }
    }
    // The value's text serves write() and what could not be read whole: a member read whole by a reader that never
    // writes needs none (the settings file's notification rules are 28 MB of text).
    if (writable || !member.whole) {
        member.value_text = std::string(value_text);
    }
    // A cut member's text is part of the rest of the text, which counts as unreadable as a whole.
    if (!cut && (!member.name_read || !member.whole)) {
        unreadable_.push_back(member.key_text + ": " + member.value_text);
    }
    members_.push_back(std::move(member));
}

std::unordered_map<std::string_view, std::size_t> ObjectText::winners() const
{
    std::unordered_map<std::string_view, std::size_t> winner;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const Member& member = members_[i];
        if (!member.name_read) {
            continue;
        }
        if (member.value_read) {
            winner[member.name] = i;
        } else {
            winner.try_emplace(member.name, i);
        }
    }
    return winner;
}

std::string ObjectText::value_text(const Member& member, const Json& value, std::size_t depth) const
{
    // Left as it was read: its text exactly, numbers as they were written.
    if (member.whole && !member.cut && read_as(member.name, value)) {
        return member.value_text;
    }
    // A changed object: field by field, so that what it did not change keeps its text too.
    if (value.is_object() && member.value_read && member.value_text.starts_with('{') && depth + 1 < max_kept_depth) {
        if (auto fields = ObjectText::read(member.value_text)) {
            return fields->write_at(value, depth + 1);
        }
    }
    return indented(value, depth + 1);
}

std::string ObjectText::write(const Json& root) const { return write_at(root, 0); }

std::string ObjectText::write_at(const Json& root, std::size_t depth) const
{
    std::unordered_map<std::string_view, const Json*> now;
    for (const auto& [name, value] : root.get_ref<const Json::object_t&>()) {
        now.emplace(name, &value);
    }
    const auto winner = winners();
    std::unordered_set<std::string_view> named;  // the names the text held
    std::unordered_set<std::string_view> printed;
    const std::string indent(2 * (depth + 1), ' ');
    std::string out = "{";
    bool first = true;
    const auto separate = [&] {
        out += first ? "\n" : ",\n";
        out += indent;
        first = false;
    };
    // The member of this name, with the value `root` gives it, in the text of the member readers take (printed anew
    // when that member's own text stays in its place).
    const auto print = [&](const Member& member, const Member& taken, const Json& value, bool anew) {
        if (printed.insert(member.name).second) {
            separate();
            out += member.key_text;
            out += ": ";
            out += anew ? indented(value, depth + 1) : value_text(taken, value, depth);
        }
    };
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const Member& member = members_[i];
        if (member.name_read) {
            named.insert(member.name);
            const auto it = now.find(member.name);
            if (it == now.end()) {
                if (member.value_read || member.cut) {
                    continue;  // removed
                }
            } else if (member.value_read && winner.at(member.name) != i) {
                // A later member of the same name overrides this one for every reader: its text is never kept,
                // or it would come after the value printed here and override it in turn.
                const Member& taken = members_[winner.at(member.name)];
                print(member, taken, *it->second, !taken.whole && !taken.cut && read_as(taken.name, *it->second));
                continue;
            } else if (winner.at(member.name) == i &&
                       (member.whole || member.cut || !read_as(member.name, *it->second))) {
                print(member, member, *it->second, false);
                continue;
            }
        }
        if (member.cut) {
            continue;  // the text of a cut member is never written back: it would break the file
        }
        separate();
        out += member.key_text;
        out += ": ";
        out += member.value_text;
    }
    for (const auto& [name, value] : root.get_ref<const Json::object_t&>()) {
        if (named.contains(name)) {
            continue;
        }
        separate();
        out += compact(Json(name));
        out += ": ";
        out += indented(value, depth + 1);
    }
    out += first ? "}" : "\n" + std::string(2 * depth, ' ') + "}";
    return out;
}

bool ObjectText::read_as(const std::string& name, const Json& value) const
{
    const auto it = index_.find(name);
    if (it == index_.end()) {
        return false;
    }
    const auto& members = static_cast<const Json::object_t::Container&>(readable_.get_ref<const Json::object_t&>());
    return members[it->second].second == value;
}

std::vector<std::string> ObjectText::unreadable_fields(std::string_view name) const
{
    std::vector<std::string> names;
    const auto winner = winners();
    const auto it = winner.find(name);
    if (it == winner.end()) {
        return names;
    }
    const Member& member = members_[it->second];
    if (member.whole || !member.value_read) {
        return names;
    }
    auto fields = ObjectText::read(member.value_text);
    if (!fields) {
        return names;
    }
    // A field the structure broke in is no field that stood there: its text is never written back.
    for (const Member& field : fields->members_) {
        if (field.name_read && !field.value_read && !field.cut &&
            std::find(names.begin(), names.end(), field.name) == names.end()) {
            names.push_back(field.name);
        }
    }
    return names;
}

bool ObjectText::loses_unreadable(const Json& root) const { return loses_unreadable_at(root, 0); }

std::optional<std::vector<MemberText>> object_members(std::string_view text)
{
    auto split = split_members(text);
    if (!split || !split->clean() || text.find_first_not_of(" \t\r\n") == std::string_view::npos ||
        text.starts_with(object_split::byte_order_mark)) {
        return std::nullopt;
    }
    return std::move(split->spans);
}

bool ObjectText::loses_unreadable_at(const Json& root, std::size_t depth) const
{
    if (rest_ && rest_->find_first_not_of(" \t\r\n") != std::string::npos) {
        return true;  // the text from where the structure broke is never written
    }
    if (has_stray_) {
        return true;  // nor what was skipped between members
    }
    const auto winner = winners();
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const Member& member = members_[i];
        if (!member.name_read || member.whole) {
            continue;
        }
        const auto it = root.find(member.name);
        if (it == root.end() || (member.value_read && winner.at(member.name) != i)) {
            if (member.value_read) {
                return true;  // the fields that could be read are dropped, with those that could not
            }
            continue;
        }
        if (winner.at(member.name) != i) {
            continue;
        }
        // Read in part, changed or not: written field by field where it can be (what was skipped between its fields
        // is left out), else printed anew without what could not be read.
        if (it->is_object() && member.value_read && member.value_text.starts_with('{') && depth + 1 < max_kept_depth) {
            if (auto fields = ObjectText::read(member.value_text);
                fields && !fields->loses_unreadable_at(*it, depth + 1)) {
                continue;
            }
        }
        return true;
    }
    return false;
}

}  // namespace json_text
