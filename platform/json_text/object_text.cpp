#include "json_text/object_text.hpp"

#include "json_text/tree.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace json_text {
namespace {

// Finds where values end by the structure of JSON alone (quotes, escapes and brackets); what the values hold is
// left to the reader.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    [[nodiscard]] std::size_t position() const { return pos_; }
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }

    void skip_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    bool take(char c)
    {
        if (peek() != c || at_end()) {
            return false;
        }
        ++pos_;
        return true;
    }

    // A string token, from its opening quote past its closing one.
    bool string()
    {
        if (!take('"')) {
            return false;
        }
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                ++pos_;
            }
        }
        return false;
    }

    // One value: a string, a bracketed value (any depth, without recursion) or a bare token.
    bool value()
    {
        const char first = peek();
        bare_ = first != '"' && first != '{' && first != '[';
        if (first == '"') {
            return string();
        }
        if (first == '{' || first == '[') {
            std::string closers;
            while (!at_end()) {
                const char c = peek();
                if (c == '"') {
                    if (!string()) {
                        return false;
                    }
                    continue;
                }
                ++pos_;
                if (c == '{') {
                    closers += '}';
                } else if (c == '[') {
                    closers += ']';
                } else if (c == '}' || c == ']') {
                    if (closers.empty() || closers.back() != c) {
                        return false;
                    }
                    closers.pop_back();
                    if (closers.empty()) {
                        return true;
                    }
                }
            }
            return false;
        }
        const std::size_t start = pos_;
        while (!at_end()) {
            const char c = peek();
            if (c == ',' || c == '}' || c == ']' || c == '{' || c == '[' || c == '"' || c == ':' || c == ' ' ||
                c == '\t' || c == '\n' || c == '\r') {
                break;
            }
            ++pos_;
        }
        return pos_ > start;
    }

    // Whether the last value() was a bare token (a number, true, false, null), whose end only the next character
    // shows: one that runs to the end of the text may have been cut.
    [[nodiscard]] bool bare() const { return bare_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool bare_ = false;
};

using Span = MemberText;

// The members of an object text. Where its structure breaks (a cut file, a stray character, text after the object),
// the members before the break are kept: `rest` is the text from the break on (from the start of the member it cut),
// and `cut` the member the break ran into when its name was complete (its value as far as it goes).
struct Split {
    std::vector<Span> spans;
    std::optional<std::string_view> rest;
    std::optional<Span> cut;
};

std::expected<Split, std::string> split_members(std::string_view text)
{
    Scanner scan(text);
    Split split;
    const auto broken = [&](std::size_t from) -> Split& {
        split.rest = text.substr(std::min(from, text.size()));
        return split;
    };
    scan.skip_space();
    if (scan.at_end()) {
        return split;
    }
    if (!scan.take('{')) {
        return std::unexpected(fmt::format("not a JSON object at byte {}", scan.position()));
    }
    scan.skip_space();
    if (scan.take('}')) {
        scan.skip_space();
        return scan.at_end() ? split : broken(scan.position());
    }
    for (;;) {
        const std::size_t key_start = scan.position();
        if (!scan.string()) {
            return broken(key_start);
        }
        const std::string_view key = text.substr(key_start, scan.position() - key_start);
        scan.skip_space();
        if (!scan.take(':')) {
            return broken(key_start);
        }
        scan.skip_space();
        const std::size_t value_start = scan.position();
        const bool value_complete = scan.value() && !(scan.bare() && scan.at_end());
        const std::string_view value = text.substr(value_start, scan.position() - value_start);
        if (!value_complete) {
            split.cut = Span{key, text.substr(value_start)};
            return broken(key_start);
        }
        split.spans.push_back(Span{key, value});
        scan.skip_space();
        if (scan.take(',')) {
            scan.skip_space();
            continue;
        }
        if (!scan.take('}')) {
            return broken(scan.position());
        }
        break;
    }
    scan.skip_space();
    return scan.at_end() ? split : broken(scan.position());
}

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

// The pretty text of a value that stands `depth` levels down (the members of the top-level object stand one down).
std::string indented(const Json& value, std::size_t depth)
{
    const std::string text = pretty(value);
    const std::string indent(2 * depth, ' ');
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            out += indent;  // strings never hold a raw line break, so every one starts a line
        }
    }
    return out;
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
    for (const Span& span : split.spans) {
        if (wanted(span.name)) {
            object.add(span.name, span.value, false, all);
        }
    }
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
    if (!split || split->rest || split->cut || text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return std::nullopt;
    }
    return std::move(split->spans);
}

bool ObjectText::loses_unreadable_at(const Json& root, std::size_t depth) const
{
    if (rest_ && rest_->find_first_not_of(" \t\r\n") != std::string::npos) {
        return true;  // the text from where the structure broke is never written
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
        if (winner.at(member.name) != i || read_as(member.name, *it)) {
            continue;
        }
        // Changed: written field by field where it can be, else printed anew without what could not be read.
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
