#include "quillery/store/notes_read.hpp"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <mutex>
#include <string>

#include "huge_pages.hpp"
#include "note_rows.hpp"
#include "quillery/platform/data_protection.hpp"
#include "quillery/store/unicode.hpp"
#include "whole_file.hpp"
#include "worker_pool.hpp"

namespace quillery::db {

namespace {

std::string select_notes(std::string_view rest) {
    return "SELECT " + std::string(detail::kNoteColumns) + " FROM notes " + std::string(rest);
}

// Whether `text` (valid UTF-8) contains `needle` (already lower-cased) once
// `text` is lower-cased with the full mapping. ASCII maps byte for byte, eight
// bytes at a time; only the runs between spaces that hold other characters go
// through ICU, one run at a time. That gives what mapping the whole text
// gives: the only context the root mapping looks at (whether a sigma ends a
// word) stops at a space, which is neither cased nor ignorable.
bool contains_lowered(std::string_view text, std::string_view needle, std::string& buffer) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::size_t n = text.size();
    buffer.resize(n);
    std::size_t i = 0;
    std::size_t out = 0;      // bytes of `buffer` written
    std::size_t settled = 0;  // where the last run that ICU mapped ended
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & kHigh) == 0) {
                // Mark the bytes from 'A' to 'Z' and add 0x20.
                std::uint64_t upper = (word + (0x80 - 'A') * kOnes) & ~(word + (0x80 - 'Z' - 1) * kOnes) & kHigh;
                word |= upper >> 2;
                std::memcpy(buffer.data() + out, &word, 8);
                i += 8;
                out += 8;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            buffer[out++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            ++i;
            continue;
        }
        // Map the whole run around this character, taking back the part of it
        // already lowered byte for byte.
        std::size_t begin = i;
        while (begin > settled && text[begin - 1] != ' ') --begin;
        std::size_t end = i;
        while (end < n && text[end] != ' ') ++end;
        out -= i - begin;
        const std::string mapped = unicode::to_lower(text.substr(begin, end - begin));
        buffer.resize(std::max(buffer.size(), out + mapped.size() + (n - end)));
        std::memcpy(buffer.data() + out, mapped.data(), mapped.size());
        out += mapped.size();
        i = settled = end;
    }
    return ::memmem(buffer.data(), out, needle.data(), needle.size()) != nullptr;
}

// Every sealed body of a listing, copied out of SQLite's buffers into large
// blocks so that the bodies can be opened once the statement has moved on.
// Fresh memory is faulted in page by page, which costs more than the copy
// itself: the blocks ask for huge pages, a handful of faults a listing, and
// are kept for the next listing until release_listing_memory gives them back.
class SealedBlocks {
public:
    SealedBlocks() = default;
    SealedBlocks(const SealedBlocks&) = delete;
    SealedBlocks& operator=(const SealedBlocks&) = delete;
    ~SealedBlocks() {
        std::lock_guard lock(spare_mutex());
        for (auto& block : blocks_) {
            if (spare().size() < kSpareBlocks) spare().push_back(std::move(block));
        }
    }

    static void release_spare() {
        std::vector<Block> dropped;
        std::lock_guard lock(spare_mutex());
        dropped.swap(spare());
    }

    std::span<const std::uint8_t> keep(std::span<const std::uint8_t> sealed) {
        if (sealed.size() > room_) {
            if (sealed.size() > kBlockSize) {
                large_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(sealed.size()));
                std::memcpy(large_.back().get(), sealed.data(), sealed.size());
                return {large_.back().get(), sealed.size()};
            }
            blocks_.push_back(take_block());
            next_ = blocks_.back().get();
            room_ = kBlockSize;
        }
        std::uint8_t* at = next_;
        if (!sealed.empty()) std::memcpy(at, sealed.data(), sealed.size());
        next_ += sealed.size();
        room_ -= sealed.size();
        return {at, sealed.size()};
    }

