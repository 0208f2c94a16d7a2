// Peak memory of backup imports, for bench/import_memory.sh.
//
//   import_memory make-hostile FILE   a 10 MiB backup of tiny values under a key
//                                     no reader knows
//   import_memory make-real FILE      a backup of 10,000 notes, just under 10 MiB
//   import_memory import FILE         imports FILE into an empty database and
//                                     prints the figures
//
// The floor is the process's peak after the file is read and the database is
// open; what the import adds on top of it is compared with the file's size
// (the target is under 20 times the size).
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quillery/store/backup.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/notes_write.hpp"

namespace {

using namespace quillery;

double peak_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

std::string make_hostile() {
    std::string text = R"({"version":"1.0","exported_at":"2024-01-01T00:00:00+00:00","notes":[],"padding":[)";
    while (text.size() < kMaxBackupBytes - 4) text += "0,";
    text.back() = ']';
    return text + "}";
}

// Bodies of 600 bytes keep 10,000 notes under the size limit.
AppResult<std::string> make_real() {
    auto conn = db::open_connection(db::database_path());
    if (!conn) return fail(AppError(std::move(conn).error()));
    if (!conn->execute_batch("BEGIN").ok()) return fail(AppError::validation("cannot begin"));
    for (int i = 0; i < static_cast<int>(kMaxBackupNotes); ++i) {
        std::string body = "<p>Note " + std::to_string(i) + ": ";
        while (body.size() < 596) body += "words of a note ";
        body.resize(596);
        auto n = db::create_note(*conn, {"Title " + std::to_string(i), body + "</p>", std::nullopt});
        if (!n) return fail(std::move(n).error());
    }
    if (!conn->execute_batch("COMMIT").ok()) return fail(AppError::validation("cannot commit"));
    return db::export_notes(*conn, nullptr);
}

int import(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::filesystem::path folder = std::filesystem::path(path).parent_path() / "import-target";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto conn = db::open_connection(folder / "quillery.db");
    if (!conn) return 1;
    const double floor = peak_mib();
    auto result = db::import_notes(*conn, text, ImportMode::Merge, nullptr);
    const double peak = peak_mib();
    if (!result) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), result.error().to_string().c_str());
        return 1;
    }
    const double file = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    std::printf(
        "%-20s %8.2f MiB file, %6llu notes: floor %7.1f MiB, peak %7.1f MiB, import %7.1f MiB = %5.2fx the file "
        "(target under 20x)\n",
        std::filesystem::path(path).filename().c_str(), file, static_cast<unsigned long long>(result->imported), floor,
        peak, peak - floor, (peak - floor) / file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: import_memory make-hostile|make-real|import FILE\n");
        return 2;
    }
    const std::string what = argv[1];
    if (what == "import") return import(argv[2]);
    if (what == "make-hostile") return write_file(argv[2], make_hostile()) ? 0 : 1;
    if (what == "make-real") {
        auto text = make_real();
        if (!text) {
            std::fprintf(stderr, "%s\n", text.error().to_string().c_str());
            return 1;
        }
        return write_file(argv[2], *text) ? 0 : 1;
    }
    std::fprintf(stderr, "unknown step %s\n", what.c_str());
    return 2;
}
