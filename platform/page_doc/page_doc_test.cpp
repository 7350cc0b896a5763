/*
 * Tests for page_doc's Document, run through its free helpers and its methods. The typed getters
 * answer only keys holding their own kind. A bool flag is consumed once, and a plain string can be
 * seeded into a Text object. Text edits count characters rather than bytes, and pending operations
 * turn into change hashes on commit. A clone is independent of its original.
 */
#include "page_doc/page_doc.hpp"

#include <gtest/gtest.h>

#include <set>

namespace page_doc {
namespace {

TEST(PageDoc, TypedGettersAnswerOnlyTheirKind)
{
    Document doc;
    doc.put_int("int", 1);
    doc.put_f64("float", 1.0);
    doc.put_uint("uint", 7);
    doc.put_bool("flag", true);
    doc.put_str("word", "true");
    const ObjId text = doc.put_text_object("field");
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "merged"));

    // A key put as an integer is not answered as a double, so the typed getters do no numeric
    // promotion.
    EXPECT_EQ(doc_f64(doc, "int"), std::nullopt);
    EXPECT_EQ(doc_f64(doc, "float"), 1.0);
    EXPECT_EQ(doc_bool(doc, "flag"), true);
    EXPECT_EQ(doc_bool(doc, "word"), std::nullopt);
    EXPECT_EQ(doc_string(doc, "word"), "true");
    // doc_string answers only plain strings, never a Text object, while doc_text (next lines)
    // answers both a Text object and a plain string.
    EXPECT_EQ(doc_string(doc, "field"), std::nullopt);
    EXPECT_EQ(doc_text(doc, "field"), "merged");
    EXPECT_EQ(doc_text(doc, "word"), "true");
    EXPECT_EQ(doc_text(doc, "flag"), std::nullopt);
    // doc_value yields the scalar for scalar keys only; the Text object under "field" gives
    // nullopt.
    EXPECT_EQ(doc_value(doc, "uint"), ScalarValue(std::uint64_t{7}));
    EXPECT_EQ(doc_value(doc, "field"), std::nullopt);
    EXPECT_EQ(doc_bool(doc, std::string("missing")), std::nullopt);
    // keys() comes back in sorted order, not in insertion order.
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"field", "flag", "float", "int", "uint", "word"}));
    EXPECT_EQ(doc.keys_starting_with("fl"), (std::vector<std::string>{"flag", "float"}));
    EXPECT_EQ(doc.keys_starting_with("field"), (std::vector<std::string>{"field"}));
    EXPECT_EQ(doc.keys_starting_with("x"), (std::vector<std::string>{}));
    // An empty prefix matches every key, so the count equals the document's size.
    EXPECT_EQ(doc.keys_starting_with("").size(), doc.size());
}

TEST(PageDoc, APressActsOnce)
{
    Document doc;
    doc.put_bool("press", true);
    doc.put_str("word", "true");
    // The first take on a true flag answers true and leaves false behind, so a second take answers
    // false.
    EXPECT_TRUE(take_doc_flag(doc, "press"));
    EXPECT_EQ(doc_bool(doc, "press"), false);
    EXPECT_FALSE(take_doc_flag(doc, "press"));
    // A string "true" is not a flag, and take_doc_flag leaves it unchanged (checked two lines
    // below).
    EXPECT_FALSE(take_doc_flag(doc, "word"));
    EXPECT_FALSE(take_doc_flag(doc, "missing"));
    EXPECT_EQ(doc_string(doc, "word"), "true");
    EXPECT_FALSE(doc.contains("missing"));
}

TEST(PageDoc, SeedTextObject)
{
    Document doc;
    doc.put_str("name", "Office VPN");
    // Seeding turns the plain string under "name" into a Text object holding the same characters.
    const ObjId seeded = seed_text_object(doc, "name");
    EXPECT_FALSE(seeded.is_root());
    EXPECT_TRUE(std::holds_alternative<TextObject>(*doc.get("name")));
    EXPECT_EQ(doc_text(doc, "name"), "Office VPN");
    EXPECT_EQ(seed_text_object(doc, "name"), seeded) << "an existing Text object is kept";

    // A missing key is seeded as a new empty Text object with its own id.
    const ObjId empty = seed_text_object(doc, "missing");
    EXPECT_EQ(doc_text(doc, "missing"), "");
    doc.put_bool("flag", true);
    // A bool under the key is replaced by an empty Text object; its value is not carried over as
    // text.
    seed_text_object(doc, "flag");
    EXPECT_EQ(doc_text(doc, "flag"), "");
    EXPECT_NE(empty, seeded);
}