private:
    static constexpr std::size_t kBlockSize = detail::kHugePage;
    struct Unmap {
        void operator()(std::uint8_t* block) const { detail::unmap_huge(block, kBlockSize); }
    };
    using Block = std::unique_ptr<std::uint8_t, Unmap>;

    static Block map_block() {
        std::uint8_t* block = detail::map_huge(kBlockSize);
        if (!block) throw std::bad_alloc();
        return Block(block);
    }

    static constexpr std::size_t kSpareBlocks = 32;
    static std::mutex& spare_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Block>& spare() {
        static std::vector<Block> blocks;
        return blocks;
    }
    static Block take_block() {
        {
            std::lock_guard lock(spare_mutex());
            if (!spare().empty()) {
                Block block = std::move(spare().back());
                spare().pop_back();
                return block;
            }
        }
        return map_block();
    }

    std::vector<Block> blocks_;
    std::vector<std::unique_ptr<std::uint8_t[]>> large_;  // single bodies larger than a block
    std::uint8_t* next_ = nullptr;
    std::size_t room_ = 0;
};

// The rows of a listing and their opened bodies.
struct Rows {
    std::vector<Note> notes;  // bodies filled in as they open
    struct Extra {
        detail::SealedView sealed;
        bool active_text = false;
        bool matched = false;  // for a search
    };
    std::vector<Extra> extra;
    SealedBlocks blocks;
    std::vector<std::pair<std::size_t, AppError>> failures;  // bodies that did not open, by row
};

// What a search looks for; none for a listing.
struct Needle {
    std::string lowered;
};

bool matches(std::string_view title, std::string_view body, const Needle& needle, std::string& buffer) {
    return contains_lowered(title, needle.lowered, buffer) || contains_lowered(body, needle.lowered, buffer);
}

// Opens the plain bodies of rows [begin, end) with one cipher context and
// tests each against the needle while it is fresh. For a search a body is
// opened into a scratch text and kept only when the note matches: most are
// dropped, and never allocating them spares the memory churn.
void open_plain(Note* notes, Rows::Extra* extra, std::size_t begin, std::size_t end, const platform::KeyHold& hold,
                const Needle* needle, std::vector<std::pair<std::size_t, AppError>>& failed) {
    std::optional<platform::BlobOpener> opener;
    std::string scratch;
    std::string buffer;
    for (std::size_t i = begin; i < end; ++i) {
        Note& note = notes[i];
        if (note.is_locked) continue;
        std::string& body = needle ? scratch : note.body;
        body.clear();
        const detail::SealedView sealed = extra[i].sealed;
        if (sealed && !sealed->empty()) {
            if (!opener) opener.emplace(hold);
            auto opened = opener->open(*sealed, body);
            std::optional<CryptoError> fault;
            if (!opened) {
                fault = crypto::unprotect_failure(opened.error());
            } else if (auto bad = unicode::validate_utf8(body)) {
                fault = CryptoError::utf8_decode(bad->to_string());
                body.clear();
            }
            if (fault) {
                failed.emplace_back(i, note_decryption_error(note.id, std::move(*fault)));
                continue;
            }
        }
        if (needle) {
            extra[i].matched = matches(note.title, body, *needle, buffer);
            if (extra[i].matched) note.body = body;
        }
    }
}

// How far the reader has got, for the parts that open bodies behind it.
class Progress {
public:
    static constexpr std::size_t kDone = std::numeric_limits<std::size_t>::max();
    // The first `rows` rows are read and stay where they are.
    void publish(std::size_t rows) {
        {
            std::lock_guard lock(mutex_);
            ready_ = rows;
        }
        advanced_.notify_all();
    }
    // Waits until `rows` rows are read or reading has ended (kDone). A plain
    // wait rather than an atomic one, which spins and yields first: with many
    // waiting threads that spinning cost more than the reader's whole time.
    std::size_t await(std::size_t rows) {
        std::unique_lock lock(mutex_);
        advanced_.wait(lock, [&] { return ready_ >= rows; });
        return ready_;
    }

private:
    std::mutex mutex_;
    std::condition_variable advanced_;
    std::size_t ready_ = 0;
};

