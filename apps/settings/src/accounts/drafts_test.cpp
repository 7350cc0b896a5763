// The account form's validation (every sentence, in the order of the checks), the drafts it builds, the mail
// provider presets and the ids of new accounts.

#include "accounts/drafts.hpp"
#include "accounts/test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace settings::accounts {
namespace {

using namespace testing;

// The store holds a mail account, a WebDAV account with extra config members and a CalDAV account whose secret
// was lost; the vault has the first two secrets.
class Drafts : public ::testing::Test {
protected:
    Drafts()
    {
        Snapshot s;
        s.store.accounts = {mail_account("ada@example.org", "ada@example.org"), webdav_account("dav-1")};
        s.store.accounts[1].enabled = false;
        s.store.accounts[1].config["extra"] = "kept";
        Account caldav("caldav-1", "caldav");
        caldav.display_name = "Calendar";
        caldav.config =
            Json{{"display_name", "Calendar"}, {"server_url", "https://cal.example.org"}, {"username", "c"}};
        s.store.accounts.push_back(caldav);
        s.secrets = {{"ada@example.org", "mail secret"}, {"dav-1", "dav secret"}};
        seed(paths_, s);
    }

    TempHome home_;
    AccountPaths paths_{.root = home_.root()};
};

struct RefusalCase {
    std::string name;
    AccountKind kind;
    std::optional<std::string> editing_id;
    std::string display_name;
    std::string identity;
    std::string server_url;
    std::string password;
    std::string_view sentence;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class DraftRefusals : public Drafts, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DraftRefusals, EachRuleStopsWithItsSentenceAndWritesNothing)
{
    const RefusalCase& c = GetParam();
    const Snapshot before = snapshot(paths_);
    const auto draft = save_account_draft(paths_, c.kind, c.editing_id, std::nullopt,
                                          {.display_name = c.display_name,
                                           .identity = c.identity,
                                           .username = {},
                                           .server_url = c.server_url,
                                           .password = c.password});
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error(), c.sentence);
    EXPECT_EQ(snapshot(paths_), before);
}

constexpr auto Mail = AccountKind::Mail;
constexpr auto CalDav = AccountKind::CalDav;
constexpr auto WebDav = AccountKind::WebDav;
constexpr auto Nextcloud = AccountKind::Nextcloud;
namespace s = draft_sentences;

INSTANTIATE_TEST_SUITE_P(
    Sentences, DraftRefusals,
    ::testing::Values(
        // The display name comes first, whatever the other fields hold.
        RefusalCase{"blank_name", CalDav, {}, " \t\u00a0", "", "nonsense", "", s::display_name},
        RefusalCase{"mail_without_address", Mail, {}, "Work", "  ", "", "pw", s::email},
        RefusalCase{"dav_without_user", WebDav, {}, "Files", "", "https://dav.example.org", "pw", s::username},
        RefusalCase{"url_not_a_url", CalDav, {}, "Cal", "ada", "dav.example.org/cal", "pw", s::server_url},
        RefusalCase{"url_empty", Nextcloud, {}, "Cloud", "ada", "   ", "pw", s::server_url},
        RefusalCase{"url_only_slashes", Nextcloud, {}, "Cloud", "ada", "https:///", "pw", s::server_url},
        RefusalCase{"plain_http_even_local", CalDav, {}, "Cal", "ada", "http://localhost:5232/", "pw", s::https},
        RefusalCase{"other_scheme", WebDav, {}, "Files", "ada", "ftp://files.example.org", "pw", s::https},
        RefusalCase{"user_in_url", WebDav, {}, "Files", "ada", "https://ada@dav.example.org", "pw", s::url_credentials},
        RefusalCase{"password_in_url",
                    CalDav,
                    {},
                    "Cal",
                    "ada",
                    "https://ada:secret@cal.example.org/",
                    "pw",
                    s::url_credentials},
        RefusalCase{"mail_without_at", Mail, {}, "Work", "ada.example.org", "", "pw", s::valid_email},
        RefusalCase{"mail_inner_space", Mail, {}, "Work", "ada @example.org", "", "pw", s::valid_email},
        RefusalCase{"mail_inner_no_break_space", Mail, {}, "Work", "ada@exa\u00a0mple.org", "", "pw", s::valid_email},
        RefusalCase{"new_without_password", CalDav, {}, "Cal", "ada", "https://cal.example.org", " \n ", s::password},
        RefusalCase{"edit_gone", CalDav, "caldav-gone", "Cal", "ada", "https://cal.example.org", "",
                    s::no_longer_exists},
        RefusalCase{"edit_other_type", CalDav, "dav-1", "Cal", "ada", "https://cal.example.org", "", s::type_changed},
        RefusalCase{"same_address_other_case", Mail, {}, "Again", "ADA@Example.org", "", "pw", s::already_configured},
        RefusalCase{
            "mail_settings_not_text", Mail, {}, "Bad \xff name", "bob@example.org", "", "pw", s::email_settings},
        RefusalCase{"edit_lost_secret", CalDav, "caldav-1", "Cal", "c", "https://cal.example.org", "  ",
                    s::no_credential}),
    [](const auto& info) { return info.param.name; });

