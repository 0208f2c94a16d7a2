// Runs the demofill executable on fresh temporary data and key folders and
// checks its report, its exit code and what it left in the database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/store/database.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/uuid.hpp"

namespace fs = std::filesystem;
using namespace quillery;

namespace {

// What one run of the program left behind. The exit code stays -1 when the process could not be
// started or was ended by a signal, which keeps such cases apart from every real exit code.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;

    // getline drops the line ends, so blank lines come back as empty strings and a final newline
    // adds no extra entry. Whether the report ends in a newline has to be checked on `out` itself.
    std::vector<std::string> out_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An expected report line: literal text in which "{n}" stands for a whole
// number and "{f}" for a figure with exactly two decimals.
using Line = std::string;

// Walks line and pattern together and returns the figures in order of appearance, or nullopt at
// the first difference. "WAL file size: 2048 bytes (2.00 KB)" gives 2048 and 2. A pattern without
// placeholders gives an empty vector, which is still a match, so callers must test the optional
// and not the vector.
std::optional<std::vector<double>> match_line(std::string_view line, std::string_view pattern) {
    std::vector<double> figures;
    std::size_t at = 0;
    // Moves `at` past a run of digits and returns how many there were. The cast is needed because
    // isdigit is undefined for negative char values.
    auto digits = [&] {
        const std::size_t start = at;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
        return at - start;
    };
    for (std::size_t p = 0; p < pattern.size();) {
        const std::string_view rest = pattern.substr(p);
        if (rest.starts_with("{n}") || rest.starts_with("{f}")) {
            const std::size_t start = at;
            if (digits() == 0) return std::nullopt;
            // A figure needs a point and exactly two digits after it: "12.50" fits, while "12.5"
            // and "12.505" do not, since digits() takes the whole run and returns 1 or 3.
            if (rest[1] == 'f') {
                if (at >= line.size() || line[at] != '.') return std::nullopt;
                ++at;
                if (digits() != 2) return std::nullopt;
            }
            figures.push_back(std::stod(std::string(line.substr(start, at - start))));
            // Both placeholders are three characters long.
            p += 3;
            continue;
        }
        if (at >= line.size() || line[at] != pattern[p]) return std::nullopt;
        ++at;
        ++p;
    }
    // Text left over after the pattern is a mismatch too.
    if (at != line.size()) return std::nullopt;
    return figures;
}

// The path is part of the expected text, so a run that opened a database in another folder fails
// on the third line.
std::vector<Line> banner(const fs::path& db) {
    return {std::string(60, '='), "Quillery Local Database Seeder & Performance Benchmark", "Database: " + db.string(),
            std::string(60, '=')};
}

// The total is worked out here from the two counts, so the report must agree with itself as well
// as with the test.
Line status_line(int active, int archived) {
    return "Current DB Status: " + std::to_string(active) + " active, " + std::to_string(archived) + " archived, " +
           std::to_string(active + archived) + " total notes";
}

std::vector<Line> clear_lines() {
    return {"", "Clearing existing notes as requested (--clear)...", "Cleared existing notes."};
}

std::vector<Line> insert_lines() {
    return {"",
            "Preparing to insert 50 demo notes...",
            "Successfully inserted and encrypted 50 notes in {f} ms (avg {f} ms/note)",
            "",
            std::string(60, '-'),
            "Verifying Decryption & Benchmarking Database Retrieval",
            std::string(60, '-')};
}

// The verification lines; the WAL line is checked apart since the log may or
// may not exist when the sizes are taken.
std::vector<Line> verify_lines(int active, int archived) {
    // `active` and `archived` are the counts after the run, old notes included: a second run
    // expects 80 and 20.
    const std::string total = std::to_string(active + archived);
    std::vector<Line> lines = {"Total notes in DB: " + total, "  - Active notes: " + std::to_string(active),
                               "  - Archived notes: " + std::to_string(archived),
                               "Retrieved & DPAPI-decrypted " + total + " notes in: {f} ms"};
    // An empty database has no average per note, so the report leaves the line out.
    if (active + archived > 0) lines.push_back("Average retrieval + DPAPI decryption latency: {f} ms/note");
    lines.push_back("Database file size: {n} bytes ({f} KB)");
    return lines;
}

std::vector<Line> done_lines() { return {"", "Done! Local dev database is now populated with demo notes."}; }

const Line kWalLine = "WAL file size: {n} bytes ({f} KB)";

// The fold over the comma operator appends the parts from left to right, so the order of arguments
// is the order in the report. Each part must be a range of lines; a single line is wrapped in a
// vector first.
template <class... Parts>
std::vector<Line> concat(const Parts&... parts) {
    std::vector<Line> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

// Compares the report line by line, taking a WAL line right after the
// database size, and checks the figures that must agree with each other.
void expect_report(const RunResult& run, const std::vector<Line>& expected) {
    const std::vector<std::string> lines = run.out_lines();
    // Index of the next report line not yet accounted for. It can run ahead of the expected lines
    // by one when a WAL line is taken.
    std::size_t at = 0;
    for (const Line& line : expected) {
        // The ASSERT macros return from this helper only. The calling test goes on, so checks
        // placed after the call still run.
        ASSERT_LT(at, lines.size()) << "report ends before: " << line << "\n" << run.out;
        const auto figures = match_line(lines[at], line);
        ASSERT_TRUE(figures) << "line " << at << ": \"" << lines[at] << "\" is not \"" << line << "\"\n" << run.out;
        // Rounding the total can shift it by 0.005, which is 0.0001 after dividing by 50, and
        // rounding the average adds up to 0.005; together that is the 0.0051 allowed.
        if (line.starts_with("Successfully inserted")) {
            // the average is the insert time divided by 50, each rounded to two decimals
            EXPECT_NEAR((*figures)[0] / 50.0, (*figures)[1], 0.0051);
        }
        ++at;
        if (line.starts_with("Database file size")) {
            EXPECT_GT((*figures)[0], 0.0);
            // The byte count is exact and only the KB figure is rounded: 5000 bytes are 4.8828 KB,
            // printed as 4.88.
            EXPECT_NEAR((*figures)[0] / 1024.0, (*figures)[1], 0.0051);
            if (at < lines.size()) {
                // The WAL line is taken only when it matches. Any other line stays where it is and
                // is compared with the next expected one, or is reported as surplus at the end.
                if (const auto wal = match_line(lines[at], kWalLine)) {
                    EXPECT_NEAR((*wal)[0] / 1024.0, (*wal)[1], 0.0051);
                    ++at;
                }
            }
        }
    }
    // Without this check extra output after the last expected line would go unnoticed.
    EXPECT_EQ(at, lines.size()) << "unexpected lines after the report:\n" << run.out;
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
}

// Gives each test its own folder tree for data and keys, runs the real executable on it and reads
// the result back through the store library linked into this process.
class DemofillTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/demofill-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        data_dir_ = root_ / "data";
        key_dir_ = root_ / "keys";
        fs::create_directories(data_dir_);
        fs::create_directories(key_dir_);
        // The store routines of this process and the runs it starts use the
        // same temporary folders, never the user's own.
        setenv("QUILLERY_DATA_DIR", data_dir_.c_str(), 1);
        // Set in this process, so child processes inherit it and both sides seal and open bodies
        // with the same key file.
        setenv("XDG_CONFIG_HOME", key_dir_.c_str(), 1);
        // Only the expected place is noted here. Neither the Quillery folder nor the database is
        // created, because several tests depend on the program doing that.
        db_path_ = data_dir_ / "Quillery" / "quillery.db";
    }

