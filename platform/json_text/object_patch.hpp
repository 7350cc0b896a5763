#pragma once
// A change to the text of a stored JSON object that names what it changes: every member it does not name keeps its
// text and is never read, so that changing one field of a large file (28 MB of notification rules) costs a scan of
// the text, not a tree of it.
//
//   json_text::ObjectPatch patch;
//   patch.set("version", 1);
//   auto& notifications = patch.within("notifications");
//   notifications.set("do_not_disturb", true);                       // one field; the others keep their text
//   notifications.within("per_app").within("org.example.Mail").set("sounds", false);
//   json_text::PatchedText patched = json_text::patch_object_text(text, patch);
//
// Members are found as ObjectText finds them (object_split.hpp). A named member that stands more than once is changed
// wherever it stands, so that every reader takes the change. A member the patch adds goes at the end of its object,
// in the order the patch named it. What is written anew is laid out like pretty(), two spaces per level.
//
// Nothing that was read is lost without a trace: what the new text leaves out and could not be read (a stray
// character or a comment between members, the text from where a cut file ends, a value that could not be read and
// that the patch replaced, a whole text that is no object) is handed back in `dropped`, for a copy kept aside.

#include "json_text/json_text.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace json_text {

class ObjectPatch {
public:
    ObjectPatch();
    ~ObjectPatch();
    ObjectPatch(ObjectPatch&&) noexcept;
    ObjectPatch& operator=(ObjectPatch&&) noexcept;
    ObjectPatch(const ObjectPatch&) = delete;
    ObjectPatch& operator=(const ObjectPatch&) = delete;

    // Member `name` becomes `value`.
    ObjectPatch& set(std::string_view name, Json value);
    // Member `name` goes.
    ObjectPatch& remove(std::string_view name);
    // The changes inside the object member `name` (the same patch for every call with that name): its other fields
    // keep their text. Where the member is missing or holds no object, it becomes `whole(stored)` when that is given
    // (`stored`: the member's value, null where it is missing or cannot be read), else an object of what the inner
    // patch sets.
    ObjectPatch& within(std::string_view name, std::function<Json(const Json& stored)> whole = nullptr);
    // Member `name` read as ObjectText reads it (an object in part, fields that cannot be read left out; any other
    // value whole; null when it is missing or cannot be read at all) and changed by `change`; what `change` leaves as
    // it was keeps its text. A member that was missing and that `change` leaves null is not added.
    ObjectPatch& edit(std::string_view name, std::function<void(Json& member)> change);

    // Whether the patch changes nothing.
    [[nodiscard]] bool empty() const;

    struct Entry;

private:
    friend struct Patcher;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    Entry& entry(std::string_view name);
    // The place of the entry named `name` in entries_.
    [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const;

    std::vector<std::unique_ptr<Entry>> entries_;  // in the order they were named
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

struct PatchedText {
    std::string text;
    // What the new text leaves out that could not be read, in text order.
    std::vector<std::string> dropped;
    // Why the old text could not be read as an object at all (it was then replaced whole); empty when it could.
    std::string not_an_object;
};

// `text` with `patch` applied: a blank text counts as the empty object, and so does a text that is no object at all
// (it is then dropped whole).
[[nodiscard]] PatchedText patch_object_text(std::string_view text, const ObjectPatch& patch);

}  // namespace json_text
