#include "quillery/store/notes_read.hpp"

#include <atomic>
#include <thread>

#include "quillery/store/backup.hpp"
#include "store_fixture.hpp"

namespace quillery::test {
namespace {

class NoteReads : public StoreTest {
protected:
    RawRow archived(std::string title, std::int64_t sort, std::optional<std::string> archived_at,
                    std::string updated = "2024-01-01T00:00:00+00:00") {
        RawRow r = row(std::move(title), "", sort, std::move(updated));
        r.state = "archived";
        r.archived_at = std::move(archived_at);
        return r;
    }
    std::vector<std::string> titles(std::optional<std::string_view> filter) {
        auto notes = db::list_notes(conn, filter, nullptr);
        EXPECT_TRUE(notes.ok()) << error_text(notes);
        std::vector<std::string> out;
        for (const Note& n : *notes) out.push_back(n.title);
        return out;
    }
};

// Large listings open their bodies in parts on several threads; what they
// give must be what single reads give, and a failure must be the first in list
// order, whichever part met it first.
TEST_F(NoteReads, LargeListingsAgreeWithSingleReadsAndReportTheFirstFailureInListOrder) {
    std::vector<std::string> ids;
    ASSERT_TRUE(conn.execute_batch("BEGIN").ok());
    for (int i = 0; i < 1200; ++i) {
        std::string body =
            i % 7 == 0 ? "" : "<p>note " + std::to_string(i) + (i % 3 ? " plain" : " Caf\xC3\xA9") + "</p>";
        Note n = create("n" + std::to_string(i), body);
        if (i % 100 == 1) {
            ASSERT_TRUE(db::toggle_note_lock(conn, n.id, key).ok());
        }
        ids.push_back(n.id);
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT").ok());
    const crypto::SecretKey* with_key = &key;
    for (const crypto::SecretKey* k : {with_key, static_cast<const crypto::SecretKey*>(nullptr)}) {
        auto all = db::list_notes(conn, std::nullopt, k);
        ASSERT_TRUE(all.ok()) << error_text(all);
        ASSERT_EQ(all->size(), ids.size());
        for (const Note& n : *all) {
            auto single = db::get_note(conn, n.id, k);
            ASSERT_TRUE(single.ok() && *single);
            EXPECT_EQ(**single, n);
        }
        auto found = db::search_notes(conn, " CAF\xC3\x89 ", k);
        ASSERT_TRUE(found.ok());
        std::vector<std::string> expected;
        for (const Note& n : *all) {
            if (n.body.find("Caf\xC3\xA9") != std::string::npos) expected.push_back(n.id);
        }
        EXPECT_EQ(ids_of(*found), expected);
    }

    // Each new note sorts first, so the last made lists first.
    for (std::size_t i : {std::size_t{10}, std::size_t{1100}}) {
        ASSERT_TRUE(conn.execute("UPDATE notes SET body_enc = ?1 WHERE id = ?2", db::Bytes(40, 1), ids[i]).ok());
    }
    auto broken = db::list_notes(conn, std::nullopt, &key);
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().to_string().starts_with("Could not decrypt note " + ids[1100] + "."))
        << broken.error().to_string();
}

// The room listings keep for the next one is shared by every thread and may
// be given back at any time: listings on several threads at once, with that
// room given back between them, all give the same notes, and a listing after
// the cached pages are gone sees a note written meanwhile.
TEST_F(NoteReads, ListingsAgreeAcrossThreadsWhileTheirMemoryIsGivenBack) {
    ASSERT_TRUE(conn.execute_batch("BEGIN").ok());
    for (int i = 0; i < 900; ++i) create("n" + std::to_string(i), "<p>" + std::string(1500 + i % 300, 'a' + i % 26) + "</p>");
    ASSERT_TRUE(conn.execute_batch("COMMIT").ok());
    auto expected = db::list_notes(conn, std::nullopt, &key);
    ASSERT_TRUE(expected.ok()) << error_text(expected);

    std::vector<db::Connection> conns;
    for (int t = 0; t < 3; ++t) conns.push_back(open());
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                auto got = db::list_notes(conns[t], std::nullopt, &key);
                if (!got.ok() || *got != *expected) ++mismatches;
                if ((round + t) % 2 == 0) db::release_listing_memory(conns[t]);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);

