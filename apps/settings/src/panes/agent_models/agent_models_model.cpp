/*
 * Keeps the state of the local agent models page: the last snapshot read from a model backend, the
 * requests running against it, notes shown beside buttons and cards, and the drafts and locked key
 * buffers of model providers. Slow work runs on worker threads started through post, and each
 * worker hands back either a request result or an Answer closure through a shared DeliveryInbox.
 * sync drains that inbox first, then, once the first reading has been applied, turns automation
 * operations and button presses (bool flags in the page document) into requests. Readings carry
 * serials so that an older one never replaces a newer snapshot. Any change to what the page shows
 * raises structure_dirty_, which take_structure_dirty hands over once.
 */
#include "panes/agent_models/agent_models_model.hpp"

#include "page_workers/unsaved.hpp"

#include "panes/agent_models/local_provider.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/state.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include "vorn_visit/overloaded.hpp"

namespace settings::panes::agent_models {

namespace {

constexpr std::string_view log_tag = "agent_models";

using vorn_visit::Overloaded;

// Writes false at a press key unless it holds false already.
void clear_flag(page_doc::Document& doc, std::string_view key)
{
    if (page_doc::doc_bool(doc, key) != false) {
        doc.put_bool(key, false);
    }
}

// Clears the press key of every action for one model, so none of its buttons reads as pressed.
void clear_model_flags(page_doc::Document& doc, std::string_view model_id)
{
    for (const auto action : all_local_model_actions) {
        clear_flag(doc, local_model_flag_key(model_id, action));
    }
}

}  // namespace

// ---- What the workers hand back -------------------------------------------------------------------------------------

struct AgentModelsModel::Reading {
    system_ops::Result<lm::LocalModelSnapshot> result;
    std::uint64_t serial = 0;  // readings are numbered as they begin; an older one never replaces a newer one
};

struct AgentModelsModel::RequestResult {
    Request request;
    system_ops::Status outcome;
    std::optional<Reading> reading;  // the reading that follows an accepted request

