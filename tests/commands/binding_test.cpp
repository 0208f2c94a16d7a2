// Argument binding: strict kinds, payload forms, the host's argument-error
// text, and how names are matched.
#include <set>

#include "command_fixture.hpp"
#include "quillery/commands/arguments.hpp"

namespace quillery::test {
namespace {

using commands::Arguments;

// One row of a table. args is the whole argument text of a call, not the value of one key.
struct Case {
    const char* args;
    bool ok;
    const char* expect;  // the value as JSON text, or a fragment of the reason
};

// Reads one kind for each case and reports what came out.
template <class Read>
void check_table(const std::vector<Case>& cases, Read read) {
    // read gives a pair of success and text. On success the text must equal expect exactly; on
    // failure expect need only occur somewhere in the reason, so rows can quote just the telling
    // part. The checks do not stop the loop, and the trace names the row that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto args = Arguments::parse(c.args);
        auto [ok, text] = read(args);
        EXPECT_EQ(ok, c.ok) << text;
        if (c.ok)
            EXPECT_EQ(text, c.expect);
        else
            EXPECT_NE(text.find(c.expect), std::string::npos) << text;
    }
}

// A present value is printed in quotes and an absent one as bare none, so the string "none" cannot
// pass for a missing value.
std::string show(const std::optional<std::string>& v) { return v ? in_quotes(*v) : "none"; }

// A required text must be there under the exact key and be a string. An empty string counts as a
// value, while null counts as a missing key. Arguments that are an array or a bare string have no
// keys, so they fail as missing too, not as a wrong type.
TEST(BindingTest, TextAndOptionalText) {
    check_table(
        {
            {R"({"id":"abc"})", true, "\"abc\""},
            {R"({"id":""})", true, "\"\""},
            {R"({"id":"x","other":1})", true, "\"x\""},
            {R"({})", false, "missing required key id"},
            {R"({"ID":"x"})", false, "missing required key id"},
            {R"({"id":null})", false, "missing required key id"},
            {R"({"id":5})", false, "invalid type: integer `5`, expected a string"},
            {R"({"id":true})", false, "invalid type: boolean `true`"},
            {R"(["abc"])", false, "missing required key id"},
            {R"("abc")", false, "missing required key id"},
        },
        [](const Arguments& a) {
            // The success text goes through in_quotes, which is why the expected values above
            // carry escaped quotes.
            auto r = a.text("id");
            return std::pair{r.ok(), r ? in_quotes(*r) : r.error().reason};
        });
    // For an optional text, the cases that were errors above become none: no key, null, and
    // arguments that are no object at all. A value of the wrong type is still an error and is not
    // quietly taken as absent.
    check_table(
        {
            {R"({})", true, "none"},
            {R"({"filter":null})", true, "none"},
            {R"({"filter":"Archived"})", true, "\"Archived\""},
            {R"([1,2])", true, "none"},
            {R"(null)", true, "none"},
            {R"({"filter":3})", false, "invalid type: integer `3`, expected a string"},
        },
        [](const Arguments& a) {
            auto r = a.optional_text("filter");
            return std::pair{r.ok(), r ? show(*r) : r.error().reason};
        });
}

// Nothing is converted to a boolean: neither the string "true" nor the number 1 is accepted. The
// key onTop is not found under its snake case spelling on_top.
TEST(BindingTest, BooleansAndLists) {
    check_table(
        {
            {R"({"onTop":true})", true, "true"},
            {R"({"onTop":false})", true, "false"},
            {R"({"on_top":true})", false, "missing required key onTop"},
            {R"({"onTop":"true"})", false, "invalid type: string \"true\", expected a boolean"},
            {R"({"onTop":1})", false, "invalid type: integer `1`, expected a boolean"},
            {R"({"onTop":null})", false, "missing required key onTop"},
        },
        [](const Arguments& a) {
            auto r = a.boolean("onTop");
            return std::pair{r.ok(), r ? std::string(*r ? "true" : "false") : r.error().reason};
        });
    // Even 0 is refused here, so an optional flag is either a real boolean, null or left out.
    check_table(
        {
            {R"({})", true, "none"},
            {R"({"handoff":null})", true, "none"},
            {R"({"handoff":true})", true, "true"},
            {R"({"handoff":0})", false, "expected a boolean"},
        },
        [](const Arguments& a) {
            auto r = a.optional_boolean("handoff");
            // There are two layers to open: r tells whether binding worked, and *r whether a value
            // was given. Testing only the first would mix up false and absent.
            return std::pair{r.ok(), r ? (*r ? std::string(**r ? "true" : "false") : "none") : r.error().reason};
        });
    // A list is taken whole or not at all, so one number among the strings fails it. The pair b, a
    // comes back in the order given, which a sorted result would not match.
    check_table(
        {
            {R"({"ids":[]})", true, ""},
            {R"({"ids":["b","a"]})", true, "b,a"},
            {R"({"ids":["a",1]})", false, "invalid type: integer `1`, expected a string"},
            {R"({"ids":"a"})", false, "expected a sequence"},
            {R"({"ids":null})", false, "missing required key ids"},
        },
        [](const Arguments& a) {
            auto r = a.text_list("ids");
            // Both returns must build the same pair type, so the failure branch passes a plain
            // false with the reason string.
            if (!r) return std::pair{false, r.error().reason};
            std::string joined;
            for (const auto& s : *r) joined += (joined.empty() ? "" : ",") + s;
            return std::pair{true, joined};
        });
}

// Mode names are matched in lower case only, so Merge is an unknown variant and not a spelling of
// merge. A mode written as a map with the name as its key is refused by type.
TEST(BindingTest, ImportModeAndSettings) {
    check_table(
        {
            {R"({})", true, "none"},
            {R"({"mode":null})", true, "none"},
            {R"({"mode":"merge"})", true, "merge"},
            {R"({"mode":"replace"})", true, "replace"},
            {R"({"mode":"Merge"})", false, "unknown variant `Merge`"},
            {R"({"mode":{"merge":null}})", false, "invalid type: map"},
            {R"({"mode":1})", false, "invalid type: integer `1`"},
        },
        [](const Arguments& a) {
            // An absent mode binds as none, so the choice of a default is left to the code that
            // uses the value.
            auto r = a.import_mode("mode");
            if (!r) return std::pair{false, r.error().reason};
            return std::pair{true, *r ? std::string(import_mode_name(**r)) : std::string("none")};
        });
    // Serialising a default AppSettings gives a complete object without naming its fields here, so
    // this case follows the type when a field is added.
    auto good = Arguments::parse(R"({"settings":)" + app_settings_to_compact_json(AppSettings{}) + "}");
    EXPECT_TRUE(good.settings("settings").ok());
    // An object with a single field is rejected for a missing one: incoming settings are not
    // filled up with defaults.
    auto bad = Arguments::parse(R"({"settings":{"theme":"dark"}})");
    ASSERT_FALSE(bad.settings("settings").ok());
    EXPECT_NE(bad.settings("settings").error().reason.find("missing field"), std::string::npos);
    EXPECT_FALSE(Arguments::parse(R"({"settings":null})").settings("settings").ok());
}

// A payload may be an object read by key or an array read by position. The object form forgives
// missing optional fields and unknown keys; the array form needs exactly one entry for each field.
TEST(BindingTest, PayloadObjectAndArrayForms) {
    auto create = [](const char* json) { return Arguments::parse(json).payload<CreateNotePayload>("payload"); };
    auto empty = create(R"({"payload":{}})");
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->title || empty->body || empty->color);
    // In an array, null holds the place of an absent field, so three nulls bind to the same empty
    // payload as an empty object.
    auto nulls = create(R"({"payload":[null,null,null]})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_FALSE(nulls->title || nulls->body || nulls->color);
    // The positions run title, body, color, so "pink" in third place must come out as the color.
    auto array = create(R"({"payload":["T","B","pink"]})");
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(*array->color, "pink");
    // The unknown key size is ignored, and the title beside it still binds.
    auto extra = create(R"({"payload":{"title":"T","size":3}})");
    ASSERT_TRUE(extra.ok());
    EXPECT_EQ(*extra->title, "T");

    // Pairs a payload that must fail with a part of its reason.
    struct Bad {
        const char* json;
        const char* reason;
    };
    // The array form fails on both sides of its length of three: two entries are too short, and a
    // fourth is reported as trailing characters. A null payload counts as missing, the same as for
    // plain keys.
    for (const auto& c : std::vector<Bad>{
             {R"({"payload":["a","b"]})", "invalid length 2"},
             {R"({"payload":["a","b","c","d"]})", "trailing characters"},
             {R"({"payload":"x"})", "invalid type: string"},
             {R"({"payload":null})", "missing required key payload"},
             {R"({"payload":{"title":5}})", "invalid type: integer `5`"},
         }) {
        SCOPED_TRACE(c.json);
        auto r = create(c.json);
        // Stops the test here if a bad payload binds, since r.error() below needs a failed result.
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().reason.find(c.reason), std::string::npos) << r.error().reason;
    }