// Reads every row the statement gives and opens the bodies. Plain bodies open
// on the worker pool in parts, each part as soon as the reader has passed its
// rows, so that opening overlaps reading; locked bodies, which are few, open
// here afterwards. Rows stay in place up to the room reserved for them (the
// count taken beforehand); rows past it, should a note have been added since,
// are opened after the rest. The user's key is checked once: while it cannot
// be read, no body opens and the read gives that one error.
AppResult<void> read_and_open(Statement& stmt, const crypto::SecretKey* data_key, Rows& rows, const Needle* needle) {
    platform::KeyHold hold;
    const std::size_t room = rows.notes.capacity();
    constexpr std::size_t kPart = 128;
    // Two threads open bodies about as fast as one reads rows; more would
    // mostly wait for the reader.
    constexpr std::size_t kHelpers = 2;
    const std::size_t parts = (room + kPart - 1) / kPart;
    Note* const notes = rows.notes.data();
    Rows::Extra* const extra = rows.extra.data();
    std::vector<Note> late_notes;
    std::vector<Rows::Extra> late_extra;
    Progress progress;
    std::size_t in_place = 0;  // rows read into the reserved room, once reading has ended
    AppResult<void> read = {};
    std::vector<std::vector<std::pair<std::size_t, AppError>>> failed(parts);
    std::exception_ptr thrown;  // raised again once the parts have ended, which wait on the reader
    auto reader = [&] {
        try {
            read = detail::each_row(stmt, [&]() -> AppResult<void> {
                auto row = detail::read_note_row(stmt, false);
                if (!row) return fail(AppError(std::move(row).error()));
                auto sealed = detail::sealed_column(stmt, 2);
                if (!sealed) return fail(AppError(std::move(sealed).error()));
                if (!hold.held() && detail::needs_user_key(row->note, *sealed, data_key)) {
                    return fail(AppError(crypto::unprotect_failure(*hold.error())));
                }
                detail::SealedView kept;
                if (*sealed) kept = rows.blocks.keep(**sealed);
                // A listing's plain bodies open into room made here, on the thread
                // that will most likely free them: memory a pool thread's arena
                // got back was given to the system whole and faulted in afresh for
                // the next listing. The plain text is shorter than the sealed bytes.
                if (!needle && !row->note.is_locked && kept) row->note.body.reserve(kept->size());
                if (rows.notes.size() == room) {
                    late_extra.push_back({kept, row->active_text, false});
                    late_notes.push_back(std::move(row->note));
                    return {};
                }
                rows.extra.push_back({kept, row->active_text, false});
                rows.notes.push_back(std::move(row->note));
                if (rows.notes.size() % kPart == 0) progress.publish(rows.notes.size());
                return {};
            });
        } catch (...) {
            thrown = std::current_exception();
        }
        in_place = rows.notes.size();
        progress.publish(Progress::kDone);
    };
    detail::run_parts(
        parts,
        [&](std::size_t part) {
            const std::size_t begin = part * kPart;
            std::size_t end = begin + kPart;
            if (progress.await(end) == Progress::kDone) {
                if (!read || thrown) return;
                end = std::min(end, in_place);
            }
            if (begin < end) open_plain(notes, extra, begin, end, hold, needle, failed[part]);
        },
        reader, kHelpers);
    if (thrown) std::rethrow_exception(thrown);
    if (!read) return read;

    if (!late_notes.empty()) {
        const std::size_t first = rows.notes.size();
        for (std::size_t i = 0; i < late_notes.size(); ++i) {
            rows.notes.push_back(std::move(late_notes[i]));
            rows.extra.push_back(late_extra[i]);
        }
        failed.emplace_back();
        open_plain(rows.notes.data(), rows.extra.data(), first, rows.notes.size(), hold, needle, failed.back());
    }
    std::string buffer;
    for (std::size_t i = 0; i < rows.notes.size(); ++i) {
        Note& note = rows.notes[i];
        if (!note.is_locked) continue;
        auto body = detail::open_row_body(note, rows.extra[i].sealed, data_key);
        if (!body) {
            rows.failures.emplace_back(i, std::move(body).error());
            continue;
        }
        note.body = std::move(*body);
        if (needle) {
            rows.extra[i].matched = matches(note.title, note.body, *needle, buffer);
        }
    }
    for (auto& part : failed) {
        for (auto& failure : part) rows.failures.push_back(std::move(failure));
    }
    return {};
}

