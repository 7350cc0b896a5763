#include "accounts/shown_failure.hpp"

#include "vorn_log/log.hpp"

#include <array>

namespace settings::accounts {

namespace {

// A failure quoted from below: it holds `phrase` (and `also`, when given).
struct QuotedFailure {
    std::string_view phrase;
    std::string_view also;
    std::string_view sentence;
};

// The vault's, the stores' and the journal's own words, most specific first.
constexpr std::array<QuotedFailure, 14> quoted_failures{{
    {"credential vault ", " has format ", failure_sentences::vault_newer},
    {" was sealed with another key", {}, failure_sentences::vault_other_key},
    {"its key is neither in the desktop Secret Service", {}, failure_sentences::vault_key_missing},
    {"its key file ", " is missing and the desktop", failure_sentences::vault_key_missing},
    {"its key file ", {}, failure_sentences::vault_key_unreadable},
    {"libsodium is unavailable", {}, failure_sentences::vault_no_encryption},
    {"credential vault ", " is damaged", failure_sentences::vault_damaged},
    {"credential vault cannot be read", {}, failure_sentences::vault_unreadable},
    {"could not read credential vault", {}, failure_sentences::vault_unreadable},
    {"could not save the credential vault", {}, failure_sentences::vault_not_saved},
    {"could not recover credential vault", {}, failure_sentences::vault_not_saved},
    {"account store ", " is invalid", failure_sentences::store_damaged},
    {"could not read account store", {}, failure_sentences::store_unreadable},
    {"account sync status ", " is invalid", failure_sentences::statuses_damaged},
}};

constexpr std::string_view statuses_read = "could not read account sync status";

// The sentence for what `part` quotes; empty when it quotes nothing from below.
std::string_view sentence_for(std::string_view part)
{
    for (const QuotedFailure& quoted : quoted_failures) {
        if (part.find(quoted.phrase) != std::string_view::npos &&
            (quoted.also.empty() || part.find(quoted.also) != std::string_view::npos)) {
            return quoted.sentence;
        }
    }
    if (part.find(statuses_read) != std::string_view::npos) {
        return failure_sentences::statuses_unreadable;
    }
    // Any other text with a path in it is what a file's reading or writing said.
    if (part.find('/') != std::string_view::npos) {
        return part.find("could not read") != std::string_view::npos ? failure_sentences::files_unreadable
                                                                     : failure_sentences::files_not_saved;
    }
    return {};
}

}  // namespace

std::string shown_failure(std::string_view failure)
{
    // The failure first, then what its undoing met ("...; rollback also failed: ..."): the first part says what did
    // not happen.
    const std::size_t joint = failure.find("; ");
    const std::string_view first = failure.substr(0, joint);
    std::string_view sentence = sentence_for(first);
    if (sentence.empty()) {
        if (joint == std::string_view::npos || sentence_for(failure.substr(joint)).empty()) {
            return std::string(failure);
        }
        sentence = first;  // the rest quotes the files below: the log has it
    }
    VORN_WARN("accounts", "{}", failure);
    return std::string(sentence);
}

}  // namespace settings::accounts
