#pragma once
// SQLite's file access with one addition for reads of every row: while asked,
// the pages a read takes from the database file come from one copy of the
// file, read in a single call into huge pages, rather than each costing a
// read call into a fresh page of SQLite's cache. The copy lasts no longer
// than the read lock it was made under (the file cannot change beneath that
// lock) and is given back when the asking ends.
#include <sqlite3.h>

namespace quillery::db::detail {

// The name to open connections with; registered with SQLite on first use.
const char* whole_file_vfs_name();

// Starts or ends serving the main database file of `db` from a copy. SQLite
// asks for pages that way only while its memory map limit is above zero
// (PRAGMA mmap_size); the file itself is never mapped. Gives whether the
// connection's file layer is this one.
bool serve_from_copy(sqlite3* db, bool on);

}  // namespace quillery::db::detail