TEST(PageDoc, TextEditsCountCharacters)
{
    Document doc;
    // Indices and counts for splice_text are in characters: "Grüße" has five, and ü and ß are each
    // two bytes in UTF-8.
    const ObjId id = doc.put_text_object("t");
    ASSERT_TRUE(doc.splice_text(id, 0, 0, "Grüße"));
    ASSERT_TRUE(doc.splice_text(id, 2, 2, "ü"));  // "Grü" + "ü" + "e"... replaces "üß"
    EXPECT_EQ(doc.text(id), "Grüe");
    // update_text replaces the whole text; the pair below checks a change whose old and new emoji
    // share leading bytes but are different characters.
    ASSERT_TRUE(doc.update_text(id, "Grüne 🌿e"));
    EXPECT_EQ(doc.text(id), "Grüne 🌿e");
    ASSERT_TRUE(doc.update_text(id, "Grüne 🌱e"));  // shares leading emoji bytes with the old text
    EXPECT_EQ(doc.text(id), "Grüne 🌱e");

    // The text now has 8 characters, so a position of 20 is past the end and is refused.
    EXPECT_FALSE(doc.splice_text(id, 20, 0, "x"));
    // Deleting 2 characters at position 8 would run past the end, so the edit is refused.
    EXPECT_FALSE(doc.splice_text(id, 8, 2, ""));
    // A lone byte that is not valid UTF-8 is refused; the check on the next line shows that none
    // of the three failed edits changed the text.
    EXPECT_FALSE(doc.splice_text(id, 0, 0, "\xff"));
    EXPECT_EQ(doc.text(id), "Grüne 🌱e");

    // Replacing the key drops the object; edits of the old id fail.
    doc.put_str("t", "plain");
    EXPECT_EQ(doc.text(id), std::nullopt);
    EXPECT_FALSE(doc.update_text(id, "x"));
}

TEST(PageDoc, PendingOperationsCommitIntoHeads)
{
    Document doc;
    // A fresh document has nothing pending, so commit yields no hash and there are no heads.
    EXPECT_EQ(doc.pending_ops(), 0u);
    EXPECT_EQ(doc.commit(), std::nullopt);
    EXPECT_TRUE(doc.get_heads().empty());

    doc.put_bool("a", true);
    const ObjId id = doc.put_text_object("b");
    ASSERT_TRUE(doc.splice_text(id, 0, 0, "héllo"));
    // "héllo" is six bytes but counts as five operations, one per character.
    EXPECT_EQ(doc.pending_ops(), 7u);  // two puts and five characters
    // Removing an absent key reports false and adds no pending operation.
    EXPECT_FALSE(doc.remove("nothing"));
    EXPECT_EQ(doc.pending_ops(), 7u);

    // effective_heads previews the hash that a commit of the pending operations would produce.
    const auto effective = doc.effective_heads();
    EXPECT_TRUE(doc.committed_heads().empty()) << "looking does not commit";
    const auto first = doc.commit();
    ASSERT_TRUE(first);
    EXPECT_EQ(doc.pending_ops(), 0u);
    EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{*first});
    EXPECT_EQ(effective, std::vector<ChangeHash>{*first});
    // A change hash prints as 64 hex characters, that is 32 bytes.
    EXPECT_EQ(first->to_hex().size(), 64u);

    // After a further put, get_heads reports a single head that differs from the committed one, so
    // the pending put is reflected in it.
    doc.put_bool("a", false);
    const auto second = doc.get_heads();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second.front(), *first);
}

TEST(PageDoc, ChangeHashesDependOnActorHistoryAndContent)
{
    const ActorId actor = ActorId::random();
    // An actor id prints as 32 hex characters, that is 16 bytes.
    EXPECT_EQ(actor.to_hex_string().size(), 32u);
    EXPECT_NE(actor, ActorId::random());

    // Builds one committed change and one pending put, then reads the heads. Equal actor and value
    // give equal heads, and changing either gives different heads.
    const auto heads_after = [&](const ActorId& who, double value) {
        Document doc(who);
        doc.put_f64("display.scale", 1.0);
        doc.commit();
        doc.put_f64("display.scale", value);
        return doc.get_heads();
    };
    EXPECT_EQ(heads_after(actor, 2.0), heads_after(actor, 2.0));
    EXPECT_NE(heads_after(actor, 2.0), heads_after(actor, 1.5));
    EXPECT_NE(heads_after(actor, 2.0), heads_after(ActorId::random(), 2.0));
}

TEST(PageDoc, CloneIsIndependent)
{
    Document doc;
    doc.put_str("k", "v");
    const ObjId id = seed_text_object(doc, "field");
    // The clone keeps the actor and the pending operations of the original.
    Document copy = doc.clone();
    EXPECT_EQ(copy.actor_id(), doc.actor_id());
    EXPECT_EQ(copy.pending_ops(), doc.pending_ops());
    EXPECT_EQ(copy.get_heads(), doc.effective_heads()) << "a clone commits to the heads the original would have";
    EXPECT_GT(doc.pending_ops(), 0u);

    // Edits on the copy use the id taken from the original and leave the original's values as they
    // were.
    ASSERT_TRUE(copy.update_text(id, "only in the copy"));
    copy.put_bool("k", false);
    EXPECT_EQ(doc_text(doc, "field"), "");
    EXPECT_EQ(doc_string(doc, "k"), "v");
    EXPECT_EQ(to_string(ROOT), "Root");

    // revision() grows with each put.
    const std::uint64_t revision = doc.revision();
    doc.put_bool("z", true);
    EXPECT_GT(doc.revision(), revision);
}

}  // namespace
}  // namespace page_doc
