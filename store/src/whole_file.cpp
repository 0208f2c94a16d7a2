/*
 * Wraps SQLite's default VFS so that page fetches can be answered from a copy of the whole
 * database file. Each open file is a File record with the default VFS's own file object right
 * behind it, and ordinary calls are passed on to that object. A private file control only sets a
 * wish; the copy is made at the first fetch under a WAL read lock, and pointers into it are lent
 * to SQLite. Writes, truncation, unlocking and the end of the read lock make the copy invalid, but
 * its memory is released only when no page is lent out.
 */
#include "whole_file.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

#include "huge_pages.hpp"

namespace quillery::db::detail {

namespace {

// Our own file-control code, far from SQLite's.
constexpr int kServeFromCopy = 0x51756c00;
// Larger files are read page by page as usual.
constexpr sqlite3_int64 kLargestCopy = sqlite3_int64{1} << 30;
// The read locks of a WAL database, as shared-memory lock slots.
constexpr int kFirstReadSlot = 3;
constexpr int kReadSlots = 5;

// A null name asks SQLite for its default VFS. It is looked up once, so a later change of the
// default has no effect here.
sqlite3_vfs* base_vfs() {
    static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

// base must stay the first member: SQLite hands back a sqlite3_file pointer, and of() casts that
// same address to File.
struct File {
    sqlite3_file base;  // pMethods: ours
    sqlite3_file* real = nullptr;
    sqlite3_int64 map_limit = 0;  // as SQLite set it
    bool wanted = false;          // serving from a copy was asked for
    bool reading = false;         // a WAL read lock is held
    bool valid = false;           // the copy matches the file under that lock
    std::uint8_t* copy = nullptr;
    std::size_t copy_size = 0;
    int lent = 0;  // pages of the copy not yet given back

    // Stops further lending at once, but keeps the memory while SQLite still holds pointers into
    // it. x_unfetch calls this again as pages come back, and the last one frees the block.
    void drop() {
        valid = false;
        if (lent == 0 && copy) {
            unmap_huge(copy, copy_size);
            copy = nullptr;
            copy_size = 0;
        }
    }

    // Reads the whole file into a fresh copy; none when it cannot.
    void make_copy() {
        drop();
        if (copy) return;  // the old one is still lent out
        sqlite3_int64 size = 0;
        // The size limit also keeps the cast to int below in range: 1,073,741,824 is under the int
        // maximum of 2,147,483,647. An empty file gets no copy.
        if (real->pMethods->xFileSize(real, &size) != SQLITE_OK || size <= 0 || size > kLargestCopy) return;
        std::uint8_t* block = map_huge(static_cast<std::size_t>(size));
        if (!block) return;
        // A short read is not SQLITE_OK either, so a partly filled block is never served.
        if (real->pMethods->xRead(real, block, static_cast<int>(size), 0) != SQLITE_OK) {
            unmap_huge(block, static_cast<std::size_t>(size));
            return;
        }
        copy = block;
        copy_size = static_cast<std::size_t>(size);
        valid = true;
    }
};

// Rounds up to a multiple of 16 to keep the file object behind File aligned: a size of 56 gives 71
// / 16 * 16 = 64.
constexpr std::size_t kRealOffset = (sizeof(File) + 15) / 16 * 16;

File& of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }
sqlite3_file* real(sqlite3_file* file) { return of(file).real; }

int x_close(sqlite3_file* file) {
    File& f = of(file);
    // Zeroing the count makes drop() free the copy even if pages were not given back.
    f.lent = 0;
    f.drop();
    int rc = f.real->pMethods->xClose(f.real);
    // x_open built the record with placement new in SQLite's memory, so only the destructor runs
    // here and nothing is freed.
    f.~File();
    return rc;
}
int x_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    return real(file)->pMethods->xRead(real(file), out, amount, offset);
}
int x_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    of(file).drop();
    return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
    of(file).drop();
    return real(file)->pMethods->xTruncate(real(file), size);
}
int x_sync(sqlite3_file* file, int flags) { return real(file)->pMethods->xSync(real(file), flags); }
int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
    return real(file)->pMethods->xFileSize(real(file), size);
}
int x_lock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
int x_unlock(sqlite3_file* file, int level) {
    // Any unlock drops the copy, including a step down to a shared lock.
    of(file).drop();
    return real(file)->pMethods->xUnlock(real(file), level);
}
int x_check_reserved_lock(sqlite3_file* file, int* out) {
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int x_file_control(sqlite3_file* file, int op, void* arg) {
    File& f = of(file);
    if (op == kServeFromCopy) {
        // Turning it on makes no copy yet; turning it off leaves lent pages readable until they
        // are returned.
        f.wanted = *static_cast<int*>(arg) != 0;
        if (!f.wanted) f.drop();
        return SQLITE_OK;
    }
    if (op == SQLITE_FCNTL_MMAP_SIZE) {
        // The pages SQLite maps come from the copy alone: the file itself is
        // never mapped.
        auto* limit = static_cast<sqlite3_int64*>(arg);
        // A negative value only asks: after a limit of 1000, passing -1 keeps it and gives back
        // 1000. The call is not passed on, so the real file never learns of a limit.
        if (*limit >= 0) f.map_limit = *limit;
        *limit = f.map_limit;
        return SQLITE_OK;
    }
    return f.real->pMethods->xFileControl(f.real, op, arg);
}
int x_sector_size(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int x_device_characteristics(sqlite3_file* file) {
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    File& f = of(file);
    // Tests whether slots offset to offset + n - 1 overlap 3 to 7. Slot 2 alone gives 3 > 3 and
    // does not; slot 3 alone does.
    const bool read_slots = offset < kFirstReadSlot + kReadSlots && offset + n > kFirstReadSlot;
    // Giving up a read lock ends the copy before anyone may write the file.
    if (read_slots && (flags & SQLITE_SHM_UNLOCK)) {
        f.reading = false;
        f.drop();
    }
    int rc = f.real->pMethods->xShmLock(f.real, offset, n, flags);
    // Set only once the lock is granted. The exact comparison leaves out exclusive locks on the
    // same slots, which are not taken for reading.
    if (rc == SQLITE_OK && read_slots && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_SHARED)) f.reading = true;
    return rc;
}
void x_shm_barrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int x_shm_unmap(sqlite3_file* file, int delete_flag) {
    File& f = of(file);
    f.reading = false;
    f.drop();
    return f.real->pMethods->xShmUnmap(f.real, delete_flag);
}
// A null page with SQLITE_OK is a normal answer: SQLite then reads the page through xRead. Every
// case that cannot be served from the copy ends that way, so a missing copy costs speed but no
// read fails.
int x_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    File& f = of(file);
    *out = nullptr;
    if (!f.wanted || !f.reading || f.map_limit <= 0 || offset < 0 || amount <= 0) return SQLITE_OK;
    // If no copy could be made, the next fetch tries again.
    if (!f.valid) f.make_copy();
    // The whole range must lie in the copy: with 8192 bytes copied, 4096 bytes at offset 8192
    // would end at 12288 and are refused.
    if (!f.valid || static_cast<std::size_t>(offset) + static_cast<std::size_t>(amount) > f.copy_size) {
        return SQLITE_OK;
    }
    *out = f.copy + offset;
    ++f.lent;
    return SQLITE_OK;
}
int x_unfetch(sqlite3_file* file, sqlite3_int64, void* page) {
    File& f = of(file);
    if (page) {
        if (f.lent > 0) --f.lent;
        // For a copy already invalid, this frees the memory once the count reaches zero.
        if (!f.valid) f.drop();
    } else {
        // SQLite's word that the file may have changed.
        f.drop();
    }
    return SQLITE_OK;
}

