/*
 * Seals and opens byte blobs with a per-user key held in a real file, and checks how lost, exposed
 * or damaged keys and blobs are reported. A test first points XDG_CONFIG_HOME at a temporary
 * folder. That variable decides where key_file() lies, and protect_data and unprotect_data then
 * depend on the file there. KeyedUser starts with a key in place, while IsolatedUser starts
 * without one, for tests that watch the key being made or plant a bad one. The environment belongs
 * to the whole process, so two of these tests must not run at once in one process.
 */
#include "quillery/platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "temp_env.hpp"

namespace quillery::platform {
namespace {

using testing::IsolatedUser;
using testing::KeyedUser;
using testing::TempDir;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Masks off the file type bits and keeps the permission, set-id and sticky bits, so a stray
// special bit also breaks a comparison with 0700 or 0600. If stat fails, the zeroed struct yields
// 0 after the failure is recorded.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(DataProtection, RoundTripsAndNeverShowsThePlainText) {
    KeyedUser user;
    for (std::string plain :
         {std::string(), std::string("x"), std::string("Secret note body \xC3\xA9"), std::string(100000, 'a')}) {
        auto sealed = protect_data(bytes_of(plain));
        ASSERT_TRUE(sealed) << sealed.error().detail();
        // Sealing adds a fixed 29 bytes whatever the length: the empty text gives 29 bytes and the
        // long one 100029.
        EXPECT_EQ(sealed->size(), plain.size() + 29);
        if (plain.size() >= 8) {  // shorter texts may turn up in random bytes
            std::string blob(sealed->begin(), sealed->end());
            EXPECT_EQ(blob.find(plain), std::string::npos);
        }
        auto opened = unprotect_data(*sealed);
        ASSERT_TRUE(opened) << opened.error().detail();
        EXPECT_EQ(*opened, bytes_of(plain));
    }
}

// The key and the text are the same in both calls, so something else must vary with the call.
// Equal blobs would reveal that two notes have the same text.
TEST(DataProtection, SealingTwiceGivesDifferentBlobs) {
    KeyedUser user;
    auto a = protect_data(bytes_of("same"));
    auto b = protect_data(bytes_of("same"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST(DataProtection, CreatesAPrivateKeyFileInAPrivateFolder) {
    // The config folder is empty here, so create_user_key has to make the quillery folder as well
    // as the key, and both modes checked below are its doing.
    IsolatedUser user;
    ASSERT_TRUE(create_user_key());
    ASSERT_TRUE(protect_data(bytes_of("x")));
    auto file = key_file();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), user.config.path() / "quillery");
    EXPECT_EQ(mode_of(file->parent_path()), 0700u);
    EXPECT_EQ(mode_of(*file), 0600u);
    EXPECT_EQ(std::filesystem::file_size(*file), 32u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file->parent_path()), {}), 1);
}

// Neither sealing nor opening ever makes a key: a lost key file is reported
// as missing, and only create_user_key makes one, never over an existing file.
TEST(DataProtection, AMissingKeyIsReportedAndNeverMadeBySealingOrOpening) {
    KeyedUser user;
    auto sealed = protect_data(bytes_of("kept"));
    ASSERT_TRUE(sealed);
    auto file = *key_file();
    std::filesystem::remove(file);
    EXPECT_FALSE(*user_key_exists());
    // Both calls run while the list is built, before the first check, so the missing key meets an
    // opening and a sealing attempt in turn.
    for (auto r : {unprotect_data(*sealed), protect_data(bytes_of("x"))}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, kFileNotFound);
        EXPECT_TRUE(r.error().message.starts_with("it is missing. Restore it from your backup")) << r.error().message;
    }
    {
        KeyHold hold;
        EXPECT_FALSE(hold.held());
        ASSERT_TRUE(hold.error());
        EXPECT_EQ(hold.error()->code, kFileNotFound);
    }
    // Covers the three attempts above together: opening, sealing and taking a KeyHold must all
    // have left the folder without a key file.
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_TRUE(create_user_key());
    // The new key is a different one, so the blob sealed before the loss is of no use from here
    // on; a fresh blob is needed to see whether the second create_user_key keeps the key.
    auto fresh = protect_data(bytes_of("fresh"));
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(create_user_key());  // a second call keeps the key
    EXPECT_EQ(*unprotect_data(*fresh), bytes_of("fresh"));
}