TEST_F(Drafts, NewMailAccountGetsItsIdServersAndTrimmedSecret)
{
    const auto draft = save_account_draft(paths_, Mail, {}, {},
                                          {.display_name = "  Bob at home ",
                                           .identity = " Bob@Example.ORG\u3000",
                                           .username = "",
                                           .password = "  correct horse \t"});
    ASSERT_TRUE(draft) << draft.error();
    EXPECT_EQ(draft->account.id, "bob@example.org");
    EXPECT_EQ(draft->account.type_id, "email");
    EXPECT_EQ(draft->account.display_name, "Bob at home");
    EXPECT_TRUE(draft->account.enabled);
    EXPECT_EQ(draft->secret.view(), "correct horse");
    const auto config = decode_config_value<AccountConfig>(draft->account.config);
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, (AccountConfig{.display_name = "Bob at home",
                                      .email = "Bob@Example.ORG",
                                      .imap_host = "imap.example.org",
                                      .imap_port = 993,
                                      .imap_tls = true,
                                      .smtp_host = "smtp.example.org",
                                      .smtp_port = 465,
                                      .smtp_tls = true,
                                      .username = "Bob@Example.ORG"}));
    // A single character on each side of "@" is an address.
    EXPECT_TRUE(save_account_draft(paths_, Mail, {}, {}, {.display_name = "x", .identity = "a@b", .password = "p"}));
}

TEST_F(Drafts, NewDavAccountsGetAUuidIdAndTheServerWithoutTrailingSlashes)
{
    const std::regex uuid_id("caldav-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto caldav = save_account_draft(paths_, CalDav, {}, {},
                                           {.display_name = "Team",
                                            .identity = " ada ",
                                            .server_url = "  https://cal.example.org/dav///  ",
                                            .password = "pw"});
    ASSERT_TRUE(caldav) << caldav.error();
    EXPECT_TRUE(std::regex_match(caldav->account.id, uuid_id)) << caldav->account.id;
    EXPECT_EQ(caldav->account.config,
              (Json{{"display_name", "Team"}, {"server_url", "https://cal.example.org/dav"}, {"username", "ada"}}));

    const auto cloud = save_account_draft(
        paths_, Nextcloud, {}, "nextcloud-reserved",
        {.display_name = "Cloud", .identity = "ada", .server_url = "https://:@cloud.example.org/", .password = "pw"});
    ASSERT_TRUE(cloud) << cloud.error();
    EXPECT_EQ(cloud->account.id, "nextcloud-reserved");  // the id the check was made for
    EXPECT_EQ(cloud->account.config, (Json{{"id", "nextcloud-reserved"},
                                           {"label", "Cloud"},
                                           {"server_url", "https://:@cloud.example.org"},
                                           {"username", "ada"}}));
    EXPECT_NE(new_account_id(WebDav, ""), new_account_id(WebDav, ""));
}