    void TearDown() override {
        std::error_code ec;
        // The error_code form keeps a failed clean-up from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }

    // Runs demofill with `args`; `argv0` replaces the program name.
    RunResult run(const std::vector<std::string>& args, const std::string& argv0 = "demofill",
                  const std::map<std::string, std::string>& env = {}) {
        // Output goes to files, not pipes, so the parent can wait for the exit first and read
        // afterwards without the child blocking on a full pipe.
        const fs::path out_file = root_ / "stdout";
        const fs::path err_file = root_ / "stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            // Truncating removes the output of an earlier run in the same test.
            const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit leaves the child without running the exit handlers and stream flushes copied
            // from the test process. 127 is used for every failure before the program starts.
            if (out < 0 || err < 0) _exit(127);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // Runs in the child only, so an override lasts for one run and the test process keeps
            // its own folders.
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            // execv wants pointers to non-const char and a null pointer at the end. The strings
            // belong to the caller and outlive the call.
            argv.push_back(const_cast<char*>(argv0.c_str()));
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            // The program that runs is fixed by DEMOFILL_PATH; argv0 changes only the name it
            // sees. execv returns only when it fails, which leads to the 127 below.
            execv(DEMOFILL_PATH, argv.data());
            _exit(127);
        }
        RunResult result;
        int status = 0;
        // The code is taken only from a normal exit. After a failed fork or a death by signal it
        // keeps its -1.
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        result.out = read_file(out_file);
        result.err = read_file(err_file);
        return result;
    }

