/*
 * Tests the layers that protect note bodies and keys, from the inside out and together. A key file
 * in the user's configuration folder seals plain bodies; locked bodies get an AES-256-GCM layer
 * under a data key first, and the seal goes around that. The data key is itself wrapped in the
 * same two layers, and Argon2id turns a password or a normalised recovery key into a key. Tests
 * that seal need a user with a key file set up beforehand, while the pure AES and derivation tests
 * need none. The kind of error tells which layer refused.
 */
#include "quillery/store/crypto.hpp"

#include <gtest/gtest.h>

#include "quillery/platform/data_protection.hpp"

#include <set>

#include "temp_env.hpp"

namespace quillery::crypto {
namespace {

using testing::KeyedUser;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Fills all 32 bytes with one value, so different fills give different keys and a test can name a
// wrong key at a glance.
SecretKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> raw{};
    raw.fill(fill);
    return SecretKey(raw);
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Two hex digits and the terminating zero.
    char buf[3];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// Empty stands for empty in both directions and skips the key altogether, so an empty body can be
// stored and read before any key exists.
TEST(Dpapi, EmptyInputStaysEmptyWithoutTouchingTheKey) {
    testing::IsolatedUser user;
    EXPECT_TRUE(dpapi_protect({})->empty());
    EXPECT_TRUE(dpapi_unprotect({})->empty());
    EXPECT_EQ(*decrypt_body({}), "");
    EXPECT_TRUE(seal_plain_body("")->empty());
    // No key file was needed, so none was made.
    EXPECT_FALSE(std::filesystem::exists(user.config.path() / "quillery"));
}

TEST(Dpapi, PlainBodiesRoundTrip) {
    KeyedUser user;
    for (std::string body : {"a", "<p>Caf\xC3\xA9 \xF0\x9F\x93\x8C</p>", "line\nbreak"}) {
        auto sealed = seal_plain_body(body);
        ASSERT_TRUE(sealed);
        EXPECT_FALSE(sealed->empty());
        EXPECT_EQ(*decrypt_body(*sealed), body);
    }
}

TEST(Dpapi, FailuresNameTheKeyFileAndSayWhatFailed) {
    KeyedUser user;
    auto sealed = seal_plain_body("private");
    ASSERT_TRUE(sealed);
    Bytes tampered = *sealed;
    // One flipped bit in the middle is enough, because the seal is authenticated as a whole.
    tampered[tampered.size() / 2] ^= 0x80;
    auto opened = decrypt_body(tampered);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), CryptoError::Kind::UnprotectFailed);
    EXPECT_EQ(opened.error().to_string(), "The key file " + platform::key_file()->string() +
                                              " could not open this note: it was sealed with another key, or "
                                              "changed since.");

    // Another user's key (another key folder) cannot open it either.
    testing::TempDir other;
    // The key file's path is looked up from the environment at each call, so this switches to
    // another folder. Creating a key there gives a valid but different key, and the message names
    // the new path, not the one that sealed the note.
    user.env.set("XDG_CONFIG_HOME", other.path().string());
    ASSERT_TRUE(platform::create_user_key());
    auto foreign = decrypt_body(*sealed);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().to_string(), "The key file " + platform::key_file()->string() +
                                               " could not open this note: it was sealed with another key, or "
                                               "changed since.");
}

// The seal opens, but the text inside is malformed: 0xC3 starts a two-byte sequence and "(" can't
// continue it. The three bytes of "ok " are valid, hence one bad byte at index 3.
TEST(Dpapi, InvalidUtf8InsideTheBlobIsAUtf8Error) {
    KeyedUser user;
    auto sealed = dpapi_protect(bytes_of("ok \xC3("));
    ASSERT_TRUE(sealed);
    auto opened = decrypt_body(*sealed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), "UTF-8 decoding error: invalid utf-8 sequence of 1 bytes from index 3");
}