TEST_F(Drafts, EditingKeepsWhatTheFormDoesNotShowAndAnEmptyPasswordKeepsTheSavedOne)
{
    const auto webdav = save_account_draft(
        paths_, WebDav, "dav-1", {},
        {.display_name = "Renamed", .identity = "sam2", .server_url = "https://files.example.org/", .password = ""});
    ASSERT_TRUE(webdav) << webdav.error();
    EXPECT_EQ(webdav->account.id, "dav-1");
    EXPECT_FALSE(webdav->account.enabled);
    EXPECT_EQ(webdav->account.tint, 4);
    EXPECT_EQ(webdav->account.config["base_url"], "https://files.example.org");
    EXPECT_EQ(webdav->account.config["label"], "Renamed");
    EXPECT_EQ(webdav->account.config["username"], "sam2");
    EXPECT_EQ(webdav->account.config["enabled"], true);  // stored members stay
    EXPECT_EQ(webdav->account.config["extra"], "kept");
    EXPECT_EQ(webdav->secret.view(), "dav secret");

    const auto mail = save_account_draft(
        paths_, Mail, "ada@example.org", {},
        {.display_name = "Ada", .identity = "ada@example.org", .username = " ", .password = " new "});
    ASSERT_TRUE(mail) << mail.error();
    EXPECT_EQ(mail->account.config["username"], "ada@example.org");  // an empty login name is the address
    EXPECT_EQ(mail->account.config["imap_host"], "imap.example.org");  // servers stay as stored
    EXPECT_EQ(mail->secret.view(), "new");
}

TEST_F(Drafts, UnreadableStoreOrVaultStopsTheDraft)
{
    write_file(*paths_.store_path(), "{not json");
    auto draft = save_account_draft(
        paths_, CalDav, {}, {},
        {.display_name = "Cal", .identity = "a", .server_url = "https://c.example.org", .password = "pw"});
    ASSERT_FALSE(draft);
    EXPECT_TRUE(draft.error().starts_with("could not read account store: account store ")) << draft.error();

    seed(paths_, two_accounts());
    write_file(*paths_.vault_path(), "VORNVLT1 but damaged beyond repair .............................");
    draft = save_account_draft(
        paths_, CalDav, {}, {},
        {.display_name = "Cal", .identity = "a", .server_url = "https://c.example.org", .password = "pw"});
    ASSERT_FALSE(draft);
    EXPECT_TRUE(draft.error().starts_with("could not open credential vault: credential vault ")) << draft.error();
}

struct PresetCase {
    std::string email;
    std::string imap;
    std::string smtp;
};

TEST(MailProviderPreset, KnownProvidersByDomainOthersByRule)
{
    const PresetCase cases[] = {
        {"ada@gmail.com", "imap.gmail.com", "smtp.gmail.com"},
        {"ada@GoogleMail.com", "imap.gmail.com", "smtp.gmail.com"},
        {"ada@outlook.com", "outlook.office365.com", "smtp.office365.com"},
        {"ada@HOTMAIL.COM", "outlook.office365.com", "smtp.office365.com"},
        {"ada@live.com", "outlook.office365.com", "smtp.office365.com"},
        {"ada@yahoo.com", "imap.mail.yahoo.com", "smtp.mail.yahoo.com"},
        {"ada@icloud.com", "imap.mail.me.com", "smtp.mail.me.com"},
        {"ada@me.com", "imap.mail.me.com", "smtp.mail.me.com"},
        {"ada@mail.gmail.com", "imap.mail.gmail.com", "smtp.mail.gmail.com"},  // exact domains only
        {"ada@Example.ORG", "imap.example.org", "smtp.example.org"},
        {"ada@b@c", "imap.b@c", "smtp.b@c"},  // split at the first "@"
    };
    for (const PresetCase& c : cases) {
        AccountConfig config{.email = c.email, .imap_port = 143, .imap_tls = false, .smtp_port = 25};
        mail_provider_preset(config);
        EXPECT_EQ(config.imap_host, c.imap) << c.email;
        EXPECT_EQ(config.smtp_host, c.smtp) << c.email;
        EXPECT_EQ(config.username, c.email);
        EXPECT_EQ(config.display_name, "ada");
        EXPECT_EQ(config.imap_port, 143);  // ports and TLS flags are never touched
        EXPECT_FALSE(config.imap_tls);
        EXPECT_EQ(config.smtp_port, 25);
    }
    AccountConfig kept{.display_name = "Mine", .email = "x@y.org", .username = "login"};
    mail_provider_preset(kept);
    EXPECT_EQ(kept.display_name, "Mine");
    EXPECT_EQ(kept.username, "login");

    AccountConfig no_at{.email = "nobody"};
    mail_provider_preset(no_at);
    EXPECT_EQ(no_at, AccountConfig{.email = "nobody"});
}

}  // namespace
}  // namespace settings::accounts