TEST(DataProtection, KeyFolderFollowsXdgConfigHomeOnlyWhenAbsolute) {
    IsolatedUser user;
    TempDir home;
    user.env.set("HOME", home.path().string());
    // A relative value would make the key's place depend on the current directory, so it is
    // treated like an unset variable and HOME decides.
    user.env.set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(*key_folder(), home.path() / ".config" / "quillery");
    user.env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(*key_folder(), home.path() / ".config" / "quillery");
    user.env.set("XDG_CONFIG_HOME", user.config.path().string());
    EXPECT_EQ(*key_folder(), user.config.path() / "quillery");
}

TEST(DataProtection, DamagedBlobsFailAsInvalidData) {
    KeyedUser user;
    auto sealed = protect_data(bytes_of("a body worth protecting"));
    ASSERT_TRUE(sealed);
    struct Case {
        const char* what;
        Bytes blob;
    };
    std::vector<Case> cases;
    // The text has 23 bytes, so the blob has 52 and the last index is 51. Damage at the front, in
    // the middle and at the very end must all be noticed.
    for (std::size_t index : {std::size_t{0}, std::size_t{1}, std::size_t{13}, sealed->size() - 1}) {
        Bytes b = *sealed;
        // Flipping one bit is certain to change the byte, whatever its random value; writing a
        // constant could leave it as it was.
        b[index] ^= 0x01;
        cases.push_back({"one changed byte", b});
    }
    cases.push_back({"truncated", Bytes(sealed->begin(), sealed->end() - 1)});
    // 28 is one byte less than the fixed overhead, so this can't be a whole blob even of an empty
    // text.
    cases.push_back({"shorter than the overhead", Bytes(sealed->begin(), sealed->begin() + 28)});
    cases.push_back({"empty", Bytes{}});
    // These 33 bytes are longer than the overhead, so the length alone can't rule them out.
    cases.push_back({"plain text", bytes_of("not a blob at all, just some text")});
    for (const auto& c : cases) {
        auto opened = unprotect_data(c.blob);
        ASSERT_FALSE(opened) << c.what;
        EXPECT_EQ(opened.error().code, kInvalidData) << c.what;
    }
}

TEST(DataProtection, AnotherUsersBlobDoesNotOpen) {
    KeyedUser alice;
    auto sealed = protect_data(bytes_of("alice's note"));
    ASSERT_TRUE(sealed);
    TempDir bob_config;
    // Moving the config folder stands in for a second user within one process. The variable's
    // first value was already remembered, so this second set does not disturb what gets restored
    // at the end.
    alice.env.set("XDG_CONFIG_HOME", bob_config.path().string());
    // Without a key in the new folder the opening would fail as kFileNotFound, and the test would
    // not reach the case of a wrong key.
    ASSERT_TRUE(create_user_key());
    auto opened = unprotect_data(*sealed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, kInvalidData);
}

TEST(DataProtection, RefusesAKeyFileOpenToOthers) {
    KeyedUser user;
    ASSERT_TRUE(protect_data(bytes_of("x")));
    auto file = *key_file();
    // Covers group read, others read, group read and write, and others write alone. The key was
    // accepted just before, so the mode has to be looked at again on a later call.
    for (mode_t mode : {0640, 0604, 0660, 0602}) {
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        auto sealed = protect_data(bytes_of("x"));
        ASSERT_FALSE(sealed) << std::oct << mode;
        EXPECT_EQ(sealed.error().code, kAccessDenied);
        EXPECT_TRUE(sealed.error().detail().starts_with("it is open to other users")) << sealed.error().detail();
    }
}