    // Also demands an empty error stream, so a warning on a successful run is a failure. It uses
    // EXPECT because a function that returns a value cannot use ASSERT.
    RunResult run_ok(const std::vector<std::string>& args) {
        RunResult result = run(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result;
    }

    // Reads every note in both states with its body opened. On an error it records a failure and
    // returns an empty list, so a test that expects no notes still fails.
    std::vector<Note> list_all() {
        auto conn = db::open_connection(db_path_);
        if (!conn) {
            ADD_FAILURE() << conn.error().message;
            return {};
        }
        auto notes = db::list_notes(*conn, std::nullopt, nullptr);
        if (!notes) {
            ADD_FAILURE() << notes.error().to_string();
            return {};
        }
        return std::move(*notes);
    }

    // Returns void so that it can use ASSERT. Tests use it to plant rows and triggers while no run
    // is under way.
    void exec_sql(const std::string& sql) {
        auto conn = db::open_connection(db_path_);
        ASSERT_TRUE(conn) << conn.error().message;
        auto r = conn->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().message;
    }

    // Returns -1 on any error, a value no real count can have. The table name is pasted into the
    // statement because SQL parameters cannot stand for names.
    std::int64_t count_rows(const std::string& table) {
        auto conn = db::open_connection(db_path_);
        if (!conn) return -1;
        auto stmt = conn->prepare("SELECT COUNT(*) FROM " + table);
        if (!stmt || !stmt->step()) return -1;
        return stmt->column_int64(0).value_or(-1);
    }

    static std::set<std::string> ids_of(const std::vector<Note>& notes) {
        std::set<std::string> ids;
        for (const Note& note : notes) ids.insert(note.id);
        return ids;
    }

    fs::path root_, data_dir_, key_dir_, db_path_;
};

// ---- A first run --------------------------------------------------------------

TEST_F(DemofillTest, FirstRunOnAnEmptyFolderReportsEveryStep) {
    // The folder must be missing at the start, otherwise the run would not show that the program
    // creates it.
    ASSERT_FALSE(fs::exists(data_dir_ / "Quillery"));
    const RunResult result = run_ok({});
    expect_report(result, concat(banner(db_path_), std::vector<Line>{status_line(0, 0)}, insert_lines(),
                                 verify_lines(40, 10), done_lines()));
    EXPECT_TRUE(fs::exists(db_path_));
}

TEST_F(DemofillTest, WrittenNotesReadBackThroughTheStoreWithTheirBodiesOpened) {
    // Together with `after` this brackets the run; the time written into the notes must lie
    // between the two.
    const auto before = std::chrono::system_clock::now();
    run_ok({});
    const auto after = std::chrono::system_clock::now();

    const std::vector<Note> notes = list_all();
    ASSERT_EQ(notes.size(), 50u);
    EXPECT_EQ(ids_of(notes).size(), 50u);

    // One "now" for every row: the note written with age 0 carries it.
    std::optional<timefmt::TimePoint> now;
    // created is now - d days and updated is now - 4d hours, so the two are equal only when d is
    // 0. That note gives the exact time the program used for all rows.
    for (const Note& note : notes)
        if (note.created_at == note.updated_at) now = timefmt::parse_rfc3339(note.created_at);
    ASSERT_TRUE(now) << "no note was written with age 0";
    EXPECT_GE(*now, before);
    EXPECT_LE(*now, after);

    std::string all_bodies;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note& note = notes[i];
        SCOPED_TRACE(note.title);
        // Relies on the list order: the 40 active notes first, then the 10 archived ones, each
        // group by sort_order.
        const bool archived = i >= 40;
        const std::size_t index_in_group = archived ? i - 40 : i;

        EXPECT_EQ(note.state, archived ? NoteState::Archived : NoteState::Active);
        EXPECT_EQ(note.sort_order, static_cast<std::int64_t>(index_in_group));
        // Position and colour start again in each group: entry 47 is archived number 7 and has
        // colour 7 % 6 = 1.
        EXPECT_EQ(note.color, kNoteColors[index_in_group % 6]);
        EXPECT_FALSE(note.is_locked);

        const auto id = uuid::parse(note.id);
        ASSERT_TRUE(id);
        // Parsing and printing again gives the canonical spelling, so any other form of the same
        // ID would differ.
        EXPECT_EQ(uuid::to_string(*id), note.id);  // lower case, hyphenated
        // The version is kept in the upper four bits of byte 6.
        EXPECT_EQ((*id)[6] >> 4, 4);               // version 4

        // The limits on titles and bodies are byte counts, so a character outside ASCII counts
        // more than once.
        EXPECT_GE(note.title.size(), 19u);
        EXPECT_LE(note.title.size(), 51u);
        EXPECT_EQ(note.title.starts_with("[Archived] "), archived);

        EXPECT_GE(note.body.size(), 142u);
        EXPECT_LE(note.body.size(), 440u);
        // Counts line breaks and adds one, as the last line has none.
        const auto lines = std::count(note.body.begin(), note.body.end(), '\n') + 1;
        EXPECT_GE(lines, 2);
        EXPECT_LE(lines, 13);
        all_bodies += note.body + "\n";

        // created = now - d days, updated = now - 4d hours, archived = now - d/2 days
        const auto created = timefmt::parse_rfc3339(note.created_at);
        const auto updated = timefmt::parse_rfc3339(note.updated_at);
        ASSERT_TRUE(created && updated);
        EXPECT_TRUE(note.created_at.ends_with("+00:00"));
        const auto age = *now - *created;
        const auto days = std::chrono::duration_cast<std::chrono::days>(age);
        // duration_cast cuts off the remainder, so equality with the full age shows that there was
        // none. For d = 3 the note was created 72 hours and updated 12 hours before now.
        EXPECT_EQ(age, days) << "created_at is not a whole number of days before now";
        EXPECT_EQ(*now - *updated, std::chrono::hours(4 * days.count()));
        if (archived) {
            ASSERT_TRUE(note.archived_at);
            const auto archived_at = timefmt::parse_rfc3339(*note.archived_at);
            ASSERT_TRUE(archived_at);
            // The division is on whole numbers: a note 45 days old was archived 22 days ago.
            EXPECT_EQ(*now - *archived_at, std::chrono::days(days.count() / 2));
            EXPECT_GE(days.count(), 45);  // archived notes are older than every active one
        } else {
            EXPECT_FALSE(note.archived_at);
        }
    }
    // The set as a whole shows every Markdown form the pages convert.
    for (const char* form : {"- [ ] ", "- [x] ", "\n- ", "• ", "1. ", "# ", "## ", "```sql", "`"})
        EXPECT_NE(all_bodies.find(form), std::string::npos) << form;
}

