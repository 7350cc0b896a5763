/*
 * Fake account and identity backends for tests, working on one in-memory State that sits behind
 * the machine's mutex. Every backend call first goes through record(), which logs the call text
 * and may fail it by name. Only a call that succeeds then edits State through change(). The nested
 * Admin and Identities types each hold a shared_ptr to the machine, so the machine lives as long
 * as any backend or source lambda does. environment() connects a UsersModel to this State: its
 * sources read fresh snapshots, and its backends are these fakes.
 */
#include "panes/users/testing/fake_users.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace settings::panes::users::testing {

// Each method follows the same steps: record, stop on a scripted failure, otherwise edit the users
// the way the system would.
class FakeMachine::Admin final : public UserAdminBackend {
public:
    explicit Admin(std::shared_ptr<FakeMachine> machine) : machine_(std::move(machine)) {}

    Outcome create_user(std::string_view login, std::string_view full_name, std::string_view password) override
    {
        // The call is recorded before the failure check, so a test sees a failed create_user in
        // calls() as well.
        auto outcome = machine_->record(fmt::format("create_user {}|{}|{}", login, full_name, password), "create_user");
        if (outcome) {
            machine_->change([&](State& state) {
                // An empty full name falls back to the login. The uid comes from the current
                // count, so after the three sample users the next account gets 1003.
                state.users.push_back({.login = std::string(login),
                                       .full_name = full_name.empty() ? std::string(login) : std::string(full_name),
                                       .uid = 1000 + state.users.size()});
            });
        }
        return outcome;
    }
    Outcome delete_user(std::string_view login, bool remove_files) override
    {
        // remove_files only appears in the recorded text, as "true" or "false" from fmt's bool
        // formatting. The fake removes the account the same way either way.
        auto outcome = machine_->record(fmt::format("delete_user {} {}", login, remove_files), "delete_user");
        if (outcome) {
            machine_->change([&](State& state) {
                std::erase_if(state.users, [&](const LocalUser& user) { return user.login == login; });
            });
        }
        return outcome;
    }
    Outcome set_role(std::string_view login, bool admin) override
    {
        // Only the matching login changes. A login that matches nobody leaves State as it was but
        // still counts as a success.
        auto outcome = machine_->record(fmt::format("set_role {} {}", login, admin), "set_role");
        if (outcome) {
            machine_->change([&](State& state) {
                for (auto& user : state.users) {
                    user.admin = user.login == login ? admin : user.admin;
                }
            });
        }
        return outcome;
    }
    Outcome set_automatic_login(std::string_view login, bool enabled) override
    {
        auto outcome =
            machine_->record(fmt::format("set_automatic_login {} {}", login, enabled), "set_automatic_login");
        if (outcome) {
            machine_->change([&](State& state) {
                // Turning a login on clears every other account. For example, enabling "grace" on
                // the sample users turns "alan" off. Turning one off leaves the others untouched.
                for (auto& user : state.users) {
                    // One account at most logs in automatically.
                    user.automatic_login = user.login == login ? enabled : (enabled ? false : user.automatic_login);
                }
            });
        }
        return outcome;
    }

private:
    std::shared_ptr<FakeMachine> machine_;
};

class FakeMachine::Identities final : public IdentityBackend {
public:
    explicit Identities(std::shared_ptr<FakeMachine> machine) : machine_(std::move(machine)) {}

    Outcome set_active_identity(std::string_view id) override
    {
        // The identity with exactly this id becomes active and all others become inactive. An
        // unknown id therefore leaves none active.
        auto outcome = machine_->record(fmt::format("set_active_identity {}", id), "set_active_identity");
        if (outcome) {
            machine_->change([&](State& state) {
                for (auto& identity : state.identities) {
                    identity.active = identity.id == id;
                }
            });
        }
        return outcome;
    }
    Outcome remove_identity(std::string_view id) override
    {
        auto outcome = machine_->record(fmt::format("remove_identity {}", id), "remove_identity");
        if (outcome) {
            machine_->change([&](State& state) {
                // Removing an id that is not present still succeeds and changes nothing.
                std::erase_if(state.identities, [&](const IdentitySummary& identity) { return identity.id == id; });
            });
        }
        return outcome;
    }
    Outcome secure_identity(std::string_view id) override
    {
        auto outcome = machine_->record(fmt::format("secure_identity {}", id), "secure_identity");
        if (outcome) {
            machine_->change([&](State& state) {
                for (auto& identity : state.identities) {
                    if (identity.id == id) {
                        // Only the protection changes here. The key and recovery fields stay as
                        // they were.
                        identity.protection = Protection::SecretService;
                    }
                }
            });
        }
        return outcome;
    }

private:
    std::shared_ptr<FakeMachine> machine_;
};

// make_shared cannot reach the private constructor, so the object is built with new. Creating it
// as shared is required, because environment() calls shared_from_this().
std::shared_ptr<FakeMachine> FakeMachine::create(State state)
{
    return std::shared_ptr<FakeMachine>(new FakeMachine(std::move(state)));
}

// Returns a copy taken under the lock, so a worker reading it never sees a change that is only
// half applied.
FakeMachine::State FakeMachine::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

// Returns success unless `failures` has an entry for `name`, in which case its text becomes the
// error. The transparent comparator allows the string_view lookup without building a string.
Outcome FakeMachine::record(std::string call, std::string_view name)
{
    const std::lock_guard lock(mutex_);
    state_.calls.push_back(std::move(call));
    if (const auto failure = state_.failures.find(name); failure != state_.failures.end()) {
        return std::unexpected(failure->second);
    }
    return {};
}

UsersModel::Environment FakeMachine::environment(page_workers::Executor worker)
{
    auto self = shared_from_this();
    // Every source reads a new snapshot on each call. The directory arguments are ignored, so the
    // path comes only from State::identity_dir, and setting it to nullopt makes the model skip
    // identities.
    UsersSources sources{.users = [self] { return self->state().users; },
                         .identity_dir = [self] { return self->state().identity_dir; },
                         .identities = [self](const std::filesystem::path&) { return self->state().identities; },
                         .identity_backend = [self](const std::filesystem::path&) -> std::shared_ptr<IdentityBackend> {
                             // Each call builds a fresh backend, but all of them edit the same
                             // machine.
                             return std::make_shared<Identities>(self);
                         }};
    // The worker passed in is used as given. With ManualWorker, nothing reaches the fakes until
    // the test runs the queued work.
    return {.admin = std::make_shared<Admin>(self), .sources = std::move(sources), .worker = std::move(worker)};
}

// Only the first account is signed in, so the live check refuses changes to it.
std::vector<LocalUser> sample_users()
{
    return {{.login = "ada", .full_name = "Ada Lovelace", .uid = 1000, .admin = true, .signed_in = true},
            {.login = "alan", .full_name = "Alan Turing", .uid = 1001, .automatic_login = true},
            {.login = "grace", .full_name = "Grace Hopper", .uid = 1002, .admin = true}};
}

// The second entry has no display name and the third has no public key, covering the view's empty
// cases.
std::vector<IdentitySummary> sample_identities()
{
    return {{.id = "work",
             .display_name = "Work",
             .public_key = {0x0a, 0xff, 0x10, 0x00, 0x7f},
             .recovery_threshold = 2,
             .recovery_shares = 3,
             .active = true,
             .protection = Protection::SecretService},
            {.id = "laptop", .public_key = {0x01, 0x02, 0x03, 0x04}, .protection = Protection::PrivateFile},
            {.id = "old", .display_name = "Old laptop", .protection = Protection::MigrationRequired}};
}

}  // namespace settings::panes::users::testing
