/*
 * Pins the exact wording of errors, since these strings are what to_string(), app_error_debug()
 * and app_error_to_json() hand out. A lower-level error, from the database, crypto, JSON or I/O,
 * is wrapped in an AppError that puts its own prefix before the inner text and keeps the inner
 * error as a cause. The last tests cover Guarded, whose lock() fails once a holder has left by an
 * exception; that failure still owns the lock until it is converted into an AppError or unwrapped.
 */
#include "quillery/store/errors.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "quillery/store/guarded.hpp"

namespace quillery {
namespace {

// One row of the table below. AppError can't be copied, which makes this struct move-only too, so
// the vector is filled with push_back; an initializer list would have to copy its elements.
struct TextCase {
    const char* name;
    AppError error;
    const char* text;
};

TEST(AppErrorText, EveryVariantHasItsText) {
    std::vector<TextCase> cases;
    // Only the message reaches the text; the SQLite code is kept in the error but not printed.
    cases.push_back({"Database", AppError(db::DbError::sqlite(SQLITE_CONSTRAINT, "UNIQUE constraint failed: notes.id")),
                     "Database error: UNIQUE constraint failed: notes.id"});
    cases.push_back({"Crypto", AppError(CryptoError::invalid_format("Salt must be at least 8 bytes")),
                     "Encryption error: Invalid payload format: Salt must be at least 8 bytes"});
    cases.push_back({"Serialization", AppError(json::JsonError::at("missing field `id`", {3, 7})),
                     "Serialization error: missing field `id` at line 3 column 7"});
    // The id is not a valid UUID and is shown as given: building the error neither checks nor
    // reformats it.
    cases.push_back({"NoteNotFound", note_not_found_error("ABC-DEF"), "Note not found with ID: ABC-DEF"});
    cases.push_back(
        {"Validation", AppError::validation("note ID must be a UUID"), "Invalid input: note ID must be a UUID"});
    cases.push_back({"LockPoisoned", AppError::lock_poisoned(), "Database lock poisoned"});
    cases.push_back({"Window", AppError::window("no such window"), "Window management error: no such window"});
    // The text comes from the message alone, so the "(os error 2)" in it has to be there already;
    // the error code adds nothing.
    cases.push_back(
        {"Io", AppError(IoError{std::error_code(2, std::generic_category()), "No such file or directory (os error 2)"}),
         "I/O error: No such file or directory (os error 2)"});
    cases.push_back({"Update", AppError::update("no connection"), "Update error: no connection"});
    cases.push_back({"VaultLocked", AppError::vault_locked(), "Your locked notes are hidden. Enter your PIN first."});
    cases.push_back({"VaultNotConfigured", AppError::vault_not_configured(), "You haven't set up a PIN yet."});
    cases.push_back({"VaultAlreadyConfigured", AppError::vault_already_configured(),
                     "A PIN is already set up. Use Change PIN instead."});
    cases.push_back({"IncorrectPin", AppError::incorrect_pin(), "Wrong PIN. Try again."});
    cases.push_back({"IncorrectRecoveryKey", AppError::incorrect_recovery_key(),
                     "That recovery key doesn't match. Check it and try again."});
    cases.push_back({"TooManyAttempts", AppError::too_many_attempts(30),
                     "Too many wrong tries. Please wait 30 seconds and try again."});
    // The largest 64-bit unsigned value, 2^64 - 1. Passing through a signed type on the way would
    // print -1.
    cases.push_back({"TooManyAttemptsLarge", AppError::too_many_attempts(18446744073709551615ull),
                     "Too many wrong tries. Please wait 18446744073709551615 seconds and try again."});
    cases.push_back({"Background", AppError::background("task cancelled"), "Background task failed: task cancelled"});
    cases.push_back({"InvalidArchive", invalid_archive_timestamp_error(),
                     "Invalid input: backup contains an invalid archive timestamp"});
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text) << c.name;
        // Printing changes nothing.
        EXPECT_EQ(c.error.to_string(), c.text) << c.name;
    }
}