TEST_F(DemofillTest, BodiesAreStoredSealedNotAsText) {
    run_ok({});
    const std::vector<Note> notes = list_all();
    ASSERT_FALSE(notes.empty());
    auto conn = db::open_connection(db_path_);
    ASSERT_TRUE(conn);
    // Reads the column directly, since the store routines would open the body first.
    auto stmt = conn->prepare("SELECT body_enc, is_locked FROM notes WHERE id = ?1");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, notes.front().id));
    // The dereferenced value tells whether there was a row; a failed step must not be mistaken for
    // one.
    ASSERT_TRUE(*stmt->step());
    const auto blob = stmt->column_blob(0);
    // Two conditions: the column could be read, and it is not NULL.
    ASSERT_TRUE(blob && *blob);
    const std::string stored((*blob)->begin(), (*blob)->end());
    // The first 20 bytes of the readable body serve as a sample that must not occur in the stored
    // bytes.
    EXPECT_EQ(stored.find(notes.front().body.substr(0, 20)), std::string::npos);
    // Sealing a body does not make it a locked note; the flag stays 0.
    EXPECT_EQ(stmt->column_int64(1).value_or(-1), 0);
}

// ---- Later runs and options -----------------------------------------------------

TEST_F(DemofillTest, SecondRunAddsFiftyMoreNotes) {
    run_ok({});
    const RunResult second = run_ok({});
    expect_report(second, concat(banner(db_path_), std::vector<Line>{status_line(40, 10)}, insert_lines(),
                                 verify_lines(80, 20), done_lines()));

    const std::vector<Note> notes = list_all();
    ASSERT_EQ(notes.size(), 100u);
    EXPECT_EQ(ids_of(notes).size(), 100u);
    // Counts notes per state and position. A run writes 40 + 10 = 50 distinct pairs, and the
    // second run starts at 0 again, so each pair must occur exactly twice.
    std::map<std::pair<NoteState::Value, std::int64_t>, int> seen;
    for (const Note& note : notes) ++seen[{note.state, note.sort_order}];
    EXPECT_EQ(seen.size(), 50u);
    for (const auto& [key, times] : seen) EXPECT_EQ(times, 2) << key.second;
}

