// The Settings and All Notes openers over the in-memory host.
#include "quillery/shell/openers.hpp"

#include "quillery/shell/window_sizes.hpp"

#include "shell_fixture.hpp"

namespace quillery::shell::test {
namespace {

class Openers : public ShellTest {
protected:
    void SetUp() override {
        create_windows();
        load_window_sizes(handle);
    }
};

TEST_F(Openers, SettingsOnATabWhileHidden) {
    auto w = window("settings");
    // Minimising adds the unminimize step to the expected calls; without it, show alone would not
    // bring the window back.
    ASSERT_TRUE(w->minimize().ok());
    app.clear_calls();
    ASSERT_TRUE(open_settings_window(handle, std::string("about")).ok());
    // Size and position are set before show. The scripts and the event come last, when the window
    // is already up.
    EXPECT_EQ(app.calls(), (std::vector<std::string>{"settings.set_size", "settings.set_position", "settings.show",
                                                     "settings.unminimize", "settings.set_focus", "settings.eval",
                                                     "settings.eval", "emit:switch-settings-tab"}));
    EXPECT_TRUE(w->is_visible().value());
    EXPECT_FALSE(w->is_minimized().value());
    EXPECT_TRUE(w->is_focused().value());
    EXPECT_EQ(w->inner_size().value(), (host::PhysicalSize{920, 620}));
    // The settings are reloaded before the tab is switched. The tab goes to the page twice, as a
    // script and as an event.
    EXPECT_EQ(w->scripts(), (std::vector<std::string>{"if (window.loadSettings) window.loadSettings();",
                                                      "if (window.switchToTab) window.switchToTab(\"about\");"}));
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0], (host::EmittedEvent{"", "switch-settings-tab", "{\"tab\":\"about\"}"}));
}

TEST_F(Openers, WithoutATabOnlyReloads) {
    ASSERT_TRUE(open_settings_window(handle, std::nullopt).ok());
    // Without a tab there is nothing to switch to, so both the second script and the event are
    // left out.
    EXPECT_EQ(window("settings")->scripts(),
              (std::vector<std::string>{"if (window.loadSettings) window.loadSettings();"}));
    EXPECT_TRUE(events().empty());
    // An empty tab still counts as a tab.
    ASSERT_TRUE(open_settings_window(handle, std::string()).ok());
    EXPECT_EQ(window("settings")->scripts().back(), "if (window.switchToTab) window.switchToTab(\"\");");
    EXPECT_EQ(events(), (std::vector<std::string>{"switch-settings-tab"}));
}

TEST_F(Openers, TabTextStaysOneStringArgument) {
    // Holds what could end a string literal early: a quote, a backslash, a newline and U+2028,
    // which older JavaScript treats as a line end.
    const std::string tab = "a'); alert(1); ('\\\"\n\u2028</script>";
    ASSERT_TRUE(open_settings_window(handle, tab).ok());
    std::string script = window("settings")->scripts().back();
    // The tab is written as a double-quoted JSON string, so the double quote, backslash, newline
    // and U+2028 are escaped, while single quotes and the closing tag need no change. Pasting the
    // raw text would let it run as code.
    EXPECT_EQ(script, "if (window.switchToTab) window.switchToTab(\"a'); alert(1); ('\\\\\\\"\\n\\u2028</script>\");");
    EXPECT_EQ(app.events().back().payload_json, "{\"tab\":\"a'); alert(1); ('\\\\\\\"\\n\\u2028</script>\"}");
}

TEST_F(Openers, AllNotesReloadsItsNotes) {
    ASSERT_TRUE(open_all_notes_window(handle).ok());
    auto w = window("all_notes");
    EXPECT_TRUE(w->is_visible().value());
    // All Notes has no tabs, so reloading the list is the whole message to the page.
    EXPECT_EQ(w->scripts(), (std::vector<std::string>{"if (window.loadNotes) window.loadNotes();"}));
    EXPECT_TRUE(events().empty());
}

