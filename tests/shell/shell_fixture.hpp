/*
 * Gives shell tests a complete program built on an in-memory host, whose windows, events and
 * monitors can be inspected and changed. The fixture first isolates the user's folders, then opens
 * the shared states, and finally ties host and states together in one handle; window events run
 * through that handle into the real shell code. The helpers read and write the same database and
 * vault as the code under test, each under its own short lock. Process-wide state is reset before
 * and after each test, so that nothing carries over to the next one.
 */
#pragma once
// A fresh program for each scenario: private data and key folders, the three
// shared states, and the in-memory host with the real window table.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "quillery/frontend/app_config.hpp"
#include "quillery/host/memory_host.hpp"
#include "quillery/shell/app_handle.hpp"
#include "quillery/shell/window_events.hpp"
#include "temp_env.hpp"

namespace quillery::shell::test {

// The taskbar height is taken off the bottom of the work area only; the monitor's size stays
// whole. A 1080 high monitor with a taskbar of 40 has a work area 1040 high.
inline host::Monitor make_monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale = 1.0,
                                  std::optional<std::string> name = std::nullopt, int32_t taskbar = 0) {
    host::Monitor m;
    m.name = std::move(name);
    m.position = {x, y};
    m.size = {w, h};
    m.scale_factor = scale;
    m.work_area = {x, y, static_cast<int32_t>(w), static_cast<int32_t>(h) - taskbar};
    return m;
}

// EXPECT is used because a fatal ASSERT cannot return from a function with a result. A failed open
// is therefore reported and leaves the db pointer unset.
inline std::shared_ptr<ManagedStates> open_states() {
    auto states = std::make_shared<ManagedStates>();
    auto db = DbState::open();
    EXPECT_TRUE(db.ok()) << (db ? "" : db.error().to_string());
    if (db) states->db = std::move(db.value());
    states->vault = std::make_unique<VaultState>();
    states->diagnostics = std::make_unique<DiagnosticsState>();
    return states;
}

class ShellTest : public ::testing::Test {
protected:
    // Must stay the first member: members are built in declaration order, and the folders have to
    // be redirected before open_states opens the database. It is also destroyed last, after the
    // states that use those folders.
    quillery::testing::IsolatedUser user;
    std::shared_ptr<ManagedStates> states;
    host::MemoryApp app;
    AppHandle handle;

    // The comma expression makes the reset finish before any state is opened.
    ShellTest() : states((shell::testing::reset_process_state(), open_states())), app(context()), handle(app, states) {
        // The handler captures this, which is sound because app is a member and ends with the
        // fixture.
        app.set_window_event_handler(
            [this](host::Window& w, const host::WindowEvent& e) { handle_window_event(handle, w, e); });
    }
    // The body runs before any member is destroyed, so the process-wide state is let go while app
    // and states still exist.
    ~ShellTest() override { shell::testing::reset_process_state(); }

    // Static because the constructor calls it while members are still being built.
    static host::AppContext context() {
        host::AppContext c;
        c.product_name = "Quillery";
        c.version = "0.0.0";
        c.windows = frontend::window_table();
        return c;
    }

    // Creates the table's windows without the setup hook.
    void create_windows() { app.start(); }

    // The cast opens up the in-memory window's extra inspection calls; a null pointer stays null
    // through it.
    std::shared_ptr<host::MemoryWindow> window(const std::string& label) {
        return std::dynamic_pointer_cast<host::MemoryWindow>(app.get_window(label));
    }

    // A floating note window as the host would have it, without the opener.
    host::WindowPtr build_note_window(const std::string& note_id, bool visible = true) {
        // Label prefix, page and size follow those of real floating notes, so code that searches
        // by label finds this window.
        host::WindowConfig config;
        config.label = "note_" + note_id;
        config.url = "floating-note.html?id=" + note_id;
        config.width = 340;
        config.height = 380;
        config.visible = visible;
        auto built = app.build_window(config);
        EXPECT_TRUE(built.ok());
        return built ? built.value() : nullptr;
    }

    // Two side-by-side 1920 × 1080 monitors "A" (primary) and "B", and the
    // settings aiming at "secondary"; gives those settings.
    AppSettings aim_at_second_monitor() {
        // Both work areas are 1040 high, and B starts at x 1920, so an x below 1920 tells that a
        // window lies on A.
        app.set_monitors(
            {make_monitor(0, 0, 1920, 1080, 1.0, "A", 40), make_monitor(1920, 0, 1920, 1080, 1.0, "B", 40)});
        AppSettings s;
        s.target_monitor = "secondary";
        store_settings(s);
        return s;
    }

    // Reads through the database again, so a test sees what was really saved and not a copy held
    // in memory.
    AppSettings stored_settings() {
        auto conn = states->db->lock();
        return db::load_app_settings(conn->value());
    }
    // Returns nothing because ASSERT needs a void function. A failure ends only this helper, and
    // the calling test goes on.
    void store_settings(const AppSettings& s) {
        auto conn = states->db->lock();
        ASSERT_TRUE(db::save_app_settings(conn->value(), s).ok());
    }
    // Gives the raw text without parsing it. A failed step and a missing row both come back as
    // empty.
    std::optional<std::string> settings_row(const std::string& key) {
        auto conn = states->db->lock();
        auto stmt = conn->value().prepare("SELECT value FROM settings WHERE key = ?1");
        EXPECT_TRUE(stmt.ok());
        EXPECT_TRUE(stmt->bind(1, key).ok());
        auto row = stmt->step();
        if (!row || !*row) return std::nullopt;
        return std::string(stmt->column_raw(0));
    }
    // Writes text straight into the table, past the settings serialiser, so a test can plant a row
    // that does not parse. An existing key is overwritten.
    void put_row(const std::string& key, const std::string& value) {
        auto conn = states->db->lock();
        ASSERT_TRUE(conn->value()
                        .execute("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
                                 "value = excluded.value",
                                 key, value)
                        .ok());
    }

    // Any fixed key will do, since the tests look only at whether the session is unlocked.
    void unlock_vault() {
        std::array<std::uint8_t, 32> bytes;
        bytes.fill(9);
        auto session = states->vault->lock();
        session->value().unlock(crypto::SecretKey(bytes));
    }
    bool vault_unlocked() {
        auto session = states->vault->lock();
        return session->value().is_unlocked();
    }
    void take_hold(const std::string& label) {
        auto session = states->vault->lock();
        session->value().set_hold(label, true);
    }

    // Names only, in the order emitted; use app.events() when the target or payload matters.
    std::vector<std::string> events() { return app.event_names(); }
};

}  // namespace quillery::shell::test
