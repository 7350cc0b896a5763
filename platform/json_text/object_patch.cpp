#include "json_text/object_patch.hpp"

#include "json_text/object_split.hpp"
#include "json_text/object_text.hpp"
#include "json_text/tree.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace json_text {

struct ObjectPatch::Entry {
    enum class Kind : std::uint8_t { Set, Remove, Within, Edit };

    std::string name;
    Kind kind = Kind::Set;
    Json value;                            // Set
    std::unique_ptr<ObjectPatch> inner;    // Within
    std::function<Json(const Json&)> whole;  // Within: the member's value where there is no object to change
    std::function<void(Json&)> change;     // Edit
};

ObjectPatch::ObjectPatch() = default;
ObjectPatch::~ObjectPatch() = default;
ObjectPatch::ObjectPatch(ObjectPatch&&) noexcept = default;
ObjectPatch& ObjectPatch::operator=(ObjectPatch&&) noexcept = default;

ObjectPatch::Entry& ObjectPatch::entry(std::string_view name)
{
    if (const auto it = index_.find(name); it != index_.end()) {
        return *entries_[it->second];
    }
    index_.emplace(std::string(name), entries_.size());
    auto& added = entries_.emplace_back(std::make_unique<Entry>());
    added->name = std::string(name);
    return *added;
}

ObjectPatch& ObjectPatch::set(std::string_view name, Json value)
{
    Entry& e = entry(name);
    e = Entry{.name = std::move(e.name), .kind = Entry::Kind::Set, .value = std::move(value)};
    return *this;
}

ObjectPatch& ObjectPatch::remove(std::string_view name)
{
    Entry& e = entry(name);
    e = Entry{.name = std::move(e.name), .kind = Entry::Kind::Remove};
    return *this;
}

ObjectPatch& ObjectPatch::within(std::string_view name, std::function<Json(const Json& stored)> whole)
{
    Entry& e = entry(name);
    if (e.kind != Entry::Kind::Within || !e.inner) {
        e = Entry{.name = std::move(e.name), .kind = Entry::Kind::Within, .inner = std::make_unique<ObjectPatch>()};
    }
    if (whole) {
        e.whole = std::move(whole);
    }
    return *e.inner;
}

ObjectPatch& ObjectPatch::edit(std::string_view name, std::function<void(Json& member)> change)
{
    Entry& e = entry(name);
    e = Entry{.name = std::move(e.name), .kind = Entry::Kind::Edit, .change = std::move(change)};
    return *this;
}

bool ObjectPatch::empty() const { return entries_.empty(); }

std::optional<std::size_t> ObjectPatch::find(std::string_view name) const
{
    const auto it = index_.find(name);
    return it == index_.end() ? std::nullopt : std::optional(it->second);
}

// Writes patched object texts, noting what it leaves out that could not be read.
struct Patcher {
    using Entry = ObjectPatch::Entry;

    std::vector<std::string_view> dropped;
    std::string not_an_object;  // why the top-level text is no object

    // The value a member that is missing (or holds no object to change: `stored`, null where it is missing or cannot
    // be read) takes from its entry; none: not added.
    static std::optional<Json> fresh_value(const Entry& e, const Json& stored = Json())
    {
        switch (e.kind) {
        case Entry::Kind::Set: return e.value;
        case Entry::Kind::Remove: return std::nullopt;
        case Entry::Kind::Within: return e.whole ? e.whole(stored) : fresh_object(*e.inner);
        case Entry::Kind::Edit: {
            Json member;
            e.change(member);
            return member.is_null() ? std::nullopt : std::optional<Json>(std::move(member));
        }
        }
        return std::nullopt;
    }

    // An object of what `patch` sets, for a member that has no object to change.
    static Json fresh_object(const ObjectPatch& patch)
    {
        Json object = Json::object();
        for (const auto& e : patch.entries_) {
            if (auto value = fresh_value(*e)) {
                object[e->name] = std::move(*value);
            }
        }
        return object;
    }

    // A value the new text replaces: kept aside when it could not be read.
    void replaced(std::string_view old_text)
    {
        if (!parse_tree(old_text)) {
            dropped.push_back(old_text);
        }
    }

    // The name of a member as written (quotes included); none when it cannot be read.
    static std::optional<std::string> name_of(std::string_view key)
    {
        if (key.find('\\') == std::string_view::npos) {
            return std::string(key.substr(1, key.size() - 2));
        }
        auto read = parse_tree(key);
        if (!read || !read->root.is_string()) {
            return std::nullopt;
        }
        return read->root.get<std::string>();
    }

    // The new text of a member's value, from its old text, `depth` levels down.
    std::string value(const Entry& e, std::string_view old_text, std::size_t depth)
    {
        switch (e.kind) {
        case Entry::Kind::Set: replaced(old_text); return object_split::indented(e.value, depth);
        case Entry::Kind::Remove: break;
        case Entry::Kind::Within:
            if (old_text.starts_with('{')) {
                // An object the patch changes nothing in keeps its text, however it is laid out.
                return e.inner->empty() ? std::string(old_text) : object(old_text, *e.inner, depth);
            }
            {
                // The value it replaces, as read: null where it cannot be read, and then kept aside.
                const auto read = parse_tree(old_text);
                if (!read) {
                    dropped.push_back(old_text);
                }
                return object_split::indented(fresh_value(e, read ? read->root : Json()).value_or(Json::object()),
                                              depth);
            }
        case Entry::Kind::Edit: return edited(e, old_text, depth);
        }
        return {};
    }