// The entries are positional and must follow the order of sqlite3_io_methods. Version 3 is what
// tells SQLite that the fetch pair at the end exists.
const sqlite3_io_methods kMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    File* f = new (file) File();
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    // Cleared first so that the check after the open can tell whether the default VFS set any
    // methods.
    f->real->pMethods = nullptr;
    int rc = base_vfs()->xOpen(base_vfs(), name, f->real, flags, out_flags);
    // SQLite closes a file whose methods are set, even after a failed open.
    file->pMethods = f->real->pMethods ? &kMethods : nullptr;
    // Without methods SQLite will not call x_close, so the record is ended here.
    if (!file->pMethods) f->~File();
    return rc;
}

// This and the calls below pass base_vfs() in place of the VFS they were given, because the
// default VFS's functions expect their own object.
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return base_vfs()->xDelete(base_vfs(), name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return base_vfs()->xAccess(base_vfs(), name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return base_vfs()->xFullPathname(base_vfs(), name, size, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return base_vfs()->xDlOpen(base_vfs(), name); }
void x_dl_error(sqlite3_vfs*, int size, char* out) { base_vfs()->xDlError(base_vfs(), size, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return base_vfs()->xDlSym(base_vfs(), handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) { base_vfs()->xDlClose(base_vfs(), handle); }
int x_randomness(sqlite3_vfs*, int size, char* out) { return base_vfs()->xRandomness(base_vfs(), size, out); }
int x_sleep(sqlite3_vfs*, int micros) { return base_vfs()->xSleep(base_vfs(), micros); }
int x_current_time(sqlite3_vfs*, double* out) { return base_vfs()->xCurrentTime(base_vfs(), out); }
int x_get_last_error(sqlite3_vfs*, int size, char* out) { return base_vfs()->xGetLastError(base_vfs(), size, out); }
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    return base_vfs()->xCurrentTimeInt64(base_vfs(), out);
}

// Registers on the first call only, and a failure is remembered as null. The 0 given to
// sqlite3_vfs_register keeps this VFS from becoming the default, so connections must ask for it by
// name.
sqlite3_vfs* whole_file_vfs() {
    static sqlite3_vfs* const vfs = [] {
        sqlite3_vfs* base = base_vfs();
        static sqlite3_vfs ours{};
        // Version 2 is the one that adds xCurrentTimeInt64.
        ours.iVersion = 2;
        // SQLite allocates this many bytes per file, enough for File, the padding and the default
        // VFS's object.
        ours.szOsFile = static_cast<int>(kRealOffset) + base->szOsFile;
        ours.mxPathname = base->mxPathname;
        ours.zName = "quillery-whole-file";
        ours.xOpen = x_open;
        ours.xDelete = x_delete;
        ours.xAccess = x_access;
        ours.xFullPathname = x_full_pathname;
        ours.xDlOpen = x_dl_open;
        ours.xDlError = x_dl_error;
        ours.xDlSym = x_dl_sym;
        ours.xDlClose = x_dl_close;
        ours.xRandomness = x_randomness;
        ours.xSleep = x_sleep;
        ours.xCurrentTime = x_current_time;
        ours.xGetLastError = x_get_last_error;
        ours.xCurrentTimeInt64 = x_current_time_int64;
        return sqlite3_vfs_register(&ours, 0) == SQLITE_OK ? &ours : nullptr;
    }();
    return vfs;
}

}  // namespace

const char* whole_file_vfs_name() {
    sqlite3_vfs* vfs = whole_file_vfs();
    return vfs ? vfs->zName : nullptr;
}

// The flag can live on the stack because x_file_control reads it before the call returns.
bool serve_from_copy(sqlite3* db, bool on) {
    int flag = on ? 1 : 0;
    return sqlite3_file_control(db, "main", kServeFromCopy, &flag) == SQLITE_OK;
}

}  // namespace quillery::db::detail
