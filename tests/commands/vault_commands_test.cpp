// The PIN vault commands, the secret check and its attempt throttle.
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <regex>

#include "command_fixture.hpp"
#include "quillery/platform/data_protection.hpp"
#include "quillery/store/vault.hpp"

namespace quillery::test {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;
// Replies are compared as JSON text, so the inner quotes belong to the expected value.
constexpr const char* kWrongPin = R"("Wrong PIN. Try again.")";

TEST(ThrottleRules, WaitGrowsFromTheFifthWrongSecretAndIsCapped) {
    struct Row {
        std::uint32_t failed;
        std::uint64_t wait;
    };
    // Four wrong tries cost nothing. From the fifth the wait doubles, 30 * 2^(n-5): the ninth
    // gives 480, and the tenth would give 960 but is held at 900. The row with the largest count
    // makes sure the doubling cannot overflow.
    for (const Row& row :
         {Row{0, 0}, Row{1, 0}, Row{4, 0}, Row{5, 30}, Row{6, 60}, Row{7, 120}, Row{8, 240}, Row{9, 480}, Row{10, 900},
          Row{15, 900}, Row{std::numeric_limits<std::uint32_t>::max(), 900}})
        EXPECT_EQ(commands::lockout_seconds(row.failed), row.wait) << row.failed;
}

TEST(ThrottleRules, CountsSaturateAndShortRunsKeepTheOldWait) {
    auto max32 = std::numeric_limits<std::uint32_t>::max();
    auto max64 = std::numeric_limits<std::uint64_t>::max();
    // The fourth wrong secret earns no wait, so the stored end time 77 is carried over and not
    // replaced by the current time.
    EXPECT_EQ(commands::after_wrong_secret({3, 77}, 1000), (PinThrottle{4, 77}));
    EXPECT_EQ(commands::after_wrong_secret({4, 0}, 1000), (PinThrottle{5, 1030}));
    // The count stays at its maximum and does not wrap to 0, which would lift the wait. The new
    // end is 1000 + 900 = 1900.
    EXPECT_EQ(commands::after_wrong_secret({max32, 5}, 1000), (PinThrottle{max32, 1900}));
    // The tenth failure adds 900 seconds to a time only 10 below the maximum, so the sum is held
    // at the maximum; a wrapped sum would lie in the past and end the wait at once.
    EXPECT_EQ(commands::after_wrong_secret({9, 0}, max64 - 10), (PinThrottle{10, max64}));
    EXPECT_EQ(commands::after_wrong_secret({4, 0}, 0), (PinThrottle{5, 30}));
}

TEST(ThrottleRules, PinFormIsFourAsciiDigitsAfterTrimming) {
    EXPECT_EQ(*commands::validate_pin(" 1234\n"), "1234");
    // U+00A0 is the no-break space, so trimming covers Unicode white space and not just the ASCII
    // kind.
    EXPECT_EQ(*commands::validate_pin("\u00a00000\t"), "0000");
    // The escaped entry holds four full-width digits, which are digits in Unicode but not in
    // ASCII. In "12 34" the space is inside, where trimming does not reach.
    for (const char* bad : {"123", "12345", "12a4", "", "\uff11\uff12\uff13\uff14", "12 34"}) {
        auto r = commands::validate_pin(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().to_string(), "Invalid input: Your PIN needs to be 4 numbers.");
    }
}

class VaultCommandsTest : public CommandTest {
protected:
    // Sets the PIN through the real command and returns the recovery key, or an empty string when
    // the reply has another form. Events are cleared before and after, so the two setup events are
    // checked exactly and callers start from an empty list.
    std::string setup(const std::string& pin = "1234") {
        app.clear_events();
        std::string reply = ok("setup_pin", R"({"payload":{"pin":")" + pin + R"("}})");
        std::smatch m;
        // The prefix is followed by four groups of four characters. The character class leaves out
        // 0, 1, I, L and O, which are easily misread.
        std::regex form(R"re(^\{"recovery_key":"(QUILLERY(-[2-9A-HJKMNP-Z]{4}){4})"\}$)re");
        EXPECT_TRUE(std::regex_match(reply, m, form)) << reply;
        EXPECT_EQ(events(), (Events{{"vault-status-changed", "null"}, {"vault-unlocked", "null"}}));
        app.clear_events();
        return m.size() > 1 ? m[1].str() : std::string();
    }
    // Two different locks: vault.lock() takes the guard on the shared state, and the inner lock()
    // closes the vault session. No command is involved, so the event list gains nothing.
    void lock_session() {
        auto session = vault.lock();
        (*session)->lock();
    }
    bool unlocked() {
        auto session = vault.lock();
        return (*session)->is_unlocked();
    }
    PinThrottle throttle() {
        auto conn = db->lock();
        return db::load_pin_throttle(**conn).value_or(PinThrottle{});
    }
    bool vault_exists() {
        auto conn = db->lock();
        // A failed query reads as true, so a test that expects the vault to be gone cannot pass
        // because of a database error.
        return db::vault_exists(**conn).value_or(true);
    }
    // Returns the reply text for success and failure alike: "true" for an accepted secret,
    // otherwise the quoted message. The throttle tests can thus compare either result in one line.
    std::string unlock_with(const std::string& key, const std::string& secret) {
        auto outcome = call("unlock_vault", R"({"payload":{")" + key + R"(":")" + secret + R"("}})");
        return outcome.json;
    }
};

TEST_F(VaultCommandsTest, LifecycleRepliesAndEventsInOrder) {
    EXPECT_EQ(err("unlock_vault", R"({"payload":{"pin":"1234"}})"), R"("You haven't set up a PIN yet.")");
    // The PIN is given with spaces around it; that plain "1234" is accepted as the current PIN
    // further down shows it was trimmed before use.
    std::string recovery = setup(" 1234 ");
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(err("setup_pin", R"({"payload":{"pin":"5678"}})"),
              R"("A PIN is already set up. Use Change PIN instead.")");
    EXPECT_EQ(ok("get_vault_status"),
              R"({"has_pin":true,"is_pin_configured":true,"is_unlocked":true,"dock_lock_enabled":false})");

    lock_session();
    // A null pin next to a recovery key counts as not given, so the recovery key decides.
    EXPECT_EQ(ok("unlock_vault", R"({"payload":{"pin":null,"recovery_key":")" + recovery + R"("}})"), "true");
    EXPECT_EQ(events(), (Events{{"vault-status-changed", "null"}, {"vault-unlocked", "null"}}));

    // A new PIN; the recovery key keeps working and created_at stays.
    app.clear_events();
    // Taken before the change, to compare the stored record field by field afterwards.
    VaultMeta before;
    {
        auto conn = db->lock();
        before = **db::load_vault_meta(**conn);
    }
    lock_session();
    // The session is locked at this point, yet the change succeeds and leaves it unlocked: the
    // current secret alone is enough to open the vault.
    EXPECT_EQ(ok("change_pin", R"({"payload":{"current_pin_or_recovery":"1234","new_pin":"9876"}})"), "true");
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(events(), (Events{{"vault-status-changed", "null"}, {"vault-unlocked", "null"}}));
    {
        auto conn = db->lock();
        auto after = **db::load_vault_meta(**conn);
        EXPECT_EQ(after.created_at, before.created_at);
        // The recovery salt must not move, or the recovery key already handed to the user would
        // stop working. Only the PIN side gets a new salt.
        EXPECT_EQ(after.recovery_salt, before.recovery_salt);
        EXPECT_NE(after.pin_salt, before.pin_salt);
    }
    lock_session();
    // This failure raises the count to 1, so the empty throttle two lines on really shows a reset.
    EXPECT_EQ(unlock_with("pin", "1234"), kWrongPin);
    EXPECT_EQ(unlock_with("pin", "9876"), "true");
    EXPECT_EQ(throttle(), PinThrottle{});  // a correct secret clears the count

    // Removal re-seals the locked note, switches the dock lock off and
    // reports it in this order.
    std::string note = ok("create_note", R"({"payload":{"title":"t","body":"kept"}})");
    // The reply starts with {"id":" which is 7 characters, and a hyphenated UUID is 36 long.
    std::string id = note.substr(7, 36);
    ok("toggle_note_lock", R"({"id":")" + id + R"("})");
    auto s = stored_settings();
    s.dock_lock_enabled = true;
    store_settings(s);
    app.clear_events();
    EXPECT_EQ(ok("remove_pin", R"({"payload":{"pin_or_recovery":")" + recovery + R"("}})"), "true");
    // The local copy becomes the expected state, since the settings event has to carry the value
    // after the dock lock was switched off.
    s.dock_lock_enabled = false;
    EXPECT_EQ(events(), (Events{{"vault-status-changed", "null"},
                                {"vault-locked", "null"},
                                {"settings-changed", app_settings_to_compact_json(s)},
                                {"notes-changed", "null"}}));
    EXPECT_FALSE(unlocked());
    EXPECT_FALSE(vault_exists());
    EXPECT_FALSE(stored_settings().dock_lock_enabled);
    for (const auto& n : stored_notes()) {
        EXPECT_FALSE(n.is_locked);
        if (n.id == id) {
            EXPECT_EQ(n.body, "kept");
        }
    }
}

TEST_F(VaultCommandsTest, UnlockNeedsOneNonBlankSecret) {
    setup();
    lock_session();
    // The third payload matters most: a blank PIN is refused even though a recovery key is given
    // too, so a blank field is not skipped in favour of the other one.
    for (const char* payload : {R"({})", R"({"pin":null,"recovery_key":null})", R"({"pin":"  ","recovery_key":"x"})",
                                R"({"recovery_key":"\n"})"})
        EXPECT_EQ(err("unlock_vault", std::string(R"({"payload":)") + payload + "}"),
                  R"("Invalid input: Enter your PIN or recovery key.")")
            << payload;
    // Nothing was compared with the vault, so none of these refusals may count as a wrong try.
    EXPECT_EQ(throttle(), PinThrottle{});
    // Blank secrets of the other two commands fail as an empty recovery key, uncounted.
    EXPECT_EQ(err("remove_pin", R"({"payload":{"pin_or_recovery":" "}})"),
              R"("Encryption error: Invalid payload format: Recovery key cannot be empty")");
    EXPECT_EQ(throttle(), PinThrottle{});
}

TEST_F(VaultCommandsTest, WrongSecretsWaitAndCountDown) {
    std::string recovery = setup();
    lock_session();
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(unlock_with("pin", "0000"), kWrongPin) << i;
    EXPECT_EQ(throttle(), (PinThrottle{4, 0}));
    // A wrong recovery key counts on the same tally.
    EXPECT_EQ(unlock_with("recovery_key", "QUILLERY-2222-2222-2222-2222"),
              R"("That recovery key doesn't match. Check it and try again.")");
    // The four wrong PINs and this recovery key make five failures, the first count that brings a
    // wait, 30 seconds from now.
    EXPECT_EQ(throttle(), (PinThrottle{5, now + 30}));
    // Even the right PIN is refused during the wait, so the reply does not reveal whether the
    // guess was correct.
    EXPECT_EQ(unlock_with("pin", "1234"), R"("Too many wrong tries. Please wait 30 seconds and try again.")");
    now += 12;
    // 30 - 12 = 18 seconds are left.
    EXPECT_EQ(unlock_with("pin", "1234"), R"("Too many wrong tries. Please wait 18 seconds and try again.")");
    // A try refused by the wait is not compared and not counted, otherwise impatient retries would
    // lengthen the lockout.
    EXPECT_EQ(throttle().failed_attempts, 5u);
    now += 18;  // the wait has ended at exactly this second
    EXPECT_EQ(unlock_with("pin", "4321"), kWrongPin);
    // The end of a wait does not clear the tally. The next failure is the sixth and costs 60
    // seconds; only a correct secret brings the count back to zero.
    EXPECT_EQ(throttle(), (PinThrottle{6, now + 60}));
    now += 60;
    EXPECT_EQ(unlock_with("recovery_key", recovery), "true");
    EXPECT_EQ(throttle(), PinThrottle{});
}

TEST_F(VaultCommandsTest, ParallelGuessesAreEachCounted) {
    setup();
    lock_session();
    std::vector<std::shared_ptr<RecordingReply>> replies;
    // Sends the PINs 0000 to 0007 without waiting in between, none of them the real 1234, so the
    // commands may overlap.
    for (int i = 0; i < 8; ++i) {
        auto reply = std::make_shared<RecordingReply>();
        host::Invocation invocation{"unlock_vault", R"({"payload":{"pin":"000)" + std::to_string(i) + R"("}})", "main",
                                    reply};
        ASSERT_TRUE(commands::dispatch_command(ctx, invocation));
        replies.push_back(reply);
    }
    int wrong = 0, waiting = 0;
    // Which guess gets which reply is left open; only the totals are fixed.
    for (auto& reply : replies) {
        auto outcome = reply->wait();
        ASSERT_TRUE(outcome);
        if (outcome->json == kWrongPin)
            ++wrong;
        else if (outcome->json.find("Too many wrong tries") != std::string::npos)
            ++waiting;
    }
    // The fifth failure starts the wait, so the other three must be refused unchecked. If reading
    // the tally, checking the secret and storing the new tally were not one step, overlapping
    // commands could check more than five guesses.
    EXPECT_EQ(wrong, 5);
    EXPECT_EQ(waiting, 3);
    EXPECT_EQ(throttle().failed_attempts, 5u);
}

TEST_F(VaultCommandsTest, PlatformFailureIsNoWrongPin) {
    setup();
    lock_session();
    // Another user's data-protection key: every wrapped key fails to open.
    auto path = platform::key_file();
    ASSERT_TRUE(path.ok());
    {
        // The replacement has 32 bytes like a real key. The block closes the stream, so the bytes
        // are on disk before the next command reads the file.
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        std::string other(32, 'k');
        out.write(other.data(), other.size());
    }
    std::string reply = unlock_with("pin", "1234");
    EXPECT_EQ(reply.rfind(R"("Encryption error: The key file )", 0), 0u) << reply;
    // A wrong PIN gets the same kind of error as the right one, because the failure comes before
    // the PIN can be judged. That is why neither try is counted.
    EXPECT_EQ(unlock_with("pin", "0000").rfind(R"("Encryption error:)", 0), 0u);
    EXPECT_EQ(throttle(), PinThrottle{});
    EXPECT_FALSE(unlocked());
}

TEST_F(VaultCommandsTest, RemovalLocksTheSessionEvenWhenTheSettingsSaveFails) {
    setup();
    auto s = stored_settings();
    s.dock_lock_enabled = true;
    store_settings(s);
    // RAISE(ABORT) makes the write of the settings row fail with this text, while the tables that
    // hold the vault stay writable.
    exec(
        "CREATE TRIGGER refuse_settings BEFORE UPDATE ON settings WHEN NEW.key = 'app_settings' "
        "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END;");
    app.clear_events();
    EXPECT_EQ(err("remove_pin", R"({"payload":{"pin_or_recovery":"1234"}})"),
              R"("Database error: settings are read-only")");
    // The vault is already gone when the settings save fails, so the session has to be locked in
    // spite of the error reply; otherwise it would stay open for a vault that no longer exists.
    EXPECT_FALSE(vault_exists());
    EXPECT_FALSE(unlocked());
    {
        auto session = vault.lock();
        // is_unlocked() alone would not show whether the key is still in memory, so the storage
        // itself is compared with a default key.
        EXPECT_TRUE((*session)->key_storage().equals(crypto::SecretKey{}));
    }
    // The settings and notes events are missing here, unlike after a complete removal, because the
    // command stopped at the failed save.
    EXPECT_EQ(events(), (Events{{"vault-status-changed", "null"}, {"vault-locked", "null"}}));
}

TEST_F(VaultCommandsTest, ChangeRacingRemovalNeverBringsTheVaultBack) {
    // Both commands use the recovery key, since it stays valid through a PIN change. The removal
    // can therefore succeed whichever command runs first.
    std::string recovery = setup();
    auto change = std::make_shared<RecordingReply>();
    auto remove = std::make_shared<RecordingReply>();
    host::Invocation a{"change_pin",
                       R"({"payload":{"current_pin_or_recovery":")" + recovery + R"(","new_pin":"5555"}})", "main",
                       change};
    host::Invocation b{"remove_pin", R"({"payload":{"pin_or_recovery":")" + recovery + R"("}})", "main", remove};
    ASSERT_TRUE(commands::dispatch_command(ctx, a));
    ASSERT_TRUE(commands::dispatch_command(ctx, b));
    // The content of this reply is not checked: the change succeeds or fails depending on the
    // order. What must hold is that a late change does not write the vault record again.
    ASSERT_TRUE(change->wait());
    auto removed = remove->wait();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->json, "true");
    EXPECT_FALSE(vault_exists());
    EXPECT_FALSE(unlocked());
}

TEST_F(VaultCommandsTest, ToggleNoteLockNeedsTheUnlockedVault) {
    std::string note = ok("create_note", R"({"payload":{"title":"t","body":"b"}})");
    std::string id = note.substr(7, 36);
    // Without any vault the refusal is the same as with a locked one.
    EXPECT_EQ(err("toggle_note_lock", R"({"id":")" + id + R"("})"),
              R"("Your locked notes are hidden. Enter your PIN first.")");
    setup();
    std::string locked = ok("toggle_note_lock", R"({"id":")" + id + R"("})");
    EXPECT_NE(locked.find(R"("is_locked":true)"), std::string::npos);
    EXPECT_NE(locked.find(R"("body":"b")"), std::string::npos);
    // The note event carries exactly the text of the reply, readable body included. The events of
    // create_note are not in the list because setup() cleared them.
    EXPECT_EQ(events(), (Events{{"note-updated", locked}, {"notes-changed", "null"}}));
}

TEST_F(VaultCommandsTest, SetupMakesTheSealingKeyWhenNothingSealedExistsYet) {
    {
        auto conn = db->lock();
        // Both tables can hold sealed bodies, so both are emptied. Only with nothing sealed left
        // may a missing key file be replaced by a new one.
        ASSERT_TRUE((**conn).execute_batch("DELETE FROM notes; DELETE FROM deleted_note_undo;").ok());
    }
    auto path = platform::key_file();
    ASSERT_TRUE(path.ok());
    std::filesystem::remove(*path);
    setup();
    EXPECT_TRUE(std::filesystem::exists(*path));
    lock_session();
    // Opening the vault again after a lock shows that the key written during setup is the one that
    // was used for wrapping.
    EXPECT_EQ(unlock_with("pin", "1234"), "true");
}

}  // namespace
}  // namespace quillery::test
