// No note body may stand in clear in any of the database files.
#include <gtest/gtest.h>

#include <fstream>

#include "quillery/store/crypto.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/uuid.hpp"
#include "temp_env.hpp"

namespace quillery {
namespace {

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every body a test wrote, and every title (which are stored in clear, so
// finding them shows that the scan does see what was written).
struct Written {
    std::vector<std::string> bodies;
    std::vector<std::string> titles;
};

void write_notes(db::Connection& conn, Written& written, int round) {
    crypto::SecretKey data_key;
    for (int i = 0; i < 40; ++i) {
        std::string id = uuid::new_v4();
        std::string title = "Title-" + std::to_string(round) + "-" + std::to_string(i);
        std::string body = "<p>Body secret " + std::to_string(round) + "-" + std::to_string(i) +
                           " needle-in-haystack caf\xC3\xA9</p>";
        bool locked = i % 4 == 0;
        auto sealed = locked ? crypto::encrypt_locked_body(data_key, body) : crypto::seal_plain_body(body);
        ASSERT_TRUE(sealed);
        std::string now = timefmt::now_rfc3339();
        ASSERT_TRUE(conn.execute(
            "INSERT INTO notes (id, title, body_enc, color, state, sort_order, created_at, updated_at, is_locked) "
            "VALUES (?1, ?2, ?3, 'yellow', 'active', ?4, ?5, ?5, ?6)",
            id, title, *sealed, static_cast<std::int64_t>(i), now, locked));
        // Edit it once: the new body is sealed anew.
        std::string edited = body + " edited-" + std::to_string(i);
        auto resealed = locked ? crypto::encrypt_locked_body(data_key, edited) : crypto::seal_plain_body(edited);
        ASSERT_TRUE(resealed);
        ASSERT_TRUE(conn.execute("UPDATE notes SET body_enc = ?1 WHERE id = ?2", *resealed, id));
        written.bodies.push_back(body);
        written.bodies.push_back(edited);
        written.titles.push_back(title);
    }
}

void expect_no_body_in_clear(const std::filesystem::path& db_path, const Written& written, bool expect_titles) {
    std::string all;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path p = db_path.string() + suffix;
        if (std::filesystem::exists(p)) all += file_bytes(p);
    }
    for (const auto& body : written.bodies) EXPECT_EQ(all.find(body), std::string::npos) << body;
    EXPECT_EQ(all.find("needle-in-haystack"), std::string::npos);
    // The welcome notes' bodies are sealed too.
    EXPECT_EQ(all.find("Quillery lives on the edge of your screen."), std::string::npos);
    EXPECT_EQ(all.find("Review project roadmap"), std::string::npos);
    if (expect_titles) {
        for (const auto& title : written.titles) EXPECT_NE(all.find(title), std::string::npos) << title;
    }
}

TEST(AtRest, NoBodyStandsInClearInTheDatabaseFiles) {
    testing::IsolatedUser user;
    Written written;
    auto path = db::database_path();
    {
        auto state = DbState::open();
        ASSERT_TRUE(state) << state.error().to_string();
        auto locked = (*state)->lock();
        ASSERT_TRUE(locked);
        write_notes(**locked, written, 1);
        // While the connection is open the writes sit in the write-ahead log.
        ASSERT_TRUE(std::filesystem::exists(path.string() + "-wal"));
        EXPECT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
        expect_no_body_in_clear(path, written, true);
        ASSERT_TRUE((**locked).execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
        write_notes(**locked, written, 2);
        expect_no_body_in_clear(path, written, true);
    }
    // Closed: everything is checkpointed into the main file.
    expect_no_body_in_clear(path, written, true);
}

}  // namespace
}  // namespace quillery