    // What the request's operation is answered.
    [[nodiscard]] std::expected<std::string, std::string> answer() const
    {
        using Kind = Request::Kind;
        // A success answers with the accepted sentence for the request's kind; for a model request
        // the sentence also names the action.
        if (outcome) {
            switch (request.kind) {
            case Kind::Accelerator: return sentences::accelerator_accepted();
            case Kind::Install: return sentences::install_accepted();
            case Kind::Model: return sentences::model_accepted(request.action);
            }
        }
        // A failure answers with the failed sentence for the kind, carrying the error text from
        // the outcome.
        switch (request.kind) {
        case Kind::Accelerator: return std::unexpected(sentences::accelerator_failed(outcome.error()));
        case Kind::Install: return std::unexpected(sentences::install_failed(outcome.error()));
        case Kind::Model: break;
        }
        return std::unexpected(sentences::model_failed(request.action, outcome.error()));
    }
};

// Accelerator requests name no model, so busy never counts them; Install and Model requests name
// their package id.
const std::string* AgentModelsModel::Request::model_id() const
{
    return kind == Kind::Accelerator ? nullptr : &package.id;
}

// ---- Life --------------------------------------------------------------------------------------------------------

AgentModelsModel::AgentModelsModel(AgentModelsOptions options)
    : backend_(options.backend ? std::move(options.backend) : std::make_shared<lm::ModelManagerBackend>()),
      start_thread_(options.start_thread ? std::move(options.start_thread)
                                         : page_workers::StartThread(page_workers::start_detached_thread)),
      clock_(options.clock ? std::move(options.clock) : [] { return std::chrono::steady_clock::now(); }),
      stores_(std::move(options.providers)),
      register_local_provider_(options.register_local_provider),
      inbox_(std::make_shared<DeliveryInbox>(vorn_ui::WakeHandle::create()))
{
    // The first reading and provider listing start at once; sync takes no presses or operations
    // until that reading has been applied and set loaded_.
    start_reading();
    start_listing();
}

AgentModelsModel::~AgentModelsModel()
{
    // close hands back the deliveries never taken; a request result among them still owes its
    // operation an answer, given here because finish_request will not run for it. Answer closures
    // left over are dropped.
    for (const auto& left : inbox_->close()) {
        if (const auto* result = std::get_if<RequestResult>(&left)) {
            (void)operations::answer_operation(status_cell_, result->request.operation, result->answer());
        }
    }
    // A request still with the manager answers its operation itself (its delivery fails now).
    for (const auto& [id, buffer] : key_buffers_) {
        // Keys typed but not saved are wiped before their buffers go.
        buffer->clear();
    }
}

void AgentModelsModel::share_operation_requests(operations::OperationRequestCell cell) { requests_ = std::move(cell); }

void AgentModelsModel::share_operation_status(operations::OperationStatusCell cell) { status_cell_ = std::move(cell); }

// Reports whether the page's structure changed since the last call and resets the flag, so each
// change is reported once.
bool AgentModelsModel::take_structure_dirty() { return std::exchange(structure_dirty_, false); }

void AgentModelsModel::post(std::string_view name, std::function<void(DeliveryInbox&)> work,
                            const std::function<Answer(const std::string& error)>& not_started)
{
    // The worker gets the shared inbox, never this model, so it can still deliver after the model
    // is gone.
    auto started = start_thread_(name, [inbox = inbox_, work = std::move(work)] { work(*inbox); });
    // With no thread, not_started builds the Answer a finished worker would have sent, so state
    // waiting on the worker (reading_, listing_in_flight_, running_, provider_jobs_) is still
    // settled at the next take_answers.
    if (!started) {
        VORN_WARN(log_tag, "no worker for {}: {}", name, started.error());
        (void)inbox_->put(not_started(started.error()));
    }
}

void AgentModelsModel::take_answers(page_doc::Document& doc)
{
    // Answer closures run against this model and document; request results go to finish_request.
    for (auto& delivery : inbox_->take()) {
        if (auto* answer = std::get_if<Answer>(&delivery)) {
            (*answer)(*this, doc);
        } else {
            finish_request(doc, std::get<RequestResult>(delivery));
        }
    }
}

// ---- Sync ----------------------------------------------------------------------------------------------------------

void AgentModelsModel::sync(page_doc::Document& doc)
{
    // Deliveries are applied first, so the presses below are judged against the newest snapshot
    // and list of running requests.
    take_answers(doc);
    if (flags_need_reset_) {
        // Writes false to the four page keys and to every listed model's keys before any press is
        // read.
        reset_flags(doc);
        flags_need_reset_ = false;
    }
    // Presses and operations wait for the first reading: they name what it lists.
    if (loaded_) {
        // take_operation runs before the handlers so that an accepted operation, turned into its
        // press key, is carried out by them in this same pass.
        take_operation(doc);
        handle_accelerator(doc);
        handle_confirmation(doc);
        handle_model_presses(doc);
    }
    // update may start a periodic reading while work is in progress.
    update();
}

// Work counts as in progress while a request is running or the snapshot shows a model in a
// transitional phase.
bool AgentModelsModel::in_progress() const { return !running_.empty() || lm::has_transitional_phase(snapshot_); }

bool AgentModelsModel::update()
{
    const bool waiting = in_progress();
    // A periodic reading starts only after the first reading, never while one is out, and only
    // once refresh_interval has passed since the last reading was applied: with the last at time
    // t, a call before t + refresh_interval starts none.
    if (waiting && loaded_ && !reading_ && now() - last_refresh_ >= refresh_interval) {
        start_reading();
    }
    return waiting;
}

std::optional<std::chrono::steady_clock::time_point> AgentModelsModel::next_refresh_due() const
{
    // Follows the same conditions as update, so no time is given when update would start nothing.
    if (!loaded_ || reading_ || !in_progress()) {
        return std::nullopt;
    }
    return last_refresh_ + refresh_interval;
}

void AgentModelsModel::reset_flags(page_doc::Document& doc)
{
    for (const auto key : {accelerator_setup_key, local_setup_key, local_cancel_key, local_confirm_key}) {
        doc.put_bool(key, false);
    }
    for (const auto& model : snapshot_.models) {
        clear_model_flags(doc, model.package.id);
    }
}

// ---- Operations ------------------------------------------------------------------------------------------------------

std::optional<std::string> AgentModelsModel::refusal(const AgentModelOperation& operation) const
{
    using Op = AgentModelOperation;
    // While the last reading failed, every operation is refused with that reading's reason, or
    // with the fallback sentence when none was kept.
    if (!service_available_) {
        return unavailable_reason_.value_or("model service is unavailable");
    }
    // A per-model request: the model must be installed, offer the action now, and have no other request under way.
    auto model_refusal = [&](std::string_view id, LocalModelAction action,
                             const std::string* revision) -> std::optional<std::string> {
        // Checked in this order: the model must be listed, its phase must offer the action, the
        // revision must match (only Retry passes one), and no other request for it may be running.
        const auto* model = snapshot_.find(id);
        if (model == nullptr) {
            return sentences::model_not_installed(id);
        }
        if (!action_available(model->phase, action)) {
            return sentences::action_unavailable(action, *model);
        }
        if (revision != nullptr && *revision != model->package.revision) {
            return sentences::revision_changed();
        }
        if (busy(id)) {
            return sentences::request_still_running(model->package.name);
        }
        return std::nullopt;
    };
    return std::visit(
        Overloaded{
            [&](const Op::StageAccelerator&) -> std::optional<std::string> {
                // The accelerator operation is refused only while an accelerator request is
                // running.
                if (accelerator_busy()) {
                    return sentences::request_still_running("the accelerator");
                }
                return std::nullopt;
            },
            [&](const Op::Install& op) -> std::optional<std::string> {
                const auto& package = snapshot_.recommendation;
                // An install must name exactly the id and revision the current snapshot
                // recommends.
                if (!package || package->id != op.id || package->revision != op.revision) {
                    return sentences::recommendation_changed();
                }
                if (!lm::may_install(snapshot_)) {
                    return sentences::cannot_install_now(*package);
                }
                if (busy(package->id)) {
                    return sentences::request_still_running(package->name);
                }
                return std::nullopt;
            },
            [&](const Op::Start& op) { return model_refusal(op.id, LocalModelAction::Start, nullptr); },
            [&](const Op::Stop& op) { return model_refusal(op.id, LocalModelAction::Stop, nullptr); },
            [&](const Op::Retry& op) { return model_refusal(op.id, LocalModelAction::Retry, &op.revision); },
            [&](const Op::Remove& op) { return model_refusal(op.id, LocalModelAction::Remove, nullptr); },
        },
        operation.value);
}

void AgentModelsModel::take_operation(page_doc::Document& doc)
{
    using Op = AgentModelOperation;
    // At most one operation is taken per sync.
    const auto operation = operations::take_operation_request<AgentModelOperation>(requests_);
    if (!operation) {
        return;
    }
    // A refused operation is answered at once with the refusal as its error and never reaches a
    // handler.
    if (auto refused = refusal(*operation)) {
        (void)operations::answer_operation(status_cell_, *operation, std::unexpected(std::move(*refused)));
        return;
    }
    // The press its button makes; the handlers below carry it out in this pass.
    const std::string key =
        std::visit(Overloaded{
                       [](const Op::StageAccelerator&) { return std::string(accelerator_setup_key); },
                       [](const Op::Install&) { return std::string(local_confirm_key); },
                       [](const Op::Start& op) { return local_model_flag_key(op.id, LocalModelAction::Start); },
                       [](const Op::Stop& op) { return local_model_flag_key(op.id, LocalModelAction::Stop); },
                       [](const Op::Retry& op) { return local_model_flag_key(op.id, LocalModelAction::Retry); },
                       [](const Op::Remove& op) { return local_model_flag_key(op.id, LocalModelAction::Remove); },
                   },
                   operation->value);
    // The handler that reads this key sees the same flag a button press writes; the operation is
    // told apart from a press only through running().
    doc.put_bool(key, true);
}

bool AgentModelsModel::running(const AgentModelOperation& operation) const
{
    // Asks the shared status cell whether the operation's key is marked running;
    // handle_confirmation and handle_model_presses use this to skip the page's confirmation steps
    // for such an operation.
    return status_cell_.get().is_running(operations::operation_key(operation));
}

// ---- Presses -------------------------------------------------------------------------------------------------------

void AgentModelsModel::abandon_removal_question()
{
    // Does nothing when no removal question is open.
    if (!pending_removal_) {
        return;
    }
    pending_removal_.reset();
    // The status is cleared only when it holds the question's own sentence, so a request's error
    // or a reading's sentence stays.
    if (status_source_ == StatusSource::Question) {
        status_.reset();
    }
    structure_dirty_ = true;
}

void AgentModelsModel::say_beside(std::optional<std::string>& note, std::string sentence)
{
    VORN_INFO(log_tag, "a press was not taken: {}", sentence);
    // The note stays beside its button until clear_note_of resets it or a later note replaces it.
    note = std::move(sentence);
    structure_dirty_ = true;
}

void AgentModelsModel::say_beside_model(std::string_view model_id, std::string sentence)
{
    VORN_INFO(log_tag, "a press was not taken: {}", sentence);
    // One note per model; a newer note replaces the older one.
    model_notes_.insert_or_assign(std::string(model_id), std::move(sentence));
    structure_dirty_ = true;
}

const std::string* AgentModelsModel::model_note(std::string_view model_id) const
{
    const auto it = model_notes_.find(model_id);
    return it == model_notes_.end() ? nullptr : &it->second;
}

void AgentModelsModel::clear_note_of(const Request& request)
{
    using Kind = Request::Kind;
    // A request that starts or finishes clears the note beside its own button or card.
    switch (request.kind) {
    case Kind::Accelerator: accelerator_note_.reset(); break;
    case Kind::Install: recommendation_note_.reset(); break;
    case Kind::Model:
        if (const auto it = model_notes_.find(request.package.id); it != model_notes_.end()) {
            model_notes_.erase(it);
        }
        break;
    }
    structure_dirty_ = true;
}

void AgentModelsModel::handle_accelerator(page_doc::Document& doc)
{
    // take_doc_flag reads the press and clears it, so each press is handled once.
    if (!page_doc::take_doc_flag(doc, accelerator_setup_key)) {
        return;
    }
    // An operation for a busy accelerator was refused before it got here: this is a press.
    if (accelerator_busy()) {
        // A press for a busy accelerator leaves a note and sends nothing.
        say_beside(accelerator_note_, sentences::not_sent(sentences::accelerator_request,
                                                          sentences::still_with_manager("the accelerator")));
        return;
    }
    // Starting any request closes an open removal question.
    abandon_removal_question();
    start_request({.kind = Request::Kind::Accelerator, .operation = {AgentModelOperation::StageAccelerator{}}});
}

void AgentModelsModel::handle_confirmation(page_doc::Document& doc)
{
    const auto& recommended = snapshot_.recommendation;
    // Setup opens the confirmation only when a package is recommended, no request for it is
    // running, and the snapshot allows installing; each other case leaves a note instead.
    if (page_doc::take_doc_flag(doc, local_setup_key)) {
        // The setup button is offered only when the confirmation may open; a press that comes anyway (the reading
        // changed what the button stood for) says why nothing opened.
        if (!recommended) {
            say_beside(recommendation_note_, sentences::setup_not_started(sentences::no_recommendation()));
        } else if (busy(recommended->id)) {
            say_beside(recommendation_note_,
                       sentences::setup_not_started(sentences::still_with_manager(recommended->name)));
        } else if (!lm::may_install(snapshot_)) {
            say_beside(recommendation_note_, sentences::setup_not_started(sentences::cannot_install_now(*recommended)));
        } else {
            // The confirmation opens for this package id; confirmation_withdrawn_ is reset so a
            // later confirm press failing is not blamed on a changed recommendation.
            pending_install_ = recommended->id;
            confirmation_withdrawn_ = false;
            recommendation_note_.reset();
            structure_dirty_ = true;
        }
    }
    // The cancel flag is taken first, so it is cleared even when no confirmation is open.
    if (page_doc::take_doc_flag(doc, local_cancel_key) && pending_install_) {
        pending_install_.reset();
        structure_dirty_ = true;
    }
    if (!page_doc::take_doc_flag(doc, local_confirm_key)) {
        return;
    }
    if (!recommended) {
        say_beside(recommendation_note_,
                   sentences::not_sent(sentences::install_request, sentences::no_recommendation()));
        return;
    }
    // The package is copied so the request carries it as recommended now, whatever later readings
    // do to the snapshot.
    const lm::LocalModelPackage package = *recommended;
    AgentModelOperation operation{AgentModelOperation::Install{package.id, package.revision}};
    // An installation asked for by automation needs no confirmation on the page (and was checked when it was taken);
    // one pressed here does, for the very package it showed.
    if (!running(operation)) {
        if (busy(package.id)) {
            say_beside(recommendation_note_,
                       sentences::not_sent(sentences::install_request, sentences::still_with_manager(package.name)));
            return;
        }
        // Example: confirmation opened for package A, then a reading recommends B; seed_model_keys
        // closed it and set confirmation_withdrawn_, so a confirm press now says the
        // recommendation changed since shown. With no confirmation ever opened, it says the
        // confirmation is not open.
        if (pending_install_ != package.id) {
            say_beside(recommendation_note_,
                       sentences::not_sent(sentences::install_request,
                                           confirmation_withdrawn_ ? sentences::recommendation_changed_since_shown()
                                                                   : sentences::confirmation_not_open()));
            return;
        }
        // When installing is no longer allowed, the confirmation closes as well as refusing the
        // press.
        if (!lm::may_install(snapshot_)) {
            pending_install_.reset();
            say_beside(recommendation_note_,
                       sentences::not_sent(sentences::install_request, sentences::cannot_install_now(package)));
            return;
        }
    }
    // Both a confirmed press and a running operation close the confirmation before the request
    // starts.
    pending_install_.reset();
    structure_dirty_ = true;
    abandon_removal_question();
    start_request({.kind = Request::Kind::Install, .package = package, .operation = std::move(operation)});
}

void AgentModelsModel::handle_model_presses(page_doc::Document& doc)
{
    const auto models = snapshot_.models;  // a request may change the snapshot it was made from
    for (const auto& model : models) {
        const std::string& id = model.package.id;
        for (const auto action : all_local_model_actions) {
            // Every action key of every listed model is taken, so several presses in one pass can
            // each start a request.
            if (!page_doc::take_doc_flag(doc, local_model_flag_key(id, action))) {
                continue;
            }
            // Operations that cannot apply were refused when they were taken: what comes here unfit is a press made
            // on a card the last reading or a request has changed since. It is said, never kept for later.
            const std::string_view request_name = local_model_request_name(action);
            // A press on a card whose phase no longer offers the action, or whose model has a
            // request running, leaves a note on that card.
            if (!action_available(model.phase, action)) {
                say_beside_model(id, sentences::not_sent(request_name, sentences::in_phase(model)));
                continue;
            }
            if (busy(id)) {
                say_beside_model(id,
                                 sentences::not_sent(request_name, sentences::still_with_manager(model.package.name)));
                continue;
            }
            Request request{.kind = Request::Kind::Model, .action = action, .package = model.package};
            switch (action) {
            case LocalModelAction::Start: request.operation = {AgentModelOperation::Start{id}}; break;
            case LocalModelAction::Stop: request.operation = {AgentModelOperation::Stop{id}}; break;
            case LocalModelAction::Retry:
                request.operation = {AgentModelOperation::Retry{id, model.package.revision}};
                break;
            case LocalModelAction::Remove: request.operation = {AgentModelOperation::Remove{id}}; break;
            }
            // Removal asks first: the first press sets pending_removal_ and shows the question; a
            // second press with pending_removal_ equal to this id starts the request. A remove
            // press for another model moves the question to that model; a running Remove operation
            // skips the question.
            if (action == LocalModelAction::Remove && pending_removal_ != id && !running(request.operation)) {
                // Ask first; the next press of the same button (now "Confirm remove") removes.
                pending_removal_ = id;
                status_ = sentences::remove_question(model.package);
                status_source_ = StatusSource::Question;
                structure_dirty_ = true;
                continue;
            }
            // Any request started here drops an open removal question, even one about another
            // model.
            abandon_removal_question();
            start_request(std::move(request));
        }
    }
}

// ---- Requests ------------------------------------------------------------------------------------------------------

bool AgentModelsModel::busy(std::string_view model_id) const
{
    // True when a running Install or Model request names this id; accelerator requests never
    // count.
    return std::ranges::any_of(
        running_, [&](const Request& request) { return request.model_id() && *request.model_id() == model_id; });
}

bool AgentModelsModel::accelerator_busy() const
{
    // At most one accelerator request runs, since both the operation and the press are refused
    // while this holds.
    return std::ranges::any_of(running_,
                               [](const Request& request) { return request.kind == Request::Kind::Accelerator; });
}

void AgentModelsModel::start_request(Request request)
{
    // Numbers count up from 1 within this model; finish_request removes a request by its number,
    // so two requests for the same model or operation are told apart.
    request.number = ++requests_started_;
    clear_note_of(request);
    running_.push_back(request);
    structure_dirty_ = true;

    // The worker holds copies and shared handles only, never this model, which may be gone when it
    // ends.
    auto work = [request, backend = backend_, stores = stores_, register_provider = register_local_provider_,
                 status_cell = status_cell_, serials = readings_](DeliveryInbox& inbox) {
        using Kind = Request::Kind;
        const system_ops::Status outcome = page_workers::guarded([&]() -> system_ops::Status {
            switch (request.kind) {
            case Kind::Accelerator: return backend->stage_accelerator();
            case Kind::Install: return backend->install(request.package);
            case Kind::Model: break;
            }
            // Retry falls out of this switch and installs the package again, with the revision the
            // request carries.
            switch (request.action) {
            case LocalModelAction::Start: return backend->start(request.package.id);
            case LocalModelAction::Stop: return backend->stop(request.package.id);
            case LocalModelAction::Remove: return backend->remove(request.package.id);
            case LocalModelAction::Retry: break;
            }
            return backend->install(request.package);
        });
        RequestResult result{.request = request, .outcome = outcome, .reading = std::nullopt};
        if (outcome) {
            // Read the new state at once, so that the page shows what the request started.
            result.reading = read_snapshot(*serials, *backend, stores, register_provider);
        }
        // The answer is worked out before the result is moved into the inbox, so it is still at
        // hand if the delivery fails.
        const auto answer = result.answer();
        if (inbox.put(std::move(result))) {
            // The page has gone; its operation is still owed an answer.
            (void)operations::answer_operation(status_cell, request.operation, answer);
        }
    };
    // With no worker, a failed result with the worker_failed sentence arrives as an Answer, so
    // finish_request still removes the request and answers its operation.
    post("model-request", std::move(work), [request](const std::string& error) -> Answer {
        return [result = RequestResult{.request = request,
                                       .outcome = std::unexpected(sentences::worker_failed(error)),
                                       .reading = std::nullopt}](AgentModelsModel& model, page_doc::Document& doc) {
            model.finish_request(doc, result);
        };
    });
}

void AgentModelsModel::finish_request(page_doc::Document& doc, const RequestResult& result)
{
    // Removes this request only, by its number.
    std::erase_if(running_, [&](const Request& request) { return request.number == result.request.number; });
    clear_note_of(result.request);
    structure_dirty_ = true;
    const auto answer = result.answer();
    if (result.reading) {
        // The reading is applied as following a request, so the request's outcome replaces
        // whatever the page said.
        apply_reading(doc, *result.reading, true);
    }
    // Only a failure becomes the page status; a success is said to the operation alone.
    if (!answer) {
        status_ = answer.error();
        status_source_ = StatusSource::Request;
    }
    (void)operations::answer_operation(status_cell_, result.request.operation, answer);
}

// ---- Readings ------------------------------------------------------------------------------------------------------

AgentModelsModel::Reading AgentModelsModel::read_snapshot(std::atomic<std::uint64_t>& serials,
                                                          lm::LocalModelBackend& backend, const ProviderStores& stores,
                                                          bool register_provider)
{
    // The serial is taken before the snapshot is read, so a reading that began later wins even if
    // it ends first. Example: a periodic reading takes 4 and a request's reading then takes 5; if
    // 5 is applied first, 4 arrives with newest false and leaves the snapshot as it is.
    Reading reading{.result = std::unexpected(std::string()), .serial = ++serials};
    reading.result = page_workers::guarded([&] { return backend.snapshot(); });
    // The provider is registered only after a successful snapshot and when enabled; a failure is
    // logged and the reading is kept.
    if (reading.result && register_provider) {
        try {
            (void)register_local_vllm_provider(reading.result->models, stores);
        } catch (const std::exception& error) {
            VORN_WARN(log_tag, "the local model provider was not registered: {}", error.what());
        }
    }
    return reading;
}

void AgentModelsModel::start_reading()
{
    // One periodic reading at a time; reading_ is cleared only when its answer is taken in sync.
    if (reading_) {
        return;
    }
    reading_ = true;
    auto work = [backend = backend_, stores = stores_, register_provider = register_local_provider_,
                 serials = readings_](DeliveryInbox& inbox) {
        Reading reading = read_snapshot(*serials, *backend, stores, register_provider);
        (void)inbox.put(Answer([reading = std::move(reading)](AgentModelsModel& model, page_doc::Document& doc) {
            model.reading_ = false;
            model.apply_reading(doc, reading, false);
        }));
    };
    post("model-snapshot", std::move(work), [](const std::string& error) -> Answer {
        return [error](AgentModelsModel& model, page_doc::Document& doc) {
            model.reading_ = false;
            // A reading that never ran takes a fresh serial, so it counts as the newest and marks
            // the service unavailable.
            model.apply_reading(
                doc, Reading{.result = std::unexpected(sentences::worker_failed(error)), .serial = ++*model.readings_},
                false);
        };
    });
}

void AgentModelsModel::apply_reading(page_doc::Document& doc, const Reading& reading, bool after_request)
{
    // Any reading, even a failed or stale one, marks the page loaded and restarts the refresh
    // clock.
    const bool first = !loaded_;
    loaded_ = true;
    last_refresh_ = now();
    structure_dirty_ = true;
    const bool newest = reading.serial > applied_reading_;
    if (newest) {
        applied_reading_ = reading.serial;
    }
    if (!reading.result) {
        // A stale failure changes nothing beyond the clock and the dirty flag.
        if (newest) {
            // The last snapshot stays; the view shows the service as unavailable.
            service_available_ = false;
            // Made safe once: it answers the operations refused while the service is unavailable.
            const std::string& reason = unavailable_reason_.emplace(cmd_runner::error_line(reading.result.error()));
            VORN_WARN(log_tag, "the local model service is unavailable: {}", reading.result.error());
            // An open removal question is kept; otherwise the status says the service is
            // unavailable on the first reading and that a refresh failed on later ones.
            if (status_source_ != StatusSource::Question || !status_) {
                status_ = first ? sentences::service_unavailable(reason) : sentences::refresh_failed(reason);
                status_source_ = StatusSource::Reading;
            }
        }
        return;
    }
    // An accepted request's sentence replaces whatever the page said; a periodic reading only clears its own.
    if (after_request || status_source_ == StatusSource::Reading) {
        status_.reset();
        status_source_ = StatusSource::Request;
    }
    // Only the newest successful reading replaces the snapshot and clears the unavailable state.
    if (newest) {
        const lm::LocalModelSnapshot previous = std::exchange(snapshot_, *reading.result);
        service_available_ = true;
        unavailable_reason_.reset();
        // The previous snapshot is passed on so keys, notes and the confirmation can be compared
        // against it.
        seed_model_keys(doc, previous);
    }
}

void AgentModelsModel::seed_model_keys(page_doc::Document& doc, const lm::LocalModelSnapshot& previous)
{
    std::set<std::string, std::less<>> listed;
    for (const auto& model : snapshot_.models) {
        listed.insert(model.package.id);
        // A model that appears starts with its presses cleared, so nothing pressed earlier fires for it.
        if (seeded_.insert(model.package.id).second) {
            clear_model_flags(doc, model.package.id);
        }
        // A note about a press stays while the card offers the same buttons.
        const auto* before = previous.find(model.package.id);
        // A note is dropped when the model is new or its phase offers a different set of actions.
        if (before == nullptr || local_model_actions(before->phase) != local_model_actions(model.phase)) {
            if (model_notes_.erase(model.package.id) > 0) {
                structure_dirty_ = true;
            }
        }
    }
    // An id in seeded_ but not in the new snapshot is a model that has gone.
    for (auto it = seeded_.begin(); it != seeded_.end();) {
        if (listed.contains(*it)) {
            ++it;
            continue;
        }
        // A press made on the card of a model that has gone since cannot be carried out: the page says so where
        // the card was, above the cards.
        for (const auto action : all_local_model_actions) {
            // A pending press for a gone model becomes the page status; with several such presses,
            // the last one checked is shown.
            if (page_doc::doc_bool(doc, local_model_flag_key(*it, action)) == true) {
                const auto* gone = previous.find(*it);
                status_ = sentences::not_sent(local_model_request_name(action),
                                              sentences::no_longer_installed(gone ? gone->package.name : *it));
                status_source_ = StatusSource::Request;
                VORN_INFO(log_tag, "a press was not taken: {}", *status_);
            }
        }
        // The gone model's keys and note are cleared and it leaves seeded_, so it is seeded again
        // if it comes back.
        clear_model_flags(doc, *it);
        model_notes_.erase(*it);
        if (pending_removal_ == *it) {
            abandon_removal_question();
        }
        it = seeded_.erase(it);
    }
    // A confirmation shows one release: when the recommendation changes under it, it closes, and a press of its
    // button made meanwhile is said, not carried out for another release.
    if (pending_install_ && (!snapshot_.recommendation || snapshot_.recommendation->id != *pending_install_ ||
                             snapshot_.recommendation != previous.recommendation)) {
        pending_install_.reset();
        confirmation_withdrawn_ = true;
    }
}

// ---- Providers -----------------------------------------------------------------------------------------------------

void AgentModelsModel::reload_providers() { start_listing(); }

void AgentModelsModel::start_listing()
{
    // Requests made while a listing runs collapse into one more listing after it, however many
    // came.
    if (listing_in_flight_) {
        listing_again_ = true;
        return;
    }
    listing_in_flight_ = true;
    // finish runs in sync through an Answer; a missing listing keeps the providers as they were.
    auto finish = [](AgentModelsModel& model, std::optional<ProviderListing> listing) {
        model.listing_in_flight_ = false;
        if (listing) {
            model.apply_listing(std::move(*listing));
        }
        if (std::exchange(model.listing_again_, false)) {
            model.start_listing();
        }
    };
    auto work = [stores = stores_, finish](DeliveryInbox& inbox) {
        std::optional<ProviderListing> listing;
        try {
            // Called off (the program's end), it lists nothing: the list stays as it was read last.
            listing = read_provider_listing(stores, cmd_runner::StopScope::current());
        } catch (const std::exception& error) {
            VORN_WARN(log_tag, "the provider list could not be read: {}", error.what());
        }
        (void)inbox.put(
            Answer([finish, listing = std::move(listing)](AgentModelsModel& model, page_doc::Document&) mutable {
                finish(model, std::move(listing));
            }));
    };
    post("provider-list", std::move(work), [finish](const std::string&) -> Answer {
        return [finish](AgentModelsModel& model, page_doc::Document&) { finish(model, std::nullopt); };
    });
}

void AgentModelsModel::apply_listing(ProviderListing listing)
{
    // Drafts of providers already known are kept, so edits not saved survive a reload.
    providers_loaded_ = true;
    std::set<std::string, std::less<>> listed;
    for (const auto& entry : listing.providers) {
        const auto& id = entry.profile.id;
        listed.insert(id);
        if (!drafts_.contains(id)) {
            drafts_.emplace(id, draft_of(entry.profile));
        }
    }
    // A provider removed elsewhere takes its buffers along; a key typed for it is wiped.
    std::erase_if(drafts_, [&](const auto& entry) { return !listed.contains(entry.first); });
    // A buffer for a provider no longer listed is cleared before it is dropped.
    std::erase_if(key_buffers_, [&](const auto& entry) {
        if (listed.contains(entry.first)) {
            return false;
        }
        entry.second->clear();
        return true;
    });
    // listing_version_ and the dirty flag change only when the listing differs from the last one
    // kept.
    if (listing != listing_) {
        listing_ = std::move(listing);
        ++listing_version_;
        structure_dirty_ = true;
    }
}

const ProviderDraft* AgentModelsModel::draft(std::string_view provider_id) const
{
    const auto it = drafts_.find(provider_id);
    return it == drafts_.end() ? nullptr : &it->second;
}

vorn_ui::SharedLockedText AgentModelsModel::api_key_buffer(std::string_view provider_id)
{
    // Locked memory costs pages and mappings the process has few of: a buffer is made for a provider whose field is
    // built, not for every provider of a long list.
    if (!drafts_.contains(provider_id)) {
        // Null for a provider without a draft; save_key reads that as the provider being gone.
        return nullptr;
    }
    auto it = key_buffers_.find(provider_id);
    if (it == key_buffers_.end()) {
        // A buffer is made on first request and then shared by every later caller for this
        // provider.
        it = key_buffers_.emplace(std::string(provider_id), vorn_ui::LockedText::create()).first;
    }
    return it->second;
}

void AgentModelsModel::start_provider_job(std::string_view name, std::function<std::string()> job)
{
    // provider_jobs_ counts jobs still running; finish lowers it when the job's answer is taken.
    ++provider_jobs_;
    structure_dirty_ = true;
    auto finish = [](AgentModelsModel& model, std::string sentence, std::optional<ProviderListing> listing) {
        --model.provider_jobs_;
        model.provider_status_ = std::move(sentence);
        model.structure_dirty_ = true;
        if (listing) {
            model.apply_listing(std::move(*listing));
        }
    };
    // Counted as a change not made yet until the job has written it (page_workers/unsaved.hpp).
    auto work = [stores = stores_, job = std::move(job), finish,
                 change = page_workers::change_taken("a change of the model providers")](DeliveryInbox& inbox) {
        std::string sentence;
        std::optional<ProviderListing> listing;
        try {
            // The change is ended only after the job returns; an exception instead fails it with
            // the error text and sets the failure sentence.
            sentence = job();
            change->end();
            // The listing is read again after the job so the page shows what was written.
            listing = read_provider_listing(stores, cmd_runner::StopScope::current());
        } catch (const std::exception& error) {
            VORN_WARN(log_tag, "a provider change failed: {}", error.what());
            sentence = sentences::provider_job_failed();
            change->fail(error.what());
        }
        (void)inbox.put(Answer([finish, sentence = std::move(sentence), listing = std::move(listing)](
                                   AgentModelsModel& model, page_doc::Document&) mutable {
            finish(model, std::move(sentence), std::move(listing));
        }));
    };
    // With no worker, the job never runs and finish reports the worker failure without a new
    // listing.
    post(name, std::move(work), [finish](const std::string& error) -> Answer {
        return [finish, error](AgentModelsModel& model, page_doc::Document&) {
            finish(model, sentences::worker_failed(error), std::nullopt);
        };
    });
}

void AgentModelsModel::save_details(std::string_view provider_id)
{
    // A provider with no draft is no longer listed; nothing is saved and the status says so.
    const auto* draft = this->draft(provider_id);
    if (draft == nullptr) {
        provider_status_ = sentences::provider_gone();
        structure_dirty_ = true;
        return;
    }
    // Only the fields the user changed are saved: one left as the page filled it keeps the stored text.
    start_provider_job("provider-job", [stores = stores_, id = std::string(provider_id),
                                        label = ProviderDraft::typed(draft->label, draft->filled_label),
                                        endpoint = ProviderDraft::typed(draft->endpoint, draft->filled_endpoint),
                                        model = ProviderDraft::typed(draft->model, draft->filled_model)] {
        // The draft's values were captured when the job was made, so later edits do not change
        // what this job saves.
        return save_provider_details(stores, id, label, endpoint, model);
    });
}

void AgentModelsModel::save_key(std::string_view provider_id)
{
    // api_key_buffer makes no buffer for an unknown provider, so a missing one means the provider
    // is gone.
    const auto buffer = api_key_buffer(provider_id);
    if (!buffer) {
        provider_status_ = sentences::provider_gone();
        structure_dirty_ = true;
        return;
    }
    // The key leaves the field now; the copy is wiped by the gateway, or when the job goes without running.
    auto key = std::make_shared<vorn_model_gateway::SecretText>(take_key(*buffer));
    // The shared_ptr keeps the job copyable, as std::function requires, with one SecretText shared
    // by its copies.
    start_provider_job("provider-job", [stores = stores_, id = std::string(provider_id), key] {
        return save_api_key(stores, id, std::move(*key));
    });
}

void AgentModelsModel::remove_key(std::string_view provider_id)
{
    // Removing a key also needs the provider to be listed; otherwise the status says it is gone.
    if (draft(provider_id) == nullptr) {
        provider_status_ = sentences::provider_gone();
        structure_dirty_ = true;
        return;
    }
    start_provider_job("provider-job",
                       [stores = stores_, id = std::string(provider_id)] { return remove_api_key(stores, id); });
}

}  // namespace settings::panes::agent_models