TEST_F(Openers, AMissingWindowIsBuiltAnew) {
    ASSERT_TRUE(window("all_notes")->destroy().ok());
    ASSERT_TRUE(window("settings")->destroy().ok());
    app.clear_calls();
    ASSERT_TRUE(open_all_notes_window(handle).ok());
    // A new window is not minimised and loads its data by itself, so the unminimize and eval steps
    // are absent.
    EXPECT_EQ(app.calls(), (std::vector<std::string>{"build:all_notes", "all_notes.set_size", "all_notes.set_position",
                                                     "all_notes.show", "all_notes.set_focus"}));
    ASSERT_TRUE(open_settings_window(handle, std::string("a b&c")).ok());
    auto notes = window("all_notes");
    auto settings = window("settings");
    ASSERT_TRUE(notes && settings);
    EXPECT_EQ(notes->config().url, "all-notes.html");
    EXPECT_EQ(notes->config().title, "Quillery \u2014 All Notes");
    // The tab travels in the address and is percent-encoded; a bare & would end the parameter
    // after "a b".
    EXPECT_EQ(settings->config().url, "settings.html?tab=a%20b%26c");
    EXPECT_EQ(settings->config().title, "Quillery \u2014 Settings");
    EXPECT_FALSE(settings->config().decorations);
    EXPECT_FALSE(settings->config().visible);  // shown only once placed
    EXPECT_EQ(settings->config().min_size, std::make_pair(600.0, 400.0));
    EXPECT_TRUE(notes->is_visible().value());
    EXPECT_TRUE(notes->is_focused().value());
    EXPECT_EQ(notes->inner_size().value(), (host::PhysicalSize{920, 620}));
    // No scripts and no events on this path: the page reads its address.
    EXPECT_TRUE(settings->scripts().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(Openers, ShowAndFocusFailuresAreWindowErrors) {
    window("settings")->fail_operation("show", "cannot show");
    auto r = open_settings_window(handle, std::string("about"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Window);
    EXPECT_NE(r.error().to_string().find("cannot show"), std::string::npos);
    // The opener stops at the failed show, so the tab event that would follow is not sent.
    EXPECT_TRUE(events().empty());

    window("all_notes")->fail_operation("set_focus", "no focus");
    EXPECT_FALSE(open_all_notes_window(handle).ok());

    // The failing set_focus belongs to this window. Destroying it forces the next call to build
    // one, which is where the planted failure waits.
    ASSERT_TRUE(window("all_notes")->destroy().ok());
    app.fail_build(std::string("no more windows"));
    auto built = open_all_notes_window(handle);
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().to_string().find("no more windows"), std::string::npos);
}

// By the time scripts and events are sent the window is already shown and focused, so their
// failure is not worth an error to the caller.
TEST_F(Openers, ScriptAndEventFailuresAreDropped) {
    window("settings")->fail_operation("eval");
    app.fail_emit(true);
    EXPECT_TRUE(open_settings_window(handle, std::string("about")).ok());
}

TEST_F(Openers, APoisonedDatabaseOpensOnThePrimaryMonitor) {
    aim_at_second_monitor();
    ASSERT_TRUE(open_all_notes_window(handle).ok());
    // The window is 920 wide and centred on a monitor 1920 wide: (1920 - 920) / 2 = 500, counted
    // from the second monitor's left edge at 1920.
    EXPECT_EQ(window("all_notes")->outer_position().value().x, 1920 + 500);
    states->db->guarded().poison();
    // The target monitor can't be read from a poisoned database, so the primary is used. Here the
    // poison is no error, unlike for the floating note opener, which has a record to write.
    ASSERT_TRUE(open_all_notes_window(handle).ok());
    EXPECT_EQ(window("all_notes")->outer_position().value().x, 500);
}

}  // namespace
}  // namespace quillery::shell::test