TEST(AppErrorText, DecryptionErrorCarriesIdAndCryptoText) {
    // The crypto error is turned into text at this point and stored as the reason, next to the id.
    // The kind is therefore NoteDecryption and not Crypto.
    AppError e =
        note_decryption_error("0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11", CryptoError::aead("authentication failed"));
    EXPECT_EQ(e.kind(), AppError::Kind::NoteDecryption);
    EXPECT_EQ(e.to_string(),
              "Could not decrypt note 0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11. The encrypted data was left unchanged: "
              "AES-256-GCM cipher error: authentication failed");
    // Since the reason is a string, the debug form quotes the finished text and does not show a
    // nested Aead(...).
    EXPECT_EQ(app_error_debug(e),
              "NoteDecryption { id: \"0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11\", reason: \"AES-256-GCM cipher error: "
              "authentication failed\" }");
}

TEST(AppErrorText, CryptoErrorTexts) {
    struct Case {
        CryptoError error;
        const char* text;
        const char* debug;
    };
    std::vector<Case> cases;
    // The message begins in the middle of a sentence because to_string() puts "The key file "
    // before it. The debug form shows the message alone, without that prefix.
    cases.push_back({CryptoError::protect_failed("/k could not seal this note: it is damaged."),
                     "The key file /k could not seal this note: it is damaged.",
                     "ProtectFailed(\"/k could not seal this note: it is damaged.\")"});
    cases.push_back({CryptoError::unprotect_failed("could not open this note: an unknown failure."),
                     "The key file could not open this note: an unknown failure.",
                     "UnprotectFailed(\"could not open this note: an unknown failure.\")"});
    cases.push_back({CryptoError::utf8_decode("invalid utf-8 sequence of 1 bytes from index 0"),
                     "UTF-8 decoding error: invalid utf-8 sequence of 1 bytes from index 0",
                     "Utf8Decode(\"invalid utf-8 sequence of 1 bytes from index 0\")"});
    cases.push_back({CryptoError::aead("x"), "AES-256-GCM cipher error: x", "Aead(\"x\")"});
    cases.push_back({CryptoError::key_derivation("Memory allocation error"),
                     "Key derivation error: Memory allocation error", "KeyDerivation(\"Memory allocation error\")"});
    cases.push_back({CryptoError::invalid_format("Recovery key cannot be empty"),
                     "Invalid payload format: Recovery key cannot be empty",
                     "InvalidFormat(\"Recovery key cannot be empty\")"});
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
    // Each layer adds its own prefix, so two of them stand before the message once the crypto
    // error is wrapped.
    EXPECT_EQ(AppError(CryptoError::invalid_format("Recovery key cannot be empty")).to_string(),
              "Encryption error: Invalid payload format: Recovery key cannot be empty");
}

TEST(AppErrorJson, IsOneStringOfTheText) {
    // The JSON value is a bare string, not an object with fields, so a reader gets the text and no
    // error kind.
    EXPECT_EQ(app_error_to_json(AppError::vault_locked()), "\"Your locked notes are hidden. Enter your PIN first.\"");
    EXPECT_TRUE(AppError::vault_locked().to_string().starts_with("Your locked notes are hidden"));
    // Three characters need escaping here: the quotes, the backslash and the line break, which
    // must become the two characters \n for the JSON to be valid.
    EXPECT_EQ(app_error_to_json(AppError::validation("a \"quoted\" \\ line\nbreak")),
              "\"Invalid input: a \\\"quoted\\\" \\\\ line\\nbreak\"");
}

TEST(AppErrorDebug, NamesTheVariantAndItsData) {
    EXPECT_EQ(app_error_debug(AppError::vault_locked()), "VaultLocked");
    EXPECT_EQ(app_error_debug(AppError::too_many_attempts(7)), "TooManyAttempts(7)");
    // Debug text quotes its strings and escapes quotes inside them, so the end of the message
    // stays recognisable.
    EXPECT_EQ(app_error_debug(AppError::validation("say \"hi\"")), "Validation(\"say \\\"hi\\\"\")");
    EXPECT_EQ(app_error_debug(AppError(CryptoError::aead("bad"))), "Crypto(Aead(\"bad\"))");
    // Only the beginning is pinned; how the failure lists its details may change without breaking
    // this test.
    EXPECT_TRUE(app_error_debug(AppError(db::DbError::sqlite(SQLITE_BUSY, "database is locked")))
                    .starts_with("Database(SqliteFailure("));
}

