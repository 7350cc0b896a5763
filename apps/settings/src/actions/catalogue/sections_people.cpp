// External Accounts, Users, Devices & Sync and Agent Models.

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/sections.hpp"
#include "actions/catalogue/support.hpp"
#include "setting_tables/device_labels.hpp"

#include <fmt/format.h>

#include <array>

namespace settings::actions::catalogue {

// ---- External Accounts ------------------------------------------------------------------------------------------------

std::optional<ActionSpec> account_action(std::string_view id, std::string_view title, std::uint8_t effect_class,
                                         const AccountOperation& operation, bool destructive)
{
    // Only the Test operation gets a contract, tagging it as a network probe; every other account
    // operation passes an empty optional to fixed_action.
    std::optional<vorn_actions::ActionContract> contract;
    if (std::holds_alternative<AccountOperation::Test>(operation.value)) {
        contract = tags({"device-local", "accounts", "network-probe"});
    }
    // fixed_action yields an optional, so each caller must cope with no spec being built.
    auto spec = fixed_action(id, title, operation, std::move(contract), effect_class);
    // The destructive mark is applied only when a spec exists. The rvalue-qualified builder
    // consumes *spec, which is why the result is returned directly rather than kept in spec.
    if (spec && destructive) {
        return std::move(*spec).destructive();
    }
    return spec;
}

// Builds one account's resource, addressed as "settings.account:<id>". clean_label is given the
// account id alongside the display name.
Resource external_account_resource(const account_registry::Account& account)
{
    using A = AccountOperation;
    // The reference into account is captured by the operations below as copies of the id. The
    // account must outlive only this call.
    const std::string& id = account.id;
    Resource resource("settings.account:" + id, "settings.external-account", clean_label(account.display_name, id));
    add_action(resource, account_action("open", "Open account", effect_navigation, A(A::Open{id}), false));
    add_action(resource, account_action("edit", "Edit account details", effect_navigation, A(A::Edit{id}), false));
    add_action(resource,
               account_action("reauthenticate", "Sign in again", effect_navigation, A(A::Reauthenticate{id}), false));
    // The test title depends on the account type. An account with type_id "email" gets "Check
    // server reachability", and any other type gets "Verify sign-in". The operation is A::Test
    // either way.
    add_action(resource,
               account_action("test", account.type_id == "email" ? "Check server reachability" : "Verify sign-in",
                              effect_operation, A(A::Test{id}), false));
    // Remove is the only destructive account action. Open, edit and reauthenticate are navigation
    // effects, while test and remove are operations.
    add_action(resource, account_action("remove", "Remove from this device", effect_operation, A(A::Remove{id}), true));
    return resource;
}

// Builds the External Accounts section in three parts: one add action per account kind, then the
// form buttons, then a child resource for each account whose id is admitted.
Resource external_accounts_resource(AccountList accounts)
{
    using A = AccountOperation;
    Resource section = bare_section_resource(Section::ExternalAccounts);
    struct AddRow {
        std::string_view kind;
        std::string_view title;
    };
    // Each row's kind is both the id suffix and the Add argument. For example, {"mail", "Add email
    // account"} becomes the action "add-mail" carrying A::Add{"mail"}.
    static constexpr std::array<AddRow, 4> adds{{{"mail", "Add email account"},
                                                 {"caldav", "Add calendar account"},
                                                 {"webdav", "Add WebDAV account"},
                                                 {"nextcloud", "Add Nextcloud account"}}};
    for (const auto& row : adds) {
        // fmt::format builds a temporary std::string that is passed as the string_view id. It
        // lives until this full expression ends.
        add_action(section, account_action(fmt::format("add-{}", row.kind), row.title, effect_navigation,
                                           A(A::Add{std::string(row.kind)}), false));
    }
    // The open form's and the credential form's buttons, carried out by the page.
    add_action(section, account_action("save-form", "Save account", effect_operation, A(A::SubmitForm{}), false));
    // Cancelling is a navigation effect, while saving the same form is an operation.
    add_action(section,
               account_action("cancel-form", "Cancel account form", effect_navigation, A(A::CancelForm{}), false));
    add_action(section, account_action("save-reauthentication", "Update credential", effect_operation,
                                       A(A::SubmitReauthentication{}), false));
    add_action(section, account_action("cancel-reauthentication", "Cancel credential update", effect_navigation,
                                       A(A::CancelReauthentication{}), false));
    // Accounts are keyed by id. A row whose id admit refuses is skipped, so no two children share
    // one resource id.
    PublishedKeys published("an external account");
    for (const auto& account : capped(accounts, kObjectLimit, "external accounts")) {
        if (!published.admit(account.id)) {
            continue;
        }
        // with_child is called on an rvalue, so section is moved from and must be reassigned with
        // the returned resource each time.
        section = std::move(section).with_child(external_account_resource(account));
    }
    return section;
}

// ---- Users --------------------------------------------------------------------------------------------------------------

Resource users_resource()
{
    using U = UserOperation;
    // The section is built first so that a failed user query still yields an empty Users section
    // instead of no section.
    Resource section = bare_section_resource(Section::Users);
    auto users = current_platform()->local_users();
    // When the platform cannot list local users, the error is only logged and the bare section is
    // returned.
    if (!users) {
        VORN_INFO(kLogTag, "no users published: {}", users.error());
        return section;
    }
    // The four user actions share this one contract.
    const auto live = tags({"device-local", "users", "live-account"});
    PublishedKeys published("a user");
    for (const auto& user : capped(*users, kObjectLimit, "users")) {
        // The signed-in user gets no resource. Because signed_in is tested before admit, that
        // user's name is never recorded. A later entry with the same name that is not signed in
        // would still be published.
        if (user.signed_in || !published.admit(user.name)) {
            continue;
        }
        Resource resource("settings.user:" + user.name, "settings.user", clean_label(user.full_name, user.name));
        // The title describes the state after the action, and the operation carries the negated
        // flag. For example, with admin true the title is "Make standard user" and the operation
        // is SetAdmin{name, false}.
        add_action(resource, fixed_action("set-admin", user.admin ? "Make standard user" : "Make administrator",
                                          U(U::SetAdmin{user.name, !user.admin}), live));
        // Autologin follows the same pattern: autologin false gives "Enable automatic login" with
        // SetAutologin{name, true}.
        add_action(resource,
                   fixed_action("set-autologin", user.autologin ? "Disable automatic login" : "Enable automatic login",
                                U(U::SetAutologin{user.name, !user.autologin}), live));
        // Removing an account is destructive (the second form deletes the home directory): the user operation
        // builder marks both.
        add_action(resource, fixed_action("remove-keep-files", "Remove account, keep files",
                                          U(U::Remove{user.name, false}), live));
        // The two remove actions differ only in the bool given to U::Remove: false keeps files,
        // true removes them.
        add_action(resource,
                   fixed_action("remove-files", "Remove account and files", U(U::Remove{user.name, true}), live));
        section = std::move(section).with_child(std::move(resource));
    }
    return section;
}

// ---- Devices & Sync -------------------------------------------------------------------------------------------------

Resource devices_sync_resource()
{
    using D = DeviceMeshOperation;
    // The Devices & Sync section holds two choice actions and fourteen switch actions, plus one
    // child per admitted workspace.
    Resource section = bare_section_resource(Section::DevicesSync);
    // All section-level mesh actions share these tags. The per-workspace action carries its own
    // "workspace" tag set instead.
    const auto mesh = tags({"device-local", "security", "device-mesh"});
    // The lambda builds a choose-value operation whose single choice parameter offers the given
    // labels. make turns the chosen label into the mesh operation through mesh_choice_parser. The
    // lambda returns a spec, not an optional, so it is pushed directly.
    auto mesh_choice = [&](std::string_view id, std::string_view title, std::vector<std::string> offered,
                           MeshChoiceConstructor make) {
        return new_action_spec(id, title, hints::choose_value, effect_operation, D::kind,
                               {choice_param(std::move(offered), param_titles::device_local_value)},
                               mesh_choice_parser(make))
            .with_contract(mesh);
    };
    // The label tables are copied into vectors because choice_param takes owned strings.
    const auto& roles = setting_tables::device_role_labels;
    const auto& policies = setting_tables::replication_policy_labels;
    // Only the role choice is marked destructive; the replication policy choice is not.
    section.actions.push_back(mesh_choice("role", "Set device role on this device",
                                          std::vector<std::string>(roles.begin(), roles.end()), make_mesh_role)
                                  .destructive());
    section.actions.push_back(mesh_choice("replication", "Set local replication policy",
                                          std::vector<std::string>(policies.begin(), policies.end()),
                                          make_mesh_replication));
    struct ServiceRow {
        std::string_view id;
        std::string_view title;
        std::string_view service;
    };
    // Each row maps an action id and title to a service key handed to mesh_service_parser. For
    // example, "continuity-media" controls "continuity.media". Every row becomes an on/off switch.
    static constexpr std::array<ServiceRow, 14> services{{
        {"inbound-relay", "Set inbound relay", "inbound_relay"},
        {"remote-control", "Set remote-control relay", "remote_control_relay"},
        {"app-serving", "Set app serving", "app_serving"},
        {"compute", "Set remote compute", "compute"},
        {"continuity-enabled", "Continuity on this device", "continuity.enabled"},
        {"continuity-clipboard", "Continuity clipboard", "continuity.clipboard"},
        {"continuity-notifications", "Continuity notifications", "continuity.notifications"},
        {"continuity-wifi-settings", "Continuity Wi-Fi and settings", "continuity.wifi_settings"},
        {"continuity-media", "Continuity media", "continuity.media"},
        {"continuity-display-input", "Continuity display and input", "continuity.display_input"},
        {"continuity-file-transfer", "Continuity file transfer", "continuity.file_transfer"},
        {"continuity-realtime-sessions", "Continuity realtime sessions", "continuity.realtime_sessions"},
        {"continuity-typed-gamepad", "Continuity typed gamepad forwarding", "continuity.typed_gamepad"},
        {"continuity-app-continuations", "Continuity app continuations", "continuity.app_continuations"},
    }};
    for (const auto& row : services) {
        section.actions.push_back(new_action_spec(row.id, row.title, hints::on_off_device, effect_operation, D::kind,
                                                  {switch_param(param_titles::local_service)},
                                                  mesh_service_parser(std::string(row.service)))
                                      .with_contract(mesh));
    }
    // Workspaces are keyed by their numeric id converted to text, so two entries with the same id
    // but different names count as one.
    const auto workspaces = current_platform()->workspaces();
    PublishedKeys published("a workspace");
    for (const auto& workspace : capped(workspaces, kObjectLimit, "workspaces")) {
        // The desktop's state file may list one workspace twice: it is published once, under its first name.
        if (!published.admit(std::to_string(workspace.id))) {
            continue;
        }
        // For workspace id 3, the resource is "settings.device-mesh-workspace:3", and clean_label
        // is offered "Workspace 3" alongside the workspace name.
        Resource resource(fmt::format("settings.device-mesh-workspace:{}", workspace.id),
                          "settings.device-mesh-workspace",
                          clean_label(workspace.name, fmt::format("Workspace {}", workspace.id)));
        // The availability switch is parsed by workspace_available_parser bound to this
        // workspace's id.
        resource.actions.push_back(new_action_spec("set-available", "Set availability on this device",
                                                   hints::on_off_device, effect_operation, D::kind,
                                                   {switch_param(param_titles::workspace_available)},
                                                   workspace_available_parser(workspace.id))
                                       .with_contract(tags({"device-local", "device-mesh", "workspace"})));
        section = std::move(section).with_child(std::move(resource));
    }
    return section;
}

// ---- Agent Models -------------------------------------------------------------------------------------------------------

Resource agent_models_resource()
{
    using P = AgentProviderOperation;
    using M = AgentModelOperation;
    // The Agent Models section holds provider-level actions, then one child per hosted provider,
    // then a child per model package and per local model.
    Resource section = bare_section_resource(Section::AgentModels);
    // Provider actions carry their tags without a result schema.
    vorn_actions::ActionContract provider_contract;
    // Only the tags field is set; the contract's other fields keep their defaults.
    provider_contract.tags = {"device-local", "agent-provider"};
    add_action(section,
               fixed_action("add-anthropic", "Add Anthropic provider", P(P::Add{"anthropic"}), provider_contract));
    add_action(section, fixed_action("add-openai-compatible", "Add compatible API provider",
                                     P(P::Add{"openai-compatible"}), provider_contract));
    add_action(section, fixed_action("stage-accelerator", "Set up accelerator support", M(M::StageAccelerator{}),
                                     tags({"device-local", "agent-models", "live-accelerator"})));

    // The platform pointer is kept because both provider profiles and local models are read from
    // it.
    auto platform = current_platform();
    // hosted points into profiles, so profiles, a local here, must stay alive and unchanged while
    // hosted is walked.
    std::vector<const model_providers::ProviderProfile*> hosted;
    const auto profiles = platform->provider_profiles();
    for (const auto& profile : profiles) {
        // Profiles of kind ThisDevice are left out of the provider children.
        if (profile.kind != model_providers::ProviderKind::ThisDevice) {
            hosted.push_back(&profile);
        }
    }
    // Every provider is published: the page lists them all, and each one's buttons act through its resource.
    PublishedKeys published("a model provider");
    for (const auto* profile : hosted) {
        // Providers are keyed by id, and a row whose id admit refuses is skipped.
        if (!published.admit(profile->id)) {
            continue;
        }
        const std::string& id = profile->id;
        Resource resource("settings.agent-provider:" + id, "settings.agent-provider",
                          clean_label(profile->display_label(), id));
        // The action offers the protocol the provider is not using. An Anthropic profile gets "Use
        // openai-compatible protocol", and any other protocol gets "Use anthropic protocol".
        const std::string_view other =
            profile->protocol == model_providers::ProviderProtocol::Anthropic ? "openai-compatible" : "anthropic";
        add_action(resource, fixed_action("set-protocol", fmt::format("Use {} protocol", other),
                                          P(P::SetProtocol{id, std::string(other)}), provider_contract));
        // Both the action id and its title flip with the current state. An enabled provider gets
        // "disable" with SetEnabled{id, false}.
        add_action(resource, fixed_action(profile->enabled ? "disable" : "enable",
                                          profile->enabled ? "Disable provider" : "Enable provider",
                                          P(P::SetEnabled{id, !profile->enabled}), provider_contract));
        // Removal is marked destructive only when fixed_action built a spec.
        if (auto remove = fixed_action("remove", "Remove provider", P(P::Remove{id}), provider_contract)) {
            add_action(resource, std::move(*remove).destructive());
        }
        // Builds a free-text parameter with the given name and title.
        auto text_param = [](std::string_view name, std::string_view title) {
            return vorn_actions::ActionParam(std::string(name), std::string(title), vorn_actions::ParamType::Text);
        };
        // The three text fields are read by provider_details_parser, which is bound to this
        // provider's id.
        resource.actions.push_back(
            new_action_spec("set-details", "Update provider details", hints::provider_name, effect_operation, P::kind,
                            {text_param("label", "Provider name"), text_param("endpoint", "HTTPS API endpoint"),
                             text_param("model", "Default model id")},
                            provider_details_parser(id))
                .with_contract(provider_contract));
        // Every provider gets this action, including one that may already be the default.
        add_action(resource, fixed_action("set-default", "Use by default", P(P::SetDefault{id}), provider_contract));
        section = std::move(section).with_child(std::move(resource));
    }

    // One snapshot supplies the packages, the models and the may_install flag, so all three come
    // from the same reading.
    const auto snapshot = platform->local_models();
    PublishedKeys published_packages("a model package");
    // Packages are walked without capped, unlike the local models below; only repeated ids are
    // skipped.
    for (const auto& package : snapshot.packages) {
        if (!published_packages.admit(package.id)) {
            continue;
        }
        // Packages are addressed as "settings.agent-model-recommendation:<id>" but typed
        // "settings.agent-model-package".
        Resource resource("settings.agent-model-recommendation:" + package.id, "settings.agent-model-package",
                          clean_label(package.name, package.id));
        // When the snapshot forbids installing, the package resource is still published but has no
        // actions. Install carries the package's revision.
        if (snapshot.may_install) {
            add_action(resource, fixed_action("install", "Accept license and install on this device",
                                              M(M::Install{package.id, package.revision}),
                                              tags({"device-local", "agent-models", "signed-package"})));
        }
        section = std::move(section).with_child(std::move(resource));
    }
    PublishedKeys published_models("a local model");
    // Local models are keyed by id and walked through capped with kObjectLimit.
    for (const auto& model : capped(snapshot.models, kObjectLimit, "local models")) {
        if (!published_models.admit(model.id)) {
            continue;
        }
        Resource resource("settings.agent-model:" + model.id, "settings.agent-model",
                          clean_label(model.name, model.id));
        const auto live = tags({"device-local", "agent-models", "live-model"});
        // Each state yields at most one lifecycle action. Running offers stop, Stopped offers
        // start, and Failed offers a retry carrying the model's revision. Installing offers none.
        switch (model.state) {
        case LocalModelState::Running:
            add_action(resource, fixed_action("stop", "Stop local model", M(M::Stop{model.id}), live));
            break;
        case LocalModelState::Stopped:
            add_action(resource, fixed_action("start", "Start local model", M(M::Start{model.id}), live));
            break;
        case LocalModelState::Failed:
            add_action(resource,
                       fixed_action("retry", "Retry model installation", M(M::Retry{model.id, model.revision}), live));
            break;
        case LocalModelState::Installing: break;
        }
        // Removal is offered in every state, including Installing. It carries both an extra
        // "destructive" tag and the destructive mark.
        if (auto remove = fixed_action("remove", "Remove local model", M(M::Remove{model.id}),
                                       tags({"device-local", "agent-models", "live-model", "destructive"}))) {
            add_action(resource, std::move(*remove).destructive());
        }
        // Each model resource is attached even when its only action is remove.
        section = std::move(section).with_child(std::move(resource));
    }
    return section;
}

}  // namespace settings::actions::catalogue