TEST_F(DemofillTest, ClearEmptiesOnlyTheNotesTable) {
    run_ok({});
    const std::set<std::string> old_ids = ids_of(list_all());
    // Plants one row in each of the other tables. The floating row names a note that --clear will
    // delete, and it must still be there afterwards.
    exec_sql(
        "INSERT INTO settings (key, value) VALUES ('theme', 'dark');"
        "INSERT INTO floating_notes (note_id, x, y, width, height) VALUES ('" +
        *old_ids.begin() +
        "', 1, 2, 3, 4);"
        "INSERT INTO deleted_note_undo (id, title, body_enc, color, state, sort_order, created_at, updated_at,"
        " archived_at, deleted_at) VALUES ('u', 't', NULL, 'yellow', 'active', 0, 'c', 'u', NULL, 'd');");

    const RunResult result = run_ok({"--clear"});
    expect_report(result, concat(banner(db_path_), std::vector<Line>{status_line(40, 10)}, clear_lines(),
                                 insert_lines(), verify_lines(40, 10), done_lines()));

    const std::set<std::string> new_ids = ids_of(list_all());
    EXPECT_EQ(new_ids.size(), 50u);
    // The total of 50 could also come from a run that cleared and inserted nothing, so the IDs are
    // compared as well.
    for (const std::string& id : old_ids) EXPECT_FALSE(new_ids.contains(id));
    EXPECT_EQ(count_rows("settings"), 1);
    EXPECT_EQ(count_rows("floating_notes"), 1);
    EXPECT_EQ(count_rows("deleted_note_undo"), 1);
}

// The effect expected from a set of options, on which the report and the surviving IDs depend.
enum class Mode { Insert, Clear, StatsOnly };