TEST(AppErrorCause, OnlyWrappingVariantsHaveOne) {
    EXPECT_TRUE(AppError(db::DbError::sqlite(1, "x")).database_cause());
    EXPECT_TRUE(AppError(CryptoError::aead("x")).crypto_cause());
    // A JSON error may come without a position, hence the nullopt.
    EXPECT_TRUE(AppError(json::JsonError{"x", std::nullopt}).serialization_cause());
    EXPECT_TRUE(AppError(IoError::from_errno(2)).io_cause());
    EXPECT_FALSE(AppError::validation("x").has_cause());
    // Although it is made from a CryptoError, this one has no cause: only the text of that error
    // was kept.
    EXPECT_FALSE(note_decryption_error("id", CryptoError::aead("x")).has_cause());
    EXPECT_FALSE(AppError::too_many_attempts(1).has_cause());
}

TEST(AppErrorValue, KeepsTheIdTextUnchangedAndClonesExactly) {
    // Upper-case hex digits must survive: the id is repeated as the caller wrote it, not in the
    // canonical lower-case form.
    AppError e = note_not_found_error("0B6F0C1E-6D4B-4C53-9F6A-2D0C8E4F7A11");
    EXPECT_EQ(e.message(), "0B6F0C1E-6D4B-4C53-9F6A-2D0C8E4F7A11");
    AppError copy = e.clone();
    EXPECT_EQ(copy.to_string(), e.to_string());
    // Copying has to be asked for through clone(). The move must not throw, so that containers can
    // relocate errors without risk of losing one halfway.
    static_assert(!std::is_copy_constructible_v<AppError>);
    static_assert(std::is_nothrow_move_constructible_v<AppError>);
    // Errors cross threads.
    AppError moved = AppError(CryptoError::aead("x"));
    std::string text;
    // The error is moved into the closure and so belongs to the new thread. join() comes before
    // text is read, so the two threads never touch the string at the same time.
    std::thread([&text, err = std::move(moved)] { text = err.to_string(); }).join();
    EXPECT_EQ(text, "Encryption error: AES-256-GCM cipher error: x");
}

TEST(GuardedLock, AHolderThatThrowsPoisonsTheLock) {
    Guarded<int> counter(0);
    // The exception unwinds the block, and the guard's destructor marks the lock as poisoned on
    // the way out. Poisoning undoes nothing: the increment made before the throw stays, which is
    // why the value read later is 1.
    EXPECT_THROW(
        {
            auto locked = counter.lock();
            ASSERT_TRUE(locked);
            **locked += 1;
            throw std::runtime_error("failed while holding the lock");
        },
        std::runtime_error);
    EXPECT_TRUE(counter.is_poisoned());
    auto again = counter.lock();
    ASSERT_FALSE(again);
    // The poisoned attempt still holds the lock and sees the value.
    EXPECT_EQ(again.error().guard().value(), 1);
    // The error is moved in, and with it goes the guard. If the lock were still held after this,
    // the thread below would wait in lock() and join() would never return.
    AppError e = lock_poisoned_error(std::move(again).error());
    EXPECT_EQ(e.to_string(), "Database lock poisoned");
    // Released: another thread can take it.
    bool took = false;
    std::thread([&] {
        auto r = counter.lock();
        took = !r;  // still poisoned, but obtained
    }).join();
    EXPECT_TRUE(took);
}

TEST(GuardedLock, NormalUseDoesNotPoisonAndTheTestHookDoes) {
    Guarded<std::string> text("a");
    {
        auto locked = text.lock();
        ASSERT_TRUE(locked);
        locked->value() += "b";
    }
    // Inside the handler the exception counts as caught, so std::uncaught_exceptions() is back to
    // 0 although an exception is still current. A guard that went by the current exception would
    // poison the lock here by mistake.
    try {
        throw 1;
    } catch (int) {
        // A guard made and dropped while an exception is being handled is not
        // leaving by that exception.
        auto locked = text.lock();
        ASSERT_TRUE(locked);
    }
    EXPECT_FALSE(text.is_poisoned());
    text.poison();
    auto poisoned = text.lock();
    ASSERT_FALSE(poisoned);
    // into_inner() hands over the guard in spite of the poisoning, so a caller that accepts the
    // risk can still reach the value.
    auto inner = std::move(poisoned).error().into_inner();
    EXPECT_EQ(*inner, "ab");
}

}  // namespace
}  // namespace quillery
