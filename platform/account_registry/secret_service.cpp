/*
 * Stores, looks up and clears secrets in the desktop Secret Service through libsecret's blocking
 * calls. Each call runs on a detached worker thread, and the caller waits for it at most a given
 * limit. The worker holds shared copies of its inputs (Request, Owned) and the shared Call state,
 * so it may outlive a caller that has stopped waiting. On a timeout the call's cancellable is
 * cancelled and the shared connection is dropped, and any failed result also disconnects so that
 * the next call connects anew. When no session bus is configured, every call fails at once without
 * starting a thread.
 */
#include "account_registry/secret_service.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_try/vorn_try.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace account_registry::secret_service {
namespace {

constexpr std::string_view no_bus = "no session bus is configured";
// The size of the fixed attribute array in libsecret's SecretSchema.
constexpr std::size_t max_attributes = 32;  // what a SecretSchema can name

// GLib's error of a failed call, released with the value.
struct GErrorBox {
    GError* error = nullptr;
    GErrorBox() = default;
    GErrorBox(const GErrorBox&) = delete;
    GErrorBox& operator=(const GErrorBox&) = delete;
    ~GErrorBox()
    {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
    // Falls back to "unknown error" when the call set no GError.
    [[nodiscard]] std::string text() const { return error != nullptr ? error->message : "unknown error"; }
};

// What one call owns: the worker's own copies of the schema and attributes (the caller may stop waiting and
// return before the worker ends), and the libsecret forms built from them.
struct Request {
    std::string schema_name;
    Attributes attributes;

    // The schema starts zeroed, so the entry after the last named attribute keeps a null name, and
    // that null ends the list libsecret reads.
    SecretSchema schema{};
    GHashTable* table = nullptr;