    // An update must say which note it means, so a missing id and a null id both fail.
    auto update = [](const char* json) { return Arguments::parse(json).payload<UpdateNotePayload>("payload"); };
    EXPECT_FALSE(update(R"({"payload":{"title":"x"}})").ok());
    EXPECT_FALSE(update(R"({"payload":{"id":null}})").ok());
    // A null title reads the same as no title: the bound payload cannot tell the two apart.
    auto kept = update(R"({"payload":{"id":"i","title":null}})");
    ASSERT_TRUE(kept.ok());
    EXPECT_FALSE(kept->title.has_value());

    // A PIN sent as a number is not turned into text, and a change payload with nothing but
    // current_pin_or_recovery does not bind.
    EXPECT_FALSE(Arguments::parse(R"({"payload":{"pin":1234}})").payload<commands::SetupPinPayload>("payload").ok());
    EXPECT_FALSE(Arguments::parse(R"({"payload":{"current_pin_or_recovery":"1"}})")
                     .payload<commands::ChangePinPayload>("payload")
                     .ok());
    // An unlock payload with neither a PIN nor a recovery key still binds, so code that receives
    // one must handle both being absent.
    auto unlock = Arguments::parse(R"({"payload":{}})").payload<commands::UnlockVaultPayload>("payload");
    ASSERT_TRUE(unlock.ok());
    EXPECT_FALSE(unlock->pin || unlock->recovery_key);
}