TEST(AesGcm, PayloadLayoutAndRoundTrip) {
    SecretKey key = key_of(7);
    for (std::string text : {std::string(), std::string("x"), std::string(1000, 'q')}) {
        auto payload = aes_gcm_encrypt(key, bytes_of(text));
        ASSERT_TRUE(payload);
        // The fixed overhead is a 12-byte nonce in front and a 16-byte tag at the end. The
        // ciphertext is as long as the text, so an empty text still gives 28 bytes.
        EXPECT_EQ(payload->size(), text.size() + 28);
        auto plain = aes_gcm_decrypt(key, *payload);
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, bytes_of(text));
    }
    auto a = aes_gcm_encrypt(key, bytes_of("same"));
    auto b = aes_gcm_encrypt(key, bytes_of("same"));
    EXPECT_NE(*a, *b);
    // The nonce must be new for each encryption: using one twice under the same key breaks GCM.
    // Equal inputs therefore give different payloads, starting with these 12 bytes.
    EXPECT_NE(Bytes(a->begin(), a->begin() + 12), Bytes(b->begin(), b->begin() + 12));
}

TEST(AesGcm, Failures) {
    SecretKey key = key_of(7);
    auto payload = *aes_gcm_encrypt(key, bytes_of("secret text"));
    // 27 bytes is one short of nonce plus tag, so it is refused for its length before any
    // decryption.
    auto short_payload = aes_gcm_decrypt(key, Bytes(27, 0));
    ASSERT_FALSE(short_payload);
    EXPECT_EQ(short_payload.error().to_string(),
              "Invalid payload format: Ciphertext payload is too short for AES-256-GCM");
    // One byte from each part: the nonce at 0, the ciphertext at 12 and the tag at the end. The
    // tag check catches all three and gives the same kind of error.
    for (std::size_t i : {std::size_t{0}, std::size_t{12}, payload.size() - 1}) {
        Bytes changed = payload;
        changed[i] ^= 1;
        auto r = aes_gcm_decrypt(key, changed);
        ASSERT_FALSE(r) << i;
        EXPECT_EQ(r.error().kind(), CryptoError::Kind::Aead) << i;
    }
    auto wrong_key = aes_gcm_decrypt(key_of(8), payload);
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(wrong_key.error().kind(), CryptoError::Kind::Aead);
    EXPECT_TRUE(wrong_key.error().to_string().starts_with("AES-256-GCM cipher error: "));
}

TEST(LockedBody, RoundTripsIncludingTheEmptyBody) {
    KeyedUser user;
    SecretKey key = key_of(1);
    auto empty = encrypt_locked_body(key, "");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->empty());
    // An empty locked body is still encrypted, so the seal holds 28 bytes rather than nothing.
    // This differs from a plain empty body, which is stored as no bytes at all.
    EXPECT_EQ(dpapi_unprotect(*empty)->size(), 28u);
    EXPECT_EQ(*decrypt_locked_body(key, *empty), "");
    auto sealed = encrypt_locked_body(key, "<p>locked \xE2\x9A\xA1</p>");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*decrypt_locked_body(key, *sealed), "<p>locked \xE2\x9A\xA1</p>");
}

// Each case gets one step further in: through the seal, the length check, the tag check and
// finally the text check. The error kinds must stay distinct, because a wrong key and a damaged
// seal mean different things to the caller.
TEST(LockedBody, EveryFailure) {
    KeyedUser user;
    SecretKey key = key_of(1);
    auto sealed = *encrypt_locked_body(key, "body");

    // Empty input passes the seal as empty, so it is the inner length check that refuses it.
    auto nothing = decrypt_locked_body(key, {});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().to_string(), "Invalid payload format: Ciphertext payload is too short for AES-256-GCM");

    // The seal belongs to the user and opens; only the inner tag check notices the wrong key.
    auto wrong = decrypt_locked_body(key_of(2), sealed);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), CryptoError::Kind::Aead);

    Bytes tampered = sealed;
    // The change hits the outer seal, which fails before the data key is used at all.
    tampered.back() ^= 1;
    auto t = decrypt_locked_body(key, tampered);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), CryptoError::Kind::UnprotectFailed);

    // Sealed properly but only 20 bytes long inside, less than the 28 needed.
    auto short_payload = decrypt_locked_body(key, *dpapi_protect(Bytes(20, 1)));
    ASSERT_FALSE(short_payload);
    EXPECT_EQ(short_payload.error().kind(), CryptoError::Kind::InvalidFormat);

    // 0xFF can't occur in UTF-8. Both layers open correctly, so only the last check is left to
    // fail.
    auto not_text = decrypt_locked_body(key, *dpapi_protect(*aes_gcm_encrypt(key, Bytes{0xFF})));
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().kind(), CryptoError::Kind::Utf8Decode);

    // A plain sealed body is not a locked one.
    auto plain = decrypt_locked_body(key, *seal_plain_body("a plain body that is long enough"));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().kind(), CryptoError::Kind::Aead);
}