// Moves the notes into the order given by `order` (the first order.size()
// places take the notes it names, in turn) and drops the others, in place.
// A second array of notes would cost more than the moves: its pages are fresh,
// and it doubles what a listing holds at its peak, past the point where malloc
// gives the memory back after each listing and faults it in again for the next.
void put_in_order(std::vector<Note>& notes, std::vector<std::size_t> order) {
    const std::size_t kept = order.size();
    std::vector<bool> named(notes.size());
    for (std::size_t i : order) named[i] = true;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (!named[i]) order.push_back(i);
    }
    // Follow each cycle of the permutation: place `at` takes the note at order[at].
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        Note held = std::move(notes[start]);
        std::size_t at = start;
        for (;;) {
            const std::size_t from = order[at];
            order[at] = at;
            if (from == start) {
                notes[at] = std::move(held);
                break;
            }
            notes[at] = std::move(notes[from]);
            at = from;
        }
    }
    notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(kept), notes.end());
}

// The notes in the given order (those the needle matched, for a search), or
// the first failure in that order.
AppResult<std::vector<Note>> take_in_order(Rows& rows, std::vector<std::size_t> order, const Needle* needle) {
    if (!rows.failures.empty()) {
        std::vector<std::size_t> rank(rows.notes.size());
        for (std::size_t k = 0; k < order.size(); ++k) rank[order[k]] = k;
        auto first = std::min_element(rows.failures.begin(), rows.failures.end(),
                                      [&](const auto& a, const auto& b) { return rank[a.first] < rank[b.first]; });
        return fail(std::move(first->second));
    }
    if (needle) {
        std::erase_if(order, [&](std::size_t i) { return !rows.extra[i].matched; });
        // A few matches are cheaper to move out than to reorder everything around.
        if (order.size() * 4 < rows.notes.size()) {
            std::vector<Note> notes;
            notes.reserve(order.size());
            for (std::size_t i : order) notes.push_back(std::move(rows.notes[i]));
            return notes;
        }
    }
    put_in_order(rows.notes, std::move(order));
    return std::move(rows.notes);
}

// While a listing reads after the store has given back its cached pages (as
// the program has it do after every listing), its rows come from one copy of
// the database file (whole_file.hpp) that SQLite takes as a memory map: read
// into SQLite's own cache instead, each page cost a read call and a page of
// fresh memory, all given back after the listing and faulted in again for
// the next one. The copy ends with the listing, once its statements have
// ended, so nothing of it stays. Pages SQLite still holds are cheaper to read.
class CopiedReads {
public:
    explicit CopiedReads(Connection& conn) : conn_(conn) {
        int cached = 0;
        int highest = 0;
        if (sqlite3_db_status(conn_.handle(), SQLITE_DBSTATUS_CACHE_USED, &cached, &highest, 0) != SQLITE_OK) return;
        if (cached > kWarmCache || !detail::serve_from_copy(conn_.handle(), true)) return;
        on_ = true;
        mapped_ = conn_.execute_batch("PRAGMA mmap_size = 2147418112").ok();
    }
    CopiedReads(const CopiedReads&) = delete;
    CopiedReads& operator=(const CopiedReads&) = delete;
    ~CopiedReads() {
        if (mapped_) (void)conn_.execute_batch("PRAGMA mmap_size = 0");
        if (on_) (void)detail::serve_from_copy(conn_.handle(), false);
    }

private:
    static constexpr int kWarmCache = 1 << 20;  // bytes of cached pages
    Connection& conn_;
    bool on_ = false;
    bool mapped_ = false;
};

enum class Filter { Active, Archived, All };