// Parsing text that is not JSON gives an object whose reads all fail here, including the optional
// ones. That differs from null or [1,2], which are valid JSON and give none for an optional text.
TEST(BindingTest, RawBodyFailsEveryJsonArgument) {
    auto raw = Arguments::parse("not json at all");
    EXPECT_FALSE(raw.text("id").ok());
    EXPECT_FALSE(raw.optional_text("filter").ok());
    EXPECT_FALSE(raw.import_mode("mode").ok());
}

TEST(CommandTableTest, EveryCommandOnceWithItsKind) {
    // The commands that must be marked Runs::Task. The comparison below works both ways: a listed
    // name with another kind fails, and so does an unlisted name with this one.
    const std::set<std::string> tasks = {"setup_pin",      "unlock_vault",       "change_pin",
                                         "remove_pin",     "open_floating_note", "reopen_floating_notes",
                                         "save_text_file", "check_for_updates",  "download_update"};
    const std::set<std::string> expected = {"create_note",
                                            "update_note",
                                            "delete_note",
                                            "archive_note",
                                            "restore_note",
                                            "get_all_notes",
                                            "get_active_notes",
                                            "search_notes",
                                            "reorder_notes",
                                            "delete_note_with_undo",
                                            "restore_deleted_note",
                                            "discard_deleted_note",
                                            "export_notes",
                                            "import_notes",
                                            "purge_archived_notes",
                                            "compact_storage",
                                            "get_storage_stats",
                                            "get_app_settings",
                                            "save_app_settings",
                                            "set_dock_expanded",
                                            "position_dock_window",
                                            "reset_dock_position",
                                            "close_window",
                                            "minimize_window",
                                            "toggle_maximize_window",
                                            "start_window_drag",
                                            "get_vault_status",
                                            "toggle_note_lock",
                                            "setup_pin",
                                            "unlock_vault",
                                            "change_pin",
                                            "remove_pin",
                                            "open_floating_note",
                                            "reopen_floating_notes",
                                            "dock_floating_note",
                                            "get_floating_notes",
                                            "set_floating_on_top",
                                            "take_floating_handoff",
                                            "get_system_fonts",
                                            "get_autostart_status",
                                            "set_autostart_status",
                                            "open_data_folder",
                                            "open_external_url",
                                            "get_app_version",
                                            "save_text_file",
                                            "get_performance_metrics",
                                            "get_system_details",
                                            "log_frontend",
                                            "open_settings_window",
                                            "open_all_notes_window",
                                            "get_available_monitors",
                                            "set_vault_hold"};
    std::set<std::string> seen;
    for (const auto& row : commands::command_table()) {
        std::string name(row.name);
        // insert reports false in second when the name is already there, which catches a command
        // entered twice.
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
        // The bounds are inclusive: setup_pin has exactly 9 characters and passes. A command with
        // a name outside 9 to 26 fails here, so adding one may mean changing these limits.
        EXPECT_GE(name.size(), 9u) << name;
        EXPECT_LE(name.size(), 26u) << name;
        EXPECT_EQ(row.runs == commands::Runs::Task, tasks.contains(name)) << name;
        // Compares addresses, so the lookup must lead back to this very row and not merely to one
        // with an equal name.
        EXPECT_EQ(commands::find_command(name), &row);
    }
    // Catches the opposite case, a command that was dropped from the table or renamed.
    for (const auto& name : expected) EXPECT_TRUE(seen.contains(name)) << "missing: " << name;
}