TEST(DeriveKey, KnownAnswersOfArgon2id) {
    // Argon2id, version 19, 64 MiB, 3 passes, 1 lane, 32 bytes.
    auto a = derive_key(bytes_of("password"), bytes_of("somesalt"));
    ASSERT_TRUE(a) << a.error().to_string();
    // Fixed answers pin the cost settings. A change to any of them gives other keys from the same
    // password, and data wrapped under the old ones could no longer be opened.
    EXPECT_EQ(hex(a->bytes()), "9e8789c8b42834220afc00085ac73acc308651216994abbfddd69b2592032efd");
    auto b = derive_key(bytes_of("1234"), bytes_of("0123456789abcdef"));
    ASSERT_TRUE(b);
    EXPECT_EQ(hex(b->bytes()), "2b85edd5052df57ba5709a729705ce9c7ac3ad918c62970252200694e0e3560c");
    // The same inputs always give the same key.
    EXPECT_TRUE(derive_key(bytes_of("1234"), bytes_of("0123456789abcdef"))->equals(*b));
}

// The bound is on the salt alone: seven bytes fail and eight pass, while an empty password is
// accepted. Callers that must not allow one have to check for it themselves.
TEST(DeriveKey, SaltOfAtLeastEightBytes) {
    auto seven = derive_key(bytes_of("1234"), bytes_of("1234567"));
    ASSERT_FALSE(seven);
    EXPECT_EQ(seven.error().to_string(), "Invalid payload format: Salt must be at least 8 bytes");
    EXPECT_TRUE(derive_key(bytes_of("1234"), bytes_of("12345678")));
    EXPECT_TRUE(derive_key({}, bytes_of("12345678")));
}

TEST(DataKey, WrapAndUnwrap) {
    KeyedUser user;
    SecretKey kek = key_of(3);
    SecretKey data_key = key_of(9);
    auto wrapped = wrap_data_key(kek, data_key);
    ASSERT_TRUE(wrapped);
    // 32 key bytes plus 28 of nonce and tag.
    EXPECT_EQ(dpapi_unprotect(*wrapped)->size(), 60u);
    auto back = unwrap_data_key(kek, *wrapped);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->equals(data_key));

    auto wrong = unwrap_data_key(key_of(4), *wrapped);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), CryptoError::Kind::Aead);

    // A 16-byte key encrypted under the right key gets through both layers, so the length must be
    // checked after decryption; otherwise a short key would come back as a valid one.
    auto sixteen = unwrap_data_key(kek, *dpapi_protect(*aes_gcm_encrypt(kek, Bytes(16, 5))));
    ASSERT_FALSE(sixteen);
    EXPECT_EQ(sixteen.error().to_string(), "Invalid payload format: Unwrapped key has invalid length: 16");

    Bytes tampered = *wrapped;
    tampered[5] ^= 1;
    EXPECT_EQ(unwrap_data_key(kek, tampered).error().kind(), CryptoError::Kind::UnprotectFailed);
    EXPECT_EQ(unwrap_data_key(kek, {}).error().kind(), CryptoError::Kind::InvalidFormat);
}