    std::string edited(const Entry& e, std::string_view old_text, std::size_t depth)
    {
        if (old_text.starts_with('{')) {
            if (auto read = ObjectText::read(old_text)) {
                Json member = read->readable();
                e.change(member);
                if (member == read->readable()) {
                    return std::string(old_text);  // left as it was: its text, however it is laid out
                }
                if (member.is_object()) {
                    if (read->loses_unreadable(member)) {
                        dropped.push_back(old_text);
                    }
                    return read->write(member, depth);
                }
                if (!read->complete()) {
                    dropped.push_back(old_text);
                }
                return object_split::indented(member, depth);
            }
        }
        auto tree = parse_tree(old_text);
        Json member = tree ? std::move(tree->root) : Json();
        const Json before = member;
        e.change(member);
        if (tree && member == before) {
            return std::string(old_text);
        }
        if (!tree) {
            dropped.push_back(old_text);
        }
        return object_split::indented(member, depth);
    }

    // The patched text of an object text whose members stand `depth` + 1 levels down.
    std::string object(std::string_view text, const ObjectPatch& patch, std::size_t depth)
    {
        auto split = object_split::split_members(text);
        if (!split) {
            not_an_object = split.error();  // only a top-level text can be no object: the others start with a brace
            dropped.push_back(text);
            split = object_split::Split{};
        }
        std::vector<bool> used(patch.entries_.size());
        const auto entry_for = [&](std::string_view key) -> const Entry* {
            if (patch.entries_.empty()) {
                return nullptr;
            }
            const auto name = name_of(key);
            const auto found = name ? patch.find(*name) : std::nullopt;
            if (!found) {
                return nullptr;
            }
            used[*found] = true;
            return patch.entries_[*found].get();
        };
        const std::string indent(2 * (depth + 1), ' ');
        std::string out;
        out.reserve(text.size() + 64);
        out += '{';
        bool first = true;
        const auto member = [&](std::string_view key, std::string_view value_text) {
            out += first ? "\n" : ",\n";
            first = false;
            out += indent;
            out += key;
            out += ": ";
            out += value_text;
        };
        for (const MemberText& span : split->spans) {
            const Entry* e = entry_for(span.name);
            if (e == nullptr) {
                member(span.name, span.value);
            } else if (e->kind == Entry::Kind::Remove) {
                replaced(span.value);
            } else {
                member(span.name, value(*e, span.value, depth + 1));
            }
        }
        // The member a cut ran into keeps its complete fields when it is an object; the rest of its text is dropped
        // with the text from the cut on.
        if (const auto& cut = split->cut) {
            const Entry* e = entry_for(cut->name);
            static const ObjectPatch unchanged;
            const bool removed = e != nullptr && e->kind == Entry::Kind::Remove;
            // (As deep as a reader reads a cut member in part: a text of nothing but opening braces is no reason to
            // run out of stack.)
            if (!removed && cut->value.starts_with('{') && (e == nullptr || e->kind != Entry::Kind::Set) &&
                depth < max_depth) {
                // What it leaves out lies in the rest of the text, which is handed back whole below.
                const std::size_t kept = dropped.size();
                member(cut->name, e != nullptr && e->kind == Entry::Kind::Edit
                                      ? edited(*e, cut->value, depth + 1)
                                      : object(cut->value, e != nullptr ? *e->inner : unchanged, depth + 1));
                dropped.resize(kept);
            } else if (e != nullptr) {
                if (auto fresh = fresh_value(*e)) {
                    member(cut->name, object_split::indented(*fresh, depth + 1));
                }
            }
        }
        for (const std::string_view stray : split->stray) {
            dropped.push_back(stray);
        }
        if (const std::optional<std::string_view>& rest = split->rest;
            rest && rest->find_first_not_of(" \t\r\n") != std::string_view::npos) {
            dropped.push_back(*rest);
        }
        for (std::size_t i = 0; i < patch.entries_.size(); ++i) {
            if (used[i]) {
                continue;
            }
            const Entry& e = *patch.entries_[i];
            if (auto fresh = fresh_value(e)) {
                member(compact(Json(e.name)), object_split::indented(*fresh, depth + 1));
            }
        }
        out += first ? "}" : "\n" + std::string(2 * depth, ' ') + "}";
        return out;
    }
};

PatchedText patch_object_text(std::string_view text, const ObjectPatch& patch)
{
    PatchedText patched;
    Patcher patcher;
    patched.text = patcher.object(text, patch, 0);
    patched.not_an_object = std::move(patcher.not_an_object);
    std::ranges::sort(patcher.dropped, {}, [](std::string_view t) { return t.data(); });
    patched.dropped.reserve(patcher.dropped.size());
    for (const std::string_view t : patcher.dropped) {
        patched.dropped.emplace_back(t);
    }
    return patched;
}

}  // namespace json_text