    Request(std::string_view name, const Attributes& attrs) : schema_name(name), attributes(attrs)
    {
        // The schema and table point into this Request's own strings, so the Request must stay
        // alive and in place while libsecret uses them, which is why copying is deleted.
        schema.name = schema_name.c_str();
        schema.flags = SECRET_SCHEMA_NONE;
        std::size_t i = 0;
        // The table has no destroy functions: it borrows strings owned by `attributes`, and
        // g_hash_table_unref frees only the table.
        table = g_hash_table_new(g_str_hash, g_str_equal);
        for (const auto& [key, value] : attributes) {
            if (i < max_attributes) {
                schema.attributes[i] = SecretSchemaAttribute{key.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
                ++i;
            }
            g_hash_table_insert(table, const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str()));
        }
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() { g_hash_table_unref(table); }
};

// The state one bounded call shares between the waiting caller and its worker.
template <class T>
struct Call {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    // Starts as an error with empty text; the worker overwrites it before it sets `done`.
    std::expected<T, std::string> result = std::unexpected(std::string());
    // Each call has its own cancellable, released when the last shared owner (the caller or the
    // worker) drops the Call.
    GCancellable* cancellable = g_cancellable_new();

    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() { g_object_unref(cancellable); }
};

// Runs `body` (which takes the call's cancellable) on a worker thread and waits for it at most `limit`.
template <class T, class Body>
std::expected<T, std::string> bounded(std::chrono::milliseconds limit, Body body)
{
    if (!session_bus_configured()) {
        return std::unexpected(std::string(no_bus));
    }
    // Shared ownership lets a worker that outlives a timed-out caller still write into a live
    // Call.
    auto call = std::make_shared<Call<T>>();
    try {
        std::thread([call, body = std::move(body), mark = cmd_runner::BackgroundWork()]() mutable {
            auto result = body(call->cancellable);
            // The result is computed outside the lock and published under it, so a waiter that
            // sees done also sees the result.
            const std::lock_guard lock(call->mutex);
            call->result = std::move(result);
            call->done = true;
            call->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format("could not ask the Secret Service: {}", error.what()));
    }
    std::unique_lock lock(call->mutex);
    // The predicate covers spurious wakeups and a worker that finished before the wait began; with
    // a limit of 2000 ms the timeout error reads "did not answer within 2000 ms".
    if (!call->done_cv.wait_for(lock, limit, [&] { return call->done; })) {
        // Cancelling asks the worker's libsecret call to stop; the worker still stores its result
        // in the Call, which no one reads any more.
        g_cancellable_cancel(call->cancellable);
        lock.unlock();
        disconnect();  // a hung connection is not used again
        return std::unexpected(fmt::format("the Secret Service did not answer within {} ms", limit.count()));
    }
    // The worker has set done, so it no longer touches the result and the result can be moved out.
    auto result = std::move(call->result);
    lock.unlock();
    if (!result) {
        disconnect();  // the service may have gone or restarted: the next call connects anew
    }
    return result;
}

// The shared service proxy with a session for secrets, or the reason there is none.
std::expected<SecretService*, std::string> open_service(GCancellable* cancellable)
{
    GErrorBox error;
    // Opening a session lets secrets be transferred; each caller releases its reference to the
    // proxy with g_object_unref.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error.error);
    if (service == nullptr) {
        return std::unexpected(fmt::format("the Secret Service is not available: {}", error.text()));
    }
    return service;
}

}  // namespace

bool session_bus_configured()
{
    // "disabled:" is how the program says that there is none (and none may be autolaunched).
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An unset variable, an empty one and "disabled:" all count as no bus.
    return address != nullptr && *address != '\0' && std::string_view(address) != "disabled:";
}

std::expected<std::optional<SecretBytes>, std::string> lookup(std::string_view schema, const Attributes& attributes,
                                                              std::chrono::milliseconds limit)
{
    // The Request is shared with the worker so that its strings stay valid if the caller returns
    // on a timeout.
    auto request = std::make_shared<Request>(schema, attributes);
    return bounded<std::optional<SecretBytes>>(
        limit, [request](GCancellable* cancellable) -> std::expected<std::optional<SecretBytes>, std::string> {
            VORN_TRY(auto service, open_service(cancellable));
            GErrorBox error;
            // No SECRET_SEARCH_UNLOCK: a locked item is reported, never unlocked behind a prompt.
            GList* items = secret_service_search_sync(
                service, &request->schema, request->table,
                static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
                &error.error);
            g_object_unref(service);
            if (error.error != nullptr) {
                return std::unexpected(fmt::format("the Secret Service could not search: {}", error.text()));
            }
            bool locked = false;
            std::optional<SecretBytes> found;
            // Stops at the first unlocked item that yields a secret; locked items are skipped but
            // remembered. Found gives the secret, nothing found with a locked item gives an error,
            // and no match at all gives none, which is not an error.
            for (GList* at = items; at != nullptr && !found; at = at->next) {
                auto* item = static_cast<SecretItem*>(at->data);
                if (secret_item_get_locked(item)) {
                    locked = true;
                    continue;
                }
                if (SecretValue* value = secret_item_get_secret(item)) {
                    gsize size = 0;
                    const gchar* bytes = secret_value_get(value, &size);
                    // The secret is copied into SecretBytes before libsecret's value is released.
                    found.emplace(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), size));
                    secret_value_unref(value);  // wipes libsecret's copy
                }
            }
            g_list_free_full(items, g_object_unref);
            if (!found && locked) {
                return std::unexpected(std::string("the Secret Service keyring is locked"));
            }
            return found;
        });
}

std::expected<void, std::string> store(std::string_view schema, const Attributes& attributes, std::string_view label,
                                       const SecretBytes& secret, std::chrono::milliseconds limit)
{
    // Owned gives the worker the request, the label and a clone of the secret, so the worker never
    // refers to the caller's objects after a timeout.
    struct Owned {
        Owned(std::string_view schema, const Attributes& attributes, std::string_view label, const SecretBytes& secret)
            : request(schema, attributes), label(label), secret(secret.clone())
        {}
        Request request;
        std::string label;
        SecretBytes secret;
    };
    auto owned = std::make_shared<Owned>(schema, attributes, label, secret);
    auto stored = bounded<bool>(limit, [owned](GCancellable* cancellable) -> std::expected<bool, std::string> {
        VORN_TRY(auto service, open_service(cancellable));
        GErrorBox error;
        // Only the collection behind the default alias is used; a null result without an error
        // means there is no default keyring.
        SecretCollection* keyring = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                     SECRET_COLLECTION_NONE, cancellable, &error.error);
        if (keyring == nullptr) {
            g_object_unref(service);
            return std::unexpected(error.error != nullptr
                                       ? fmt::format("the Secret Service has no usable keyring: {}", error.text())
                                       : std::string("the Secret Service has no default keyring"));
        }
        // A locked keyring is refused rather than unlocked behind a prompt, as lookup does.
        if (secret_collection_get_locked(keyring)) {
            g_object_unref(keyring);
            g_object_unref(service);
            return std::unexpected(std::string("the Secret Service keyring is locked"));
        }
        // store_sync takes the collection's object path to choose where the item goes.
        const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(keyring));
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(owned->secret.data()),
                                              static_cast<gssize>(owned->secret.size()), "text/plain");
        const gboolean ok =
            secret_service_store_sync(service, &owned->request.schema, owned->request.table, path.c_str(),
                                      owned->label.c_str(), value, cancellable, &error.error);
        secret_value_unref(value);
        g_object_unref(keyring);
        g_object_unref(service);
        if (!ok) {
            return std::unexpected(fmt::format("the Secret Service could not store the item: {}", error.text()));
        }
        return true;
    });
    // The bool carries nothing beyond success, so only the error is passed on.
    if (!stored) {
        return std::unexpected(stored.error());
    }
    return {};
}

std::expected<bool, std::string> clear(std::string_view schema, const Attributes& attributes,
                                       std::chrono::milliseconds limit)
{
    auto request = std::make_shared<Request>(schema, attributes);
    return bounded<bool>(limit, [request](GCancellable* cancellable) -> std::expected<bool, std::string> {
        VORN_TRY(auto service, open_service(cancellable));
        GErrorBox error;
        // Gives true when an item was removed and false when none matched, and neither case is an
        // error.
        const gboolean removed =
            secret_service_clear_sync(service, &request->schema, request->table, cancellable, &error.error);
        g_object_unref(service);
        if (error.error != nullptr) {
            return std::unexpected(fmt::format("the Secret Service could not remove the item: {}", error.text()));
        }
        return removed != FALSE;
    });
}

// Drops libsecret's shared service, so the next secret_service_get_sync makes a new connection.
void disconnect() { secret_service_disconnect(); }

}  // namespace account_registry::secret_service