TEST(RecoveryKey, FormatAndAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string key = generate_recovery_key();
        // The prefix takes 8 characters and each of the four groups a dash and 4 symbols: 8 + 4 *
        // 5 = 28. The dashes thus stand at 8, 13, 18 and 23.
        ASSERT_EQ(key.size(), 28u) << key;
        ASSERT_TRUE(key.starts_with("QUILLERY-")) << key;
        for (std::size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(key[pos], '-') << key;
        // Normalising strips the prefix and the dashes and leaves the 16 random symbols.
        std::string symbols = normalize_recovery_key(key);
        ASSERT_EQ(symbols.size(), 16u) << key;
        for (char c : symbols) EXPECT_NE(kRecoveryAlphabet.find(c), std::string_view::npos) << key;
        seen.insert(key);
    }
    // The set drops duplicates, so a repeated key would make it smaller than 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(RecoveryKey, Normalisation) {
    struct Case {
        const char* entered;
        const char* normalized;
    };
    // Case, dashes and ASCII white space don't matter, and one leading prefix is dropped, not two.
    // Upper-casing follows Unicode, so one sharp s becomes two letters. Some literals are split
    // because a hex escape in C++ would otherwise swallow the digits or letters after it.
    const Case cases[] = {
        {"QUILLERY-ABCD-EFGH-JKMN-PQRS", "ABCDEFGHJKMNPQRS"},
        {"  quillery-abcd efgh-jkmn\tpqrs\r\n", "ABCDEFGHJKMNPQRS"},
        {"abcd-efgh-jkmn-pqrs", "ABCDEFGHJKMNPQRS"},
        {"QUILLERY", ""},
        {" - -\n- ", ""},
        {"QUILLERYQUILLERY-2345", "QUILLERY2345"},
        {"\xC2\xA0QUILLERY-2345\xC2\xA0", "2345"},  // no-break spaces trimmed at the ends
        {"2345\xC2\xA0"
         "6789",
         "2345\xC2\xA0"
         "6789"},  // but kept inside
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_recovery_key(c.entered), c.normalized) << c.entered;
}

// The check for an empty key runs after normalising, so a bare prefix or only dashes count as
// empty. It has to be made here, since derive_key itself accepts an empty password.
TEST(RecoveryKey, DerivationNeedsSomethingLeft) {
    auto salt = bytes_of("0123456789abcdef");
    for (const char* empty : {"QUILLERY", " - - ", ""}) {
        auto r = derive_key_from_recovery_key(empty, salt);
        ASSERT_FALSE(r) << empty;
        EXPECT_EQ(r.error().to_string(), "Invalid payload format: Recovery key cannot be empty");
    }
    auto a = derive_key_from_recovery_key("quillery-2345-6789-abcd-efgh\n", salt);
    auto b = derive_key_from_recovery_key("23456789ABCDEFGH", salt);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->equals(*b));
    // The symbols go into the derivation as plain upper-case text, without prefix or dashes.
    // Changing what normalising yields would change the key of an existing recovery code.
    EXPECT_TRUE(a->equals(*derive_key(bytes_of("23456789ABCDEFGH"), salt)));
    // The salt rule of derive_key still applies: five bytes are refused although the recovery key
    // is fine.
    EXPECT_EQ(derive_key_from_recovery_key("QUILLERY-ABCD", bytes_of("short")).error().kind(),
              CryptoError::Kind::InvalidFormat);
}

TEST(SecretKeyType, ZeroedWhenMovedFromAndCopiedOnlyByClone) {
    static_assert(!std::is_copy_constructible_v<SecretKey>);
    static_assert(!std::is_copy_assignable_v<SecretKey>);
    SecretKey a = key_of(0xAB);
    // The clone is taken before the move, because afterwards the source no longer holds the value
    // to compare with.
    SecretKey copy = a.clone();
    SecretKey b = std::move(a);
    EXPECT_TRUE(b.equals(copy));
    EXPECT_TRUE(a.equals(SecretKey()));  // NOLINT(bugprone-use-after-move): moved-from is zero
    SecretKey c;
    // Move assignment must clear its source just as move construction does, so that one copy of
    // the key is left in memory and not two.
    c = std::move(b);
    EXPECT_TRUE(b.equals(SecretKey()));  // NOLINT(bugprone-use-after-move)
    c.wipe();
    EXPECT_TRUE(c.equals(SecretKey()));
}

}  // namespace
}  // namespace quillery::crypto