// The listing orders, as SQLite would sort the columns (text by bytes, NULL
// lowest). Sorting here rather than in the query keeps the sealed bodies out
// of SQLite's sorter, which copied every body once more.
bool before(Filter filter, const Rows& rows, std::size_t a, std::size_t b) {
    const Note& x = rows.notes[a];
    const Note& y = rows.notes[b];
    if (filter == Filter::Archived) {
        if (x.archived_at != y.archived_at) return x.archived_at > y.archived_at;  // none is lowest
        return x.updated_at > y.updated_at;
    }
    const bool x_active = rows.extra[a].active_text;
    const bool y_active = rows.extra[b].active_text;
    if (filter == Filter::All && x_active != y_active) return x_active;
    if (x.sort_order != y.sort_order) return x.sort_order < y.sort_order;
    return x.updated_at > y.updated_at;
}

// Reads, opens and orders the selected notes; with a needle, keeps those whose
// title or body contains it.
AppResult<std::vector<Note>> collect(Connection& conn, Filter which, const crypto::SecretKey* data_key,
                                     const Needle* needle) {
    const std::string_view where = which == Filter::Active     ? "WHERE state = 'active'"
                                   : which == Filter::Archived ? "WHERE state = 'archived'"
                                                               : "";
    Rows rows;
    {
        // Sizing the records once saves moving every note as they grow, and
        // lets the bodies open in place while later rows are read; the count
        // reads only the small state index.
        auto count = conn.prepare("SELECT COUNT(*) FROM notes " + std::string(where));
        if (count && count->step().value_or(false)) {
            const auto n = static_cast<std::size_t>(std::max<std::int64_t>(0, count->column_int64(0).value_or(0)));
            rows.notes.reserve(n);
            rows.extra.reserve(n);
        }
    }
    {
        // After the count, which reads only a few pages of the index; the
        // statement ends first.
        CopiedReads copied(conn);
        auto stmt = conn.prepare(select_notes(where));
        if (!stmt) return fail(AppError(std::move(stmt).error()));
        if (auto r = read_and_open(*stmt, data_key, rows, needle); !r) return fail(std::move(r).error());
    }
    // Sort positions rather than the notes themselves, which are large.
    std::vector<std::size_t> order(rows.notes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return before(which, rows, a, b); });
    return take_in_order(rows, std::move(order), needle);
}

}  // namespace

AppResult<std::vector<Note>> list_notes(Connection& conn, std::optional<std::string_view> filter,
                                        const crypto::SecretKey* data_key) {
    // "active": active notes by sort order, newest update first on ties.
    // "archived": archived notes, newest archive time, then newest update.
    // Anything else: every note, active ones first, then as "active".
    Filter which = filter == "active" ? Filter::Active : filter == "archived" ? Filter::Archived : Filter::All;
    return collect(conn, which, data_key, nullptr);
}

AppResult<std::optional<Note>> get_note(Connection& conn, std::string_view id, const crypto::SecretKey* data_key) {
    auto stmt = conn.prepare(select_notes("WHERE id = ?1"));
    if (!stmt) return fail(AppError(std::move(stmt).error()));
    if (auto r = stmt->bind(1, id); !r) return fail(AppError(std::move(r).error()));
    Rows rows;
    rows.notes.reserve(1);
    rows.extra.reserve(1);
    if (auto r = read_and_open(*stmt, data_key, rows, nullptr); !r) return fail(std::move(r).error());
    auto notes = take_in_order(rows, std::vector<std::size_t>(rows.notes.empty() ? 0 : 1, 0), nullptr);
    if (!notes) return fail(std::move(notes).error());
    if (notes->empty()) return std::optional<Note>();
    return std::optional<Note>(std::move(notes->front()));
}

AppResult<std::vector<Note>> search_notes(Connection& conn, std::string_view query, const crypto::SecretKey* data_key) {
    std::string_view trimmed = unicode::trim(query);
    if (trimmed.empty()) return collect(conn, Filter::All, data_key, nullptr);
    const Needle needle{unicode::to_lower(trimmed)};
    return collect(conn, Filter::All, data_key, &needle);
}

void release_listing_memory(Connection& conn) {
    SealedBlocks::release_spare();
    (void)sqlite3_db_release_memory(conn.handle());
}

}  // namespace quillery::db