struct OptionCase {
    const char* name;
    std::string argv0;
    std::vector<std::string> args;
    Mode mode;
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class DemofillOptionsTest : public DemofillTest, public ::testing::WithParamInterface<OptionCase> {};

// Each case runs on a database that already holds one run's notes.
TEST_P(DemofillOptionsTest, OptionsAreMatchedExactlyAndStatsOnlyWins) {
    const OptionCase& c = GetParam();
    run_ok({});
    const std::set<std::string> old_ids = ids_of(list_all());

    // Uses run() and not run_ok(), because the program name has to be passed too.
    const RunResult result = run(c.args, c.argv0);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::set<std::string> ids = ids_of(list_all());
    const auto head = concat(banner(db_path_), std::vector<Line>{status_line(40, 10)});
    switch (c.mode) {
        case Mode::StatsOnly:
            expect_report(result, concat(head, verify_lines(40, 10)));
            // The same IDs must be there, not merely the same number, so a clear followed by an
            // insert would be caught.
            EXPECT_EQ(ids, old_ids);
            break;
        case Mode::Clear:
            expect_report(result, concat(head, clear_lines(), insert_lines(), verify_lines(40, 10), done_lines()));
            EXPECT_EQ(ids.size(), 50u);
            EXPECT_FALSE(ids.contains(*old_ids.begin()));
            break;
        case Mode::Insert:
            expect_report(result, concat(head, insert_lines(), verify_lines(80, 20), done_lines()));
            EXPECT_EQ(ids.size(), 100u);
            // std::includes needs sorted ranges, which std::set provides. Every old note must
            // still be there next to the 50 new ones.
            EXPECT_TRUE(std::includes(ids.begin(), ids.end(), old_ids.begin(), old_ids.end()));
            break;
    }
}

// Options count only when spelled exactly: other case, an added "=value", a trailing space or a
// shortened form is ignored and the run inserts as usual. --stats-only wins wherever it stands,
// and a repeated --clear has no further effect. The last case passes --stats-only as the program
// name, which shows that argument 0 is looked at as well.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DemofillOptionsTest,
    ::testing::Values(OptionCase{"StatsOnly", "demofill", {"--stats-only"}, Mode::StatsOnly},
                      OptionCase{"StatsOnlyThenClear", "demofill", {"--stats-only", "--clear"}, Mode::StatsOnly},
                      OptionCase{"ClearThenStatsOnly", "demofill", {"--clear", "--stats-only"}, Mode::StatsOnly},
                      OptionCase{"ClearTwice", "demofill", {"--clear", "extra", "--clear"}, Mode::Clear},
                      OptionCase{"Capitals", "demofill", {"--CLEAR", "--Stats-Only"}, Mode::Insert},
                      OptionCase{"WithValues", "demofill", {"--clear=yes", "--stats-only=1"}, Mode::Insert},
                      OptionCase{"NearMisses", "demofill", {"clear", "-c", "--clear ", "--stats"}, Mode::Insert},
                      OptionCase{"ProgramNameCounts", "--stats-only", {"--clear"}, Mode::StatsOnly}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST_F(DemofillTest, StatsOnlyWithoutADatabaseCreatesAnEmptyOne) {
    // Only reporting still creates the database file and its tables, since the counts are read
    // from them.
    const RunResult result = run_ok({"--stats-only"});
    expect_report(result, concat(banner(db_path_), std::vector<Line>{status_line(0, 0)}, verify_lines(0, 0)));
    EXPECT_TRUE(fs::exists(db_path_));
    EXPECT_TRUE(list_all().empty());  // no welcome notes either
}

// ---- Failures ---------------------------------------------------------------------

void expect_error(const RunResult& result, const std::string& debug_prefix) {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("Error: " + debug_prefix)) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    // Exactly one line break, together with the check that it comes last, means the error is a
    // single line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// `spoil` is a plain function pointer, so the lambdas in the case list must not capture anything.
struct UnreadableCase {
    const char* name;
    void (*spoil)(const fs::path& data_dir);
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class DemofillUnreadableTest : public DemofillTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(DemofillUnreadableTest, UnreadableDatabaseGivesAnErrorAndExitCodeOne) {
    // Runs once, before all three option sets. No run may repair or replace the damaged file, or
    // the following one would no longer fail.
    GetParam().spoil(data_dir_);
    // --clear is tried as well: it has to fail at opening, before it prints any of its own lines.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--stats-only"}, {"--clear"}}) {
        const RunResult result = run(args);
        expect_error(result, "Database(");
        // What was printed before the failure stays: the banner only.
        expect_report(result, banner(db_path_));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, DemofillUnreadableTest,
    ::testing::Values(UnreadableCase{"NotADatabase",
                                     [](const fs::path& data) {
                                         // The fixture creates only the data folder, so the
                                         // subfolder has to be made before a file can go in it.
                                         fs::create_directories(data / "Quillery");
                                         // The temporary stream closes at the end of the
                                         // statement, so the content is complete before the
                                         // program starts.
                                         std::ofstream(data / "Quillery" / "quillery.db")
                                             << std::string(4096, 'x') << "this is not a database file";
                                     }},
                      UnreadableCase{
                          "FolderInItsPlace",
                          [](const fs::path& data) { fs::create_directories(data / "Quillery" / "quillery.db"); }},
                      UnreadableCase{"DataFolderIsAFile",
                                     [](const fs::path& data) { std::ofstream(data / "Quillery") << "in the way"; }}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

TEST_F(DemofillTest, BodiesSealedUnderAnotherUsersKeyFailTheReport) {
    run_ok({});
    // A second configuration folder with its own key; the real key file stays untouched.
    const fs::path other_keys = root_ / "other-keys";
    fs::create_directories(other_keys / "quillery");
    {
        // A key of its own, 32 bytes, private.
        std::ofstream(other_keys / "quillery" / "data-protection.key", std::ios::binary) << std::string(32, 'o');
        fs::permissions(other_keys / "quillery" / "data-protection.key",
                        fs::perms::owner_read | fs::perms::owner_write);
    }
    // The override holds for this run only. Counting notes needs no key, so the status line is
    // still printed, and the failure comes when the first body is opened.
    const RunResult result = run({"--stats-only"}, "demofill", {{"XDG_CONFIG_HOME", other_keys.string()}});
    expect_error(result, "NoteDecryption { id: \"");
    EXPECT_NE(result.err.find("reason: \"The key file "), std::string::npos) << result.err;
    // The report ends before the verification lines, so no partial figures are shown.
    expect_report(result, concat(banner(db_path_), std::vector<Line>{status_line(40, 10)}));
}

// A lost key file is reported, never replaced: with or without --clear nothing
// is written, no new key appears, and restoring the file brings every note back.
TEST_F(DemofillTest, MissingKeyFileIsReportedAndNothingIsWritten) {
    run_ok({});
    const fs::path key = key_dir_ / "quillery" / "data-protection.key";
    const fs::path kept = root_ / "kept.key";
    // The file is moved and not deleted, because the end of the test needs the very same bytes
    // back.
    fs::rename(key, kept);
    // --clear must fail as well without deleting a note: the notes could still be recovered once
    // the key file is restored.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--clear"}, {"--stats-only"}}) {
        const RunResult result = run(args);
        expect_error(result, "Crypto(UnprotectFailed(\"" + key.string() + " could not open this note: it is missing. Restore it");
        // A newly made key could not open the existing notes and would stand in the way of the
        // lost one, so the path must stay empty after every run.
        EXPECT_FALSE(fs::exists(key)) << "a new key was made";
    }
    fs::rename(kept, key);
    // Counting rows shows that nothing was deleted or added; listing them shows that the restored
    // key opens every body.
    EXPECT_EQ(count_rows("notes"), 50);
    EXPECT_EQ(list_all().size(), 50u);
}

// A failure between BEGIN and COMMIT stores none of the demonstration notes;
// notes removed by --clear before it stay removed.
TEST_F(DemofillTest, FailedInsertRollsBackEveryDemoNote) {
    run_ok({});
    const std::set<std::string> old_ids = ids_of(list_all());
    // Refuses archived notes only, so active notes of the same run can be written before the
    // failure and have to be rolled back.
    exec_sql(
        "CREATE TRIGGER refuse_archived BEFORE INSERT ON notes WHEN NEW.state = 'archived'"
        " BEGIN SELECT RAISE(ABORT, 'archived notes refused'); END;");

    const auto head = concat(banner(db_path_), std::vector<Line>{status_line(40, 10)});
    const std::vector<Line> preparing = {"", "Preparing to insert 50 demo notes..."};

    RunResult result = run({});
    expect_error(result, "Database(");
    EXPECT_NE(result.err.find("archived notes refused"), std::string::npos) << result.err;
    // The "Successfully inserted" line must not appear, as it may be printed only after the
    // commit.
    expect_report(result, concat(head, preparing));
    // Comparing IDs shows that no new active note stayed behind and no old one was lost.
    EXPECT_EQ(ids_of(list_all()), old_ids);

    result = run({"--clear"});
    expect_error(result, "Database(");
    expect_report(result, concat(head, clear_lines(), preparing));
    // Clearing is not part of the insert transaction, so its effect stays: the old notes are gone
    // and the new ones were rolled back.
    EXPECT_TRUE(list_all().empty());
}

TEST_F(DemofillTest, SealingFailureStoresNothing) {
    // Creates the database with its tables but without notes, so the count at the end can be read
    // and starts from 0.
    run_ok({"--stats-only"});
    const fs::path not_a_folder = root_ / "not-a-folder";
    // With a plain file as the configuration folder the key folder cannot be created beneath it,
    // so sealing the first body fails.
    std::ofstream(not_a_folder) << "the key folder cannot live under a file";
    const RunResult result = run({}, "demofill", {{"XDG_CONFIG_HOME", not_a_folder.string()}});
    expect_error(result, "Crypto(ProtectFailed(\"");
    EXPECT_EQ(count_rows("notes"), 0);
}

}  // namespace