// Adds nothing to CommandTest; it gives the dispatch tests a suite name of their own.
class DispatchTest : public CommandTest {};

// The error is itself a JSON string, so the expected text includes the outer quotes. It names the
// key, the command and the binding reason, and it is compared in full, which makes any change of
// wording show up here.
TEST_F(DispatchTest, ArgumentErrorTextNamesCommandAndKey) {
    EXPECT_EQ(err("log_frontend", R"({"msg":5})"),
              R"("invalid args `msg` for command `log_frontend`: invalid type: integer `5`, expected a string")");
    EXPECT_EQ(err("delete_note", "{}"), R"("invalid args `id` for command `delete_note`: missing required key id")");
    // A required argument is missing from an array of arguments; a command
    // with only optional ones runs.
    EXPECT_NE(err("search_notes", R"(["x"])").find("missing required key query"), std::string::npos);
    // Only the first character is checked: a reply starting with [ shows that the command ran and
    // gave a list, whatever notes it holds.
    EXPECT_EQ(ok("get_all_notes", R"([1])").front(), '[');
    EXPECT_EQ(ok("get_active_notes", R"({"unrelated":1})").front(), '[');
}

// Covers a change of case, a trailing space, a mere prefix, an extra letter and the empty name.
// For each, dispatch gives false and leaves the reply untouched, so answering an unknown command
// is up to the caller.
TEST_F(DispatchTest, NamesMatchExactly) {
    for (const char* name : {"Create_note", "create_note ", "create", "get_app_settingsx", ""}) {
        auto reply = std::make_shared<RecordingReply>();
        host::Invocation invocation{name, "{}", "main", reply};
        EXPECT_FALSE(commands::dispatch_command(ctx, invocation)) << name;
        EXPECT_EQ(reply->count(), 0);
    }
    // A correctly spelled name is found, so the refusals above do not come from a lookup that
    // fails for everything.
    EXPECT_NE(commands::find_command("get_app_version"), nullptr);
}

// Dispatch gives true although the payload is a number, because for a task command that only means
// the name was accepted. The binding error arrives later through the reply.
TEST_F(DispatchTest, TaskCommandsReplyLaterAndBindInTheTask) {
    auto reply = std::make_shared<RecordingReply>();
    host::Invocation invocation{"unlock_vault", R"({"payload":5})", "main", reply};
    EXPECT_TRUE(commands::dispatch_command(ctx, invocation));
    // Waits for the task's answer; checking the reply straight after dispatch would race with it.
    auto outcome = reply->wait();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_NE(outcome->json.find("invalid args `payload` for command `unlock_vault`"), std::string::npos);
    // A failed task must answer exactly once, with no second reply after the error.
    EXPECT_EQ(reply->count(), 1);
}

// The third argument is the label of the calling window. The file name and contents are both
// given, so the expected error is about the window and not about a missing argument.
TEST_F(DispatchTest, WindowCommandsNeedACallingWindow) {
    EXPECT_NE(err("save_text_file", R"({"fileName":"a.txt","contents":"x"})", "no-such-window").find("window"),
              std::string::npos);
}

// Each reply is compared as exact text, so an added space would fail. Together the cases cover a
// string, which keeps its quotes, a bare number, null and an object.
TEST_F(DispatchTest, ResultsAreCompactJson) {
    // Tied to the application's version, so this line has to change along with it.
    EXPECT_EQ(ok("get_app_version"), R"("0.1.14")");
    // Nothing is archived in this test, so the count of purged notes is 0 and not an error.
    EXPECT_EQ(ok("purge_archived_notes"), "0");
    // Reordering an empty list is allowed and succeeds without a value, which is sent as null.
    EXPECT_EQ(ok("reorder_notes", R"({"ids":[]})"), "null");
    // The order of the fields is part of the comparison, not just their values. With no PIN set
    // up, all four flags are false.
    EXPECT_EQ(ok("get_vault_status"),
              R"({"has_pin":false,"is_pin_configured":false,"is_unlocked":false,"dock_lock_enabled":false})");
}

}  // namespace
}  // namespace quillery::test