    db::release_listing_memory(conn);
    Note added = create("added", "<p>after</p>");
    db::release_listing_memory(conn);
    auto after = db::list_notes(conn, std::nullopt, &key);
    ASSERT_TRUE(after.ok()) << error_text(after);
    ASSERT_EQ(after->size(), expected->size() + 1);
    EXPECT_EQ(after->front(), added);
    EXPECT_TRUE(std::equal(expected->begin(), expected->end(), after->begin() + 1));
}

// A listing made once the cached pages are given back reads the file through
// a mapping: it ends with the listing, and the next such listing sees what
// another connection wrote and moved into the file meanwhile.
TEST_F(NoteReads, ListingsFromTheFileLeaveNoMappingAndSeeLaterWrites) {
    ASSERT_TRUE(conn.execute_batch("BEGIN").ok());
    for (int i = 0; i < 600; ++i) create("n" + std::to_string(i), "<p>" + std::string(1200, 'a' + i % 26) + "</p>");
    ASSERT_TRUE(conn.execute_batch("COMMIT").ok());
    auto mapping = [&] {
        auto stmt = conn.prepare("PRAGMA mmap_size");
        EXPECT_TRUE(stmt.ok() && stmt->step().value_or(false));
        return stmt->column_int64(0).value_or(-1);
    };
    auto warm = db::list_notes(conn, std::nullopt, &key);
    ASSERT_TRUE(warm.ok()) << error_text(warm);
    db::release_listing_memory(conn);
    auto cold = db::list_notes(conn, std::nullopt, &key);
    ASSERT_TRUE(cold.ok()) << error_text(cold);
    EXPECT_EQ(*cold, *warm);
    EXPECT_EQ(mapping(), 0);

    db::Connection other = open();
    const Note& changed = (*warm)[300];
    ASSERT_TRUE(db::update_note(other, {changed.id, std::nullopt, std::string("<p>changed</p>"), std::nullopt}, &key));
    ASSERT_TRUE(other.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    db::release_listing_memory(conn);
    auto later = db::list_notes(conn, std::nullopt, &key);
    ASSERT_TRUE(later.ok()) << error_text(later);
    ASSERT_EQ(later->size(), warm->size());
    for (std::size_t i = 0; i < later->size(); ++i) {
        EXPECT_EQ((*later)[i].body, (*later)[i].id == changed.id ? "<p>changed</p>" : (*warm)[i].body);
    }
    EXPECT_EQ(mapping(), 0);
}

// Large listings are put in order in place, and a search keeps its matches
// by one of two paths (few or many matches); each must give what SQLite's own
// ordering gives, ties in read order, across the parts the bodies open in.
TEST_F(NoteReads, LargeListingsAndSearchesFollowTheColumnOrder) {
    ASSERT_TRUE(conn.execute_batch("BEGIN").ok());
    std::uint32_t seed = 12345;
    auto draw = [&](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    for (int i = 0; i < 1300; ++i) {
        std::string title = "n" + std::to_string(i) + (i % 2 ? " Many" : "") + (i % 10 == 3 ? " rare" : "");
        // Few distinct sort orders and update times, so that ties are common.
        RawRow r = row(title, "<p>" + title + "</p>", static_cast<std::int64_t>(draw(20)) - 10,
                       "2024-01-0" + std::to_string(1 + draw(5)) + "T00:00:00+00:00");
        if (draw(3) == 0) {
            r.state = "archived";
            // Archived listings may come from an index in another order, so
            // no two archived rows tie.
            r.updated_at = "2024-02-01T00:00:00." + std::to_string(100000 + i) + "+00:00";
            if (draw(4)) r.archived_at = "2024-03-0" + std::to_string(1 + draw(5)) + "T00:00:00+00:00";
        }
        insert(r);
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT").ok());

    auto sql_titles = [&](const std::string& where, const std::string& order) {
        auto stmt = conn.prepare("SELECT title FROM notes " + where + " ORDER BY " + order + ", rowid");
        EXPECT_TRUE(stmt.ok());
        std::vector<std::string> out;
        while (*stmt->step()) out.push_back(*stmt->column_text(0));
        return out;
    };
    auto search_titles = [&](std::string_view query) {
        auto found = db::search_notes(conn, query, nullptr);
        EXPECT_TRUE(found.ok()) << error_text(found);
        std::vector<std::string> out;
        for (const Note& n : *found) out.push_back(n.title);
        return out;
    };
    const std::string all_order = "state <> 'active', sort_order, updated_at DESC";
    EXPECT_EQ(titles(std::nullopt), sql_titles("", all_order));
    EXPECT_EQ(titles("active"), sql_titles("WHERE state = 'active'", "sort_order, updated_at DESC"));
    EXPECT_EQ(titles("archived"), sql_titles("WHERE state = 'archived'", "archived_at DESC, updated_at DESC"));
    EXPECT_EQ(search_titles("MANY"), sql_titles("WHERE title LIKE '%many%'", all_order));
    EXPECT_EQ(search_titles("Rare"), sql_titles("WHERE title LIKE '%rare%'", all_order));
    EXPECT_EQ(search_titles("n12"), sql_titles("WHERE title LIKE 'n12%'", all_order));

    // A row that cannot be read, past the first parts, fails the whole read
    // while bodies before it are already opening.
    exec("UPDATE notes SET state = 'paused' WHERE title = 'n1000'");
    auto broken = db::list_notes(conn, std::nullopt, nullptr);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(db::search_notes(conn, "many", nullptr).error().kind(), AppError::Kind::Database);
}

TEST_F(NoteReads, ListOrdersForTheThreeFilters) {
    insert(row("a2", "", 2));
    insert(row("a0-old", "", 0, "2024-01-01T00:00:00+00:00"));
    insert(row("a0-new", "", 0, "2024-02-01T00:00:00+00:00"));
    insert(row("a-neg", "", -3));
    insert(archived("x-old", -100, "2024-01-05T00:00:00+00:00"));
    insert(archived("x-new", 50, "2024-03-05T00:00:00+00:00"));
    insert(archived("x-tie-newer-update", 0, "2024-03-05T00:00:00+00:00", "2024-06-01T00:00:00+00:00"));
    insert(archived("x-null", -200, std::nullopt));

    using V = std::vector<std::string>;
    const V active = {"a-neg", "a0-new", "a0-old", "a2"};
    const V archived_order = {"x-tie-newer-update", "x-new", "x-old", "x-null"};
    const V all = {"a-neg", "a0-new", "a0-old", "a2", "x-null", "x-old", "x-tie-newer-update", "x-new"};
    struct Case {
        std::optional<std::string_view> filter;
        V expected;
    };
    const Case cases[] = {
        {"active", active}, {"archived", archived_order}, {std::nullopt, all}, {"Active", all}, {" active", all},
        {"deleted", all},
    };
    for (const Case& c : cases) EXPECT_EQ(titles(c.filter), c.expected) << c.filter.value_or("(none)");
}

TEST_F(NoteReads, BodiesOpenByTheLockRule) {
    Note plain = create("plain", "<p>hello</p>");
    Note locked = create("locked", "secret words");
    ASSERT_TRUE(db::toggle_note_lock(conn, locked.id, key).ok());
    RawRow empty = row("empty", "");
    empty.body_enc = db::Bytes{};
    insert(empty);
    RawRow null_body = row("null", "");
    null_body.body_enc.reset();
    insert(null_body);

    auto without = db::get_note(conn, locked.id, nullptr);
    ASSERT_TRUE(without.ok() && *without);
    EXPECT_EQ((*without)->body, "");
    EXPECT_TRUE((*without)->is_locked);
    EXPECT_EQ((*without)->title, "locked");
    EXPECT_EQ((*db::get_note(conn, locked.id, &key))->body, "secret words");
    EXPECT_EQ((*db::get_note(conn, plain.id, &key))->body, "<p>hello</p>");
    EXPECT_EQ((*db::get_note(conn, empty.id, nullptr))->body, "");
    EXPECT_EQ((*db::get_note(conn, null_body.id, nullptr))->body, "");
    EXPECT_FALSE(*db::get_note(conn, uuid::new_v4(), nullptr));
}

TEST_F(NoteReads, OneBodyThatDoesNotOpenFailsEveryWholeRead) {
    create("fine", "ok");
    RawRow bad = row("bad", "");
    bad.body_enc = db::Bytes{1, 2, 3, 4};
    insert(bad);
    auto list = db::list_notes(conn, std::nullopt, nullptr);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().kind(), AppError::Kind::NoteDecryption);
    EXPECT_EQ(list.error().decryption_id(), bad.id);
    EXPECT_EQ(db::search_notes(conn, "", nullptr).error().kind(), AppError::Kind::NoteDecryption);
    EXPECT_EQ(db::export_notes(conn, nullptr).error().kind(), AppError::Kind::NoteDecryption);
    // A listing that leaves the bad row out works.
    EXPECT_TRUE(db::list_notes(conn, "archived", nullptr).ok());
}

TEST_F(NoteReads, UnknownStateTextFailsAsDatabaseError) {
    RawRow r = row("odd", "");
    r.state = "paused";
    insert(r);
    auto list = db::list_notes(conn, std::nullopt, nullptr);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().kind(), AppError::Kind::Database);
    // The column is read without regard to case.
    exec("UPDATE notes SET state = 'ACTIVE'");
    auto ok = db::list_notes(conn, std::nullopt, nullptr);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->front().state, NoteState::Active);
}

TEST_F(NoteReads, SearchTrimsAndComparesInLowerCase) {
    Note shopping = create("Shopping LIST", "<div>Milk and Bread</div>");
    Note summer = create("\xC3\x89T\xC3\x89 plans", "beach");  // "ÉTÉ plans"
    Note strasse = create("Street",
                          "Hauptstra\xC3\x9F"
                          "e 5");  // "Hauptstraße 5"
    Note other = create("Other", "nothing here");
    using V = std::vector<std::string>;
    struct Case {
        std::string query;
        V expected;
    };
    const Case cases[] = {
        {"  bread\t", {shopping.id}},
        {"SHOPPING list", {shopping.id}},
        {"\xC3\xA9t\xC3\xA9", {summer.id}},  // "été"
        {"\xC2\xA0"
         "BEACH\xE3\x80\x80",
         {summer.id}},    // NBSP and ideographic space trimmed
        {"STRASSE", {}},  // lower case: "strasse" vs "straße"
        {"STRA\xC3\x9F"
         "E",
         {strasse.id}},
        {"div", {shopping.id}},  // markup is searched too
        {"xyz", {}},
    };
    for (const Case& c : cases) {
        auto found = db::search_notes(conn, c.query, nullptr);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(ids_of(*found), c.expected) << c.query;
    }
    for (const char* blank : {"", "   ", "\t\n\xE2\x80\x83"}) {
        auto all = db::search_notes(conn, blank, nullptr);
        EXPECT_EQ(ids_of(*all), ids_of(*db::list_notes(conn, std::nullopt, nullptr))) << blank;
        EXPECT_EQ(all->size(), 4u);
    }
    (void)other;
}

TEST_F(NoteReads, SearchLowersExactlyTheLettersAToZ) {
    // Long enough to be lowered in blocks, with the neighbours of A and Z.
    Note n = create("t", "0123456789@[`{AZMQ-az-ABCDEFGHIJKLMNOPQRSTUVWXYZ!");
    struct Case {
        std::string query;
        bool found;
    };
    const Case cases[] = {
        {"@[`{azmq", true},   {"@[`{AZMQ", true}, {"`[@{", false}, {"@{", false}, {"abcdefghijklmnopqrstuvwxyz!", true},
        {"0123456789", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db::search_notes(conn, c.query, nullptr)->size(), c.found ? 1u : 0u) << c.query;
    }
    (void)n;
}

// Text with other characters is lowered as a whole would be, even though it
// is lowered a run at a time: a final sigma depends on the letters around it,
// and some letters change their length in bytes.
TEST_F(NoteReads, SearchLowersMixedTextAsAWhole) {
    struct Case {
        std::string body;
        std::string query;
        bool found;
    };
    const std::string final_sigma = "\xCF\x82", sigma = "\xCF\x83";
    const Case cases[] = {
        // "ΟΔΟΣ Main": the sigma ends the word.
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 Main", "\xCE\xBF\xCE\xB4\xCE\xBF" + final_sigma + " main", true},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 Main", "\xCE\xBF" + sigma, false},
        // A cased letter after the dot: not the end of a word.
        {"A\xCE\xA3.B", "a" + sigma + ".b", true},
        {"A\xCE\xA3.B", "a" + final_sigma, false},
        // Only ASCII letters before it in the same word, past a block of eight.
        {"<p>XXXXXXXXXX\xCE\xA3 yy", "x" + final_sigma + " yy", true},
        {"<p>XXXXXXXXXX\xCE\xA3 yy", "x" + sigma, false},
        // Capital I with dot grows by a byte, the Kelvin sign shrinks by two;
        // the ASCII after them still lines up.
        {"\xC4\xB0\xC4\xB0\xC4\xB0 ABCDEFGHIJKLMNOP", "i\xCC\x87 abcdefghijklmnop", true},
        {"\xE2\x84\xAA"
         "ELVIN ABCDEFGHIJKLMNOPQRST!",
         "kelvin abcdefghijklmnopqrst!", true},
        {"Caf\xC3\xA9 CR\xC3\x88ME and MORE text", "caf\xC3\xA9 cr\xC3\xA8me and more text", true},
    };
    for (const Case& c : cases) {
        Note n = create("t", c.body);
        auto found = db::search_notes(conn, c.query, nullptr);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(ids_of(*found), c.found ? std::vector<std::string>{n.id} : std::vector<std::string>{})
            << c.body << " / " << c.query;
        ASSERT_TRUE(db::delete_note(conn, n.id).ok());
    }
}

TEST_F(NoteReads, SearchSeesALockedBodyOnlyWithTheKey) {
    Note n = create("Diary", "the hidden treasure");
    ASSERT_TRUE(db::toggle_note_lock(conn, n.id, key).ok());
    EXPECT_TRUE(db::search_notes(conn, "treasure", nullptr)->empty());
    EXPECT_EQ(ids_of(*db::search_notes(conn, "treasure", &key)), std::vector<std::string>{n.id});
    EXPECT_EQ(ids_of(*db::search_notes(conn, "DIARY", nullptr)), std::vector<std::string>{n.id});
}

TEST_F(NoteReads, SearchKeepsTheListingOrder) {
    Note a = create("match one"), b = create("nope"), c = create("match two");
    ASSERT_TRUE(*db::archive_note(conn, c.id));
    EXPECT_EQ(ids_of(*db::search_notes(conn, "match", nullptr)), (std::vector<std::string>{a.id, c.id}));
    (void)b;
}

}  // namespace
}  // namespace quillery::test