TEST(DataProtection, RefusesAKeyFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    KeyedUser user;
    ASSERT_TRUE(protect_data(bytes_of("x")));
    auto file = *key_file();
    // chown leaves the mode at 0600 and root can read the file anyway, so ownership is the one
    // thing left to refuse.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    auto sealed = protect_data(bytes_of("x"));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().code, kAccessDenied);
    EXPECT_NE(sealed.error().message.find("belongs to another user"), std::string::npos);
}

TEST(DataProtection, RefusesASymbolicLinkAndADamagedKeyFile) {
    // No key may exist yet, because create_symlink fails when the name is taken.
    IsolatedUser user;
    auto file = *key_file();
    std::filesystem::create_directories(file.parent_path());
    TempDir elsewhere;
    { std::ofstream(elsewhere.path() / "key", std::ios::binary) << std::string(32, 'k'); }
    // The target holds 32 bytes, the right length for a key, so its size gives no ground for
    // refusal.
    std::filesystem::create_symlink(elsewhere.path() / "key", file);
    auto linked = protect_data(bytes_of("x"));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, kAccessDenied);

    // This removes the link and not its target. Were the link still there, the next write would go
    // through it into the other folder.
    std::filesystem::remove(file);
    { std::ofstream(file, std::ios::binary) << std::string(31, 'k'); }
    ::chmod(file.c_str(), 0600);
    // The file is now a regular one with mode 0600, so the checks on links and modes pass and the
    // 31 bytes, one too few, are what gets reported.
    auto short_key = protect_data(bytes_of("x"));
    ASSERT_FALSE(short_key);
    EXPECT_EQ(short_key.error().code, kInvalidData);
    EXPECT_NE(short_key.error().message.find("damaged"), std::string::npos);
}

// Processes that start together on a fresh folder must all end up with the
// same key: what any one of them sealed, every other one opens.
TEST(DataProtection, RacingFirstStartsAgreeOnOneKey) {
    IsolatedUser user;
    TempDir out;
    constexpr int kProcesses = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit on each path. A normal return would run the destructors
        // and delete the temporary folders that the parent and the other children still use.
        if (pid == 0) {
            if (!create_user_key()) ::_exit(1);
            auto sealed = protect_data(bytes_of("race " + std::to_string(i)));
            if (!sealed) ::_exit(1);
            // The stream is a temporary, so it is flushed and closed at the end of this statement;
            // _exit would not flush it.
            std::ofstream(out.path() / std::to_string(i), std::ios::binary)
                .write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // All children must have ended before the blobs are read, and a zero status tells that the
    // child got as far as writing its blob.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kProcesses; ++i) {
        std::ifstream in(out.path() / std::to_string(i), std::ios::binary);
        Bytes blob((std::istreambuf_iterator<char>(in)), {});
        // The parent made no key itself and uses the one left on disk, so a child that sealed with
        // a key that was later replaced shows up here.
        auto opened = unprotect_data(blob);
        ASSERT_TRUE(opened) << i << ": " << opened.error().detail();
        EXPECT_EQ(*opened, bytes_of("race " + std::to_string(i)));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_file()->parent_path()), {}), 1);
}

TEST(PlatformError, DetailIsTheMessageInWordsWithoutACode) {
    EXPECT_EQ(PlatformError::invalid_data().detail(), "it was sealed with another key, or changed since.");
    // With an empty message there is nothing to quote, so a general phrase takes its place.
    EXPECT_EQ((PlatformError{"", kUnspecified}).detail(), "an unknown failure.");
    EXPECT_EQ(PlatformError::from_errno(EACCES, "cannot read it").detail(), "cannot read it: Permission denied.");
    EXPECT_EQ(PlatformError::from_errno(EACCES, "cannot read it").code, kAccessDenied);
}

}  // namespace
}  // namespace quillery::platform
