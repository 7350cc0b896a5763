/*
 * Runs a Bluetooth discovery on a private sd-bus connection that the session owns. start checks
 * the adapter path, opens the system bus, calls the adapter's SetDiscoveryFilter with an empty
 * filter and then StartDiscovery, and hands the still-open connection to a new session whose timer
 * thread waits for the deadline. stop, the destructor, the timer and running() (when it notices a
 * broken connection) all take mutex_, close the connection, set bus_ to null and notify wake_, so
 * a waiting timer wakes early and does nothing more. `ended` is called only by the timer, when the
 * deadline passes while the connection is still held.
 */
#include "system_ops/bluez_discovery.hpp"

#include "cmd_runner/cmd_runner.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>

namespace system_ops::bluez::detail {

namespace {

// A sentence for a failed sd-bus step: the bus error's message, else the error number's text.
std::string bus_error_text(const sd_bus_error& error, int code)
{
    // The bus error's message is the readable sentence; its name is the fallback. Only with
    // neither is the code used.
    if (error.message != nullptr && *error.message != '\0') {
        return bluez_error_text(error.message);
    }
    if (error.name != nullptr && *error.name != '\0') {
        return bluez_error_text(error.name);
    }
    // sd-bus returns failures as negative errno values, so -ENOENT is reported as
    // strerror(ENOENT).
    return bluez_error_text(std::strerror(code < 0 ? -code : code));
}

// Calls a method of the adapter that answers nothing; `empty_filter` adds an empty a{sv} argument.
Status call_adapter(sd_bus* bus, const std::string& path, const char* method, bool empty_filter,
                    std::chrono::milliseconds limit)
{
    // Starting from null lets the unref and free calls at the end run on every path, including a
    // failed message creation.
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    // r carries the first failure: each later step runs only while r is not negative, and one
    // check at the end reports it.
    int r = sd_bus_message_new_method_call(bus, &message, "org.bluez", path.c_str(), "org.bluez.Adapter1", method);
    if (r >= 0 && empty_filter) {
        // A count of 0 appends an empty dictionary, which gives this client an empty discovery
        // filter.
        r = sd_bus_message_append(message, "a{sv}", 0);
    }
    if (r >= 0) {
        // sd_bus_call takes microseconds, so a 5000 ms limit becomes 5,000,000.
        r = sd_bus_call(bus, message, static_cast<std::uint64_t>(limit.count()) * 1000U, &error, &reply);
    }
    Status done;
    if (r < 0) {
        done = std::unexpected(bus_error_text(error, r));
    }
    // The error text is built before the error is freed; the reply is null unless the call
    // succeeded.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    return done;
}

}  // namespace

std::string bluez_error_text(std::string_view message)
{
    // The three texts mark replies where nobody owns org.bluez. An example is busctl's "The name
    // org.bluez was not provided by any .service files", and each of them is reported as the
    // service not running.
    std::string text = cmd_runner::clean_text(message, {.max_chars = 300, .trim = true});
    if (text.find("org.bluez was not provided") != std::string::npos ||
        text.find("dbus-org.bluez.service") != std::string::npos ||
        text.find("org.bluez was not activated") != std::string::npos) {
        return "the Bluetooth service is not running";
    }
    return text;
}

Result<std::unique_ptr<DiscoverySession>> DiscoverySession::start(const std::string& adapter_path,
                                                                  std::chrono::milliseconds call_limit,
                                                                  std::chrono::milliseconds duration,
                                                                  std::function<void()> ended)
{
    // The path is checked before any connection is opened, so a malformed path costs no bus
    // traffic.
    if (sd_bus_object_path_is_valid(adapter_path.c_str()) <= 0) {
        return std::unexpected(std::string("not a Bluetooth adapter"));
    }
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
        const sd_bus_error none{};  // SD_BUS_ERROR_NULL
        return std::unexpected("the system bus is not reachable: " + bus_error_text(none, r));
    }
    // BlueZ applies the filter when discovery starts, so the filter has to come first. If either
    // call fails, closing the connection also drops a discovery that has already started.
    for (const auto* method : {"SetDiscoveryFilter", "StartDiscovery"}) {
        const bool filter = std::string_view(method) == "SetDiscoveryFilter";
        if (auto called = call_adapter(bus, adapter_path, method, filter, call_limit); !called) {
            sd_bus_flush_close_unref(bus);
            return std::unexpected(called.error());
        }
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<DiscoverySession> session(new DiscoverySession(bus, adapter_path, call_limit));
    const auto deadline = std::chrono::steady_clock::now() + duration;
    session->timer_ =
        std::jthread([self = session.get(), deadline, ended = std::move(ended)](const std::stop_token& stop) {
            std::unique_lock lock(self->mutex_);
            // wait_until returns the predicate's value. false with no stop request means the
            // deadline passed with the connection still open. The lock is released before `ended`
            // runs, so the callback may call stop() or running() without deadlocking on the
            // non-recursive mutex.
            if (!self->wake_.wait_until(lock, stop, deadline, [self] { return self->bus_ == nullptr; }) &&
                !stop.stop_requested()) {
                (void)self->stop_locked();
                lock.unlock();
                if (ended) {
                    ended();
                }
            }
        });
    return session;
}

DiscoverySession::DiscoverySession(sd_bus* bus, std::string adapter_path, std::chrono::milliseconds call_limit)
    : bus_(bus), adapter_path_(std::move(adapter_path)), call_limit_(call_limit)
{}

DiscoverySession::~DiscoverySession()
{
    {
        // The session stops first, under the lock. This makes a waiting timer see bus_ as null and
        // return without calling `ended`. The join happens outside the lock because the timer
        // needs mutex_ to finish.
        const std::lock_guard lock(mutex_);
        (void)stop_locked();
    }
    timer_.request_stop();
    if (timer_.joinable()) {
        timer_.join();
    }
}

Status DiscoverySession::stop()
{
    const std::lock_guard lock(mutex_);
    return stop_locked();
}

Status DiscoverySession::stop_locked()
{
    // A second stop finds bus_ null and succeeds without doing anything.
    if (bus_ == nullptr) {
        return {};
    }
    Status stopped;
    // A connection that is already broken skips StopDiscovery and goes straight to closing.
    if (sd_bus_is_open(bus_) > 0) {
        stopped = call_adapter(bus_, adapter_path_, "StopDiscovery", false, call_limit_);
    }
    // Leaving the bus ends the discovery in BlueZ even when the call failed.
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    wake_.notify_all();
    return stopped;
}

bool DiscoverySession::running()
{
    const std::lock_guard lock(mutex_);
    if (bus_ != nullptr) {
        // Takes in what the bus sent (a broken connection is noticed only then) and drops it: this client asks for
        // no signals, so there is nothing it needs to read.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        // Once the connection is closed, the timer's predicate becomes true. A broken connection
        // found here therefore wakes the timer without calling `ended`.
        if (sd_bus_is_open(bus_) <= 0) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            wake_.notify_all();
        }
    }
    return bus_ != nullptr;
}

}  // namespace system_ops::bluez::detail
