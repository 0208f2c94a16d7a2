/*
 * Runs commands the way a page would and lets a test check the reply, the emitted events, the
 * stored data and the operation counts. call() puts a RecordingReply into an invocation, hands it
 * to the dispatcher and blocks until an answer arrives; ok() and err() add a check for success or
 * failure and return the JSON. Commands and the direct helpers share the same managed states, so a
 * test can change settings or rows under the database lock and see the next command react. Work
 * that commands post to the host waits until the test calls run_posted().
 */
#pragma once
// A command layer over a fresh database in private folders and the
// recording in-memory host, with a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillery/commands/context.hpp"
#include "quillery/commands/dispatcher.hpp"
#include "quillery/commands/notes.hpp"
#include "quillery/commands/storage.hpp"
#include "quillery/commands/system.hpp"
#include "quillery/commands/vault.hpp"
#include "quillery/host/memory_host.hpp"
#include "quillery/shell/app_handle.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/settings.hpp"
#include "quillery/store/vault.hpp"
#include "temp_env.hpp"

namespace quillery::test {

// A reply that a test can wait for.
class RecordingReply : public host::Reply {
public:
    void resolve(const std::string& json) override { set(true, json); }
    void reject(const std::string& json) override { set(false, json); }

    // The predicate is checked before the first sleep, so a reply that came during the dispatch is
    // returned at once. After a timeout the result is empty, and call() turns that into a test
    // failure.
    std::optional<commands::Outcome> wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, timeout, [this] { return outcome_.has_value(); });
        return outcome_;
    }
    // A second answer to the same invocation shows up here, since wait() reports just the first.
    int count() {
        std::lock_guard lock(mu_);
        return count_;
    }

private:
    void set(bool ok, const std::string& json) {
        {
            std::lock_guard lock(mu_);
            ++count_;
            // The first answer wins: after a resolve and then a reject, the outcome stays ok while
            // count_ is 2.
            if (!outcome_) outcome_ = commands::Outcome{ok, json};
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<commands::Outcome> outcome_;
    int count_ = 0;
};

inline host::AppContext test_app_context() {
    host::AppContext context;
    context.product_name = "Quillery";
    context.version = "0.1.14";
    for (const char* label : {"main", "all_notes", "settings"}) {
        host::WindowConfig window;
        window.label = label;
        // Compared as std::string, because == on two char pointers would compare addresses.
        window.visible = std::string(label) == "main";
        context.windows.push_back(window);
    }
    return context;
}

class CommandTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The private folders must be in
    // place before make_states() opens the database, and ctx goes first at the end because its
    // clock reads now through this fixture.
    quillery::testing::IsolatedUser user;
    host::MemoryApp app{test_app_context()};
    std::shared_ptr<shell::ManagedStates> states = make_states();
    DbState* db = states->db.get();
    commands::VaultState& vault = *states->vault;
    DiagnosticsState& diagnostics = *states->diagnostics;
    // Atomic, so that the test can move the clock while a command on another thread reads it.
    std::atomic<std::uint64_t> now{1'700'000'000};
    commands::CommandContext ctx{shell::AppHandle(app, states), options()};

    CommandTest() {
        shell::testing::reset_process_state();
        app.start();
    }
    ~CommandTest() override { shell::testing::reset_process_state(); }

    static std::shared_ptr<shell::ManagedStates> make_states() {
        auto states = std::make_shared<shell::ManagedStates>();
        auto opened = DbState::open();
        EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error().to_string());
        // If opening failed, the fixture's db pointer is null and the test is already marked as
        // failed.
        if (opened) states->db = std::move(*opened);
        states->vault = std::make_unique<commands::VaultState>();
        states->diagnostics = std::make_unique<DiagnosticsState>();
        return states;
    }

    commands::ContextOptions options() {
        commands::ContextOptions o;
        o.unix_now = [this] { return now.load(); };
        o.task_threads = 8;
        return o;
    }

    // Sends one call through the dispatcher and waits for its reply.
    commands::Outcome call(const std::string& command, const std::string& args = "{}",
                           const std::string& window = "main") {
        auto reply = std::make_shared<RecordingReply>();
        host::Invocation invocation{command, args, window, reply};
        bool handled = commands::dispatch_command(ctx, invocation);
        // EXPECT is used because the ASSERT macros only work in functions that return void. An
        // unhandled command therefore still goes on to the wait below, for up to 60 seconds if
        // nothing replies.
        EXPECT_TRUE(handled) << command;
        auto outcome = reply->wait();
        EXPECT_TRUE(outcome.has_value()) << command << " gave no reply";
        return outcome.value_or(commands::Outcome{false, "<no reply>"});
    }

    // The call's result JSON; fails the test when the call failed.
    std::string ok(const std::string& command, const std::string& args = "{}", const std::string& window = "main") {
        auto outcome = call(command, args, window);
        EXPECT_TRUE(outcome.ok) << command << ": " << outcome.json;
        return outcome.json;
    }
    // The call's error JSON; fails the test when the call succeeded.
    std::string err(const std::string& command, const std::string& args = "{}", const std::string& window = "main") {
        auto outcome = call(command, args, window);
        EXPECT_FALSE(outcome.ok) << command << ": " << outcome.json;
        return outcome.json;
    }

    // Emitted events as (name, payload) since the last clear.
    std::vector<std::pair<std::string, std::string>> events() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : app.events()) out.emplace_back(e.event, e.payload_json);
        return out;
    }

    std::vector<Note> stored_notes() {
        auto conn = db->lock();
        auto notes = db::list_notes(**conn, std::nullopt, nullptr);
        EXPECT_TRUE(notes.ok());
        return notes.value_or(std::vector<Note>{});
    }

    AppSettings stored_settings() {
        auto conn = db->lock();
        return db::load_app_settings(**conn);
    }
    void store_settings(const AppSettings& settings) {
        auto conn = db->lock();
        // A failed ASSERT leaves just this helper; the test body carries on with the failure
        // recorded.
        ASSERT_TRUE(db::save_app_settings(**conn, settings).ok());
    }
    // Runs raw SQL on the connection (planting triggers, breaking tables).
    void exec(const std::string& sql) {
        auto conn = db->lock();
        auto done = (*conn)->execute_batch(sql);
        ASSERT_TRUE(done.ok());
    }

    // A vault record with placeholder key material: enough for "a vault exists".
    void plant_vault() {
        auto conn = db->lock();
        VaultMeta meta{{1}, {2}, {3}, {4}, "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00"};
        ASSERT_TRUE(db::save_vault_meta(**conn, meta).ok());
    }
    // Unlocks the session with an all-zero key.
    void unlock() {
        auto session = vault.lock();
        (*session)->unlock(crypto::SecretKey{});
    }

    std::uint64_t op_count(OpKind kind) { return diagnostics.snapshot()[kind].count; }
};

// Adds the quotes without escaping, which is enough to compare a note id with its JSON form.
inline std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

}  // namespace quillery::test
