#include "server/core/store/sqlite/BufferedLogVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace velmora::server {

namespace {

constexpr const char* kName = "velmora-buffered-log";
// A commit's frames are gathered up to this many bytes; past it they go out in several writes.
constexpr std::size_t kMaxBuffered = 1u << 20;
// The most the default layer writes in one call (it takes only the low 17 bits of a size).
constexpr std::size_t kMaxWrite = 0x1f000;

sqlite3_vfs* base = nullptr;  // the default layer, which does the real work
sqlite3_vfs layer{};

// Every file this layer opens: the default layer's own file after this header. Only the log's
// writes are gathered (buffered); the other files pass every call straight through.
struct File {
  sqlite3_file header;  // first: SQLite sees a File as an sqlite3_file
  sqlite3_file* real;   // the default layer's file, in the memory after this struct
  bool buffered;
  std::vector<char>* pending;  // the gathered writes, from pendingAt on; null for other files
  sqlite3_int64 pendingAt;
};

File* fileOf(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

// Writes what is gathered, so that the file holds everything SQLite has written to it.
int flush(File* f) {
  if (!f->buffered || f->pending->empty()) return SQLITE_OK;
  int rc = SQLITE_OK;
  const std::size_t size = f->pending->size();
  for (std::size_t done = 0; done < size && rc == SQLITE_OK; done += kMaxWrite) {
    const std::size_t part = std::min(kMaxWrite, size - done);
    rc = f->real->pMethods->xWrite(f->real, f->pending->data() + done, static_cast<int>(part),
                                   f->pendingAt + static_cast<sqlite3_int64>(done));
  }
  f->pending->clear();
  return rc;
}

int xClose(sqlite3_file* file) {
  File* f = fileOf(file);
  const int flushed = flush(f);
  const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  delete f->pending;
  f->pending = nullptr;
  return flushed != SQLITE_OK ? flushed : rc;
}

int xRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  File* f = fileOf(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = fileOf(file);
  if (!f->buffered) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  std::vector<char>& pending = *f->pending;
  const bool follows = !pending.empty() && offset == f->pendingAt + static_cast<sqlite3_int64>(pending.size());
  if (!follows || pending.size() + static_cast<std::size_t>(amount) > kMaxBuffered) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    f->pendingAt = offset;
  }
  try {
    const char* bytes = static_cast<const char*>(data);
    pending.insert(pending.end(), bytes, bytes + amount);
  } catch (const std::bad_alloc&) {
    // No memory to gather this write (pending is as it was): what is gathered goes out first,
    // then this write on its own.
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
  }
  return SQLITE_OK;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = fileOf(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int xSync(sqlite3_file* file, int flags) {
  File* f = fileOf(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
  File* f = fileOf(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int xLock(sqlite3_file* file, int level) { return fileOf(file)->real->pMethods->xLock(fileOf(file)->real, level); }
int xUnlock(sqlite3_file* file, int level) {
  return fileOf(file)->real->pMethods->xUnlock(fileOf(file)->real, level);
}
int xCheckReservedLock(sqlite3_file* file, int* out) {
  return fileOf(file)->real->pMethods->xCheckReservedLock(fileOf(file)->real, out);
}
int xFileControl(sqlite3_file* file, int op, void* arg) {
  File* f = fileOf(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}
int xSectorSize(sqlite3_file* file) { return fileOf(file)->real->pMethods->xSectorSize(fileOf(file)->real); }
int xDeviceCharacteristics(sqlite3_file* file) {
  return fileOf(file)->real->pMethods->xDeviceCharacteristics(fileOf(file)->real);
}
int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return fileOf(file)->real->pMethods->xShmMap(fileOf(file)->real, region, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return fileOf(file)->real->pMethods->xShmLock(fileOf(file)->real, offset, n, flags);
}
void xShmBarrier(sqlite3_file* file) { fileOf(file)->real->pMethods->xShmBarrier(fileOf(file)->real); }
int xShmUnmap(sqlite3_file* file, int deleteFlag) {
  return fileOf(file)->real->pMethods->xShmUnmap(fileOf(file)->real, deleteFlag);
}
int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  File* f = fileOf(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFetch(f->real, offset, amount, out);
}
int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return fileOf(file)->real->pMethods->xUnfetch(fileOf(file)->real, offset, page);
}

// The methods of a file follow the default layer's version of them: a version-1 file (no
// shared memory) must not offer the shared-memory methods.
sqlite3_io_methods methodsFor(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = xClose;
  m.xRead = xRead;
  m.xWrite = xWrite;
  m.xTruncate = xTruncate;
  m.xSync = xSync;
  m.xFileSize = xFileSize;
  m.xLock = xLock;
  m.xUnlock = xUnlock;
  m.xCheckReservedLock = xCheckReservedLock;
  m.xFileControl = xFileControl;
  m.xSectorSize = xSectorSize;
  m.xDeviceCharacteristics = xDeviceCharacteristics;
  if (version >= 2) {
    m.xShmMap = xShmMap;
    m.xShmLock = xShmLock;
    m.xShmBarrier = xShmBarrier;
    m.xShmUnmap = xShmUnmap;
  }
  if (version >= 3) {
    m.xFetch = xFetch;
    m.xUnfetch = xUnfetch;
  }
  return m;
}

sqlite3_io_methods methods[4] = {methodsFor(0), methodsFor(1), methodsFor(2), methodsFor(3)};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = fileOf(file);
  f->header.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->buffered = (flags & SQLITE_OPEN_WAL) != 0;
  f->pending = nullptr;
  f->pendingAt = 0;
  if (f->buffered) {
    f->pending = new (std::nothrow) std::vector<char>();
    if (f->pending == nullptr) return SQLITE_NOMEM;
  }
  const int rc = base->xOpen(base, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
    // SQLite calls xClose only on a file that has methods; this one has none, so free it here.
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    delete f->pending;
    f->pending = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  const int version = f->real->pMethods->iVersion;
  f->header.pMethods = &methods[version < 0 ? 0 : version > 3 ? 3 : version];
  return SQLITE_OK;
}

}  // namespace

const char* bufferedLogVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    base = sqlite3_vfs_find(nullptr);
    // Every call but xOpen goes to the default layer, as itself.
    layer.iVersion = 2;
    layer.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    layer.mxPathname = base->mxPathname;
    layer.zName = kName;
    layer.xOpen = xOpen;
    layer.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) { return base->xDelete(base, name, syncDir); };
    layer.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
      return base->xAccess(base, name, flags, out);
    };
    layer.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
      return base->xFullPathname(base, name, size, out);
    };
    layer.xDlOpen = [](sqlite3_vfs*, const char* name) { return base->xDlOpen(base, name); };
    layer.xDlError = [](sqlite3_vfs*, int size, char* out) { base->xDlError(base, size, out); };
    layer.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) { return base->xDlSym(base, handle, symbol); };
    layer.xDlClose = [](sqlite3_vfs*, void* handle) { base->xDlClose(base, handle); };
    layer.xRandomness = [](sqlite3_vfs*, int size, char* out) { return base->xRandomness(base, size, out); };
    layer.xSleep = [](sqlite3_vfs*, int micros) { return base->xSleep(base, micros); };
    layer.xCurrentTime = [](sqlite3_vfs*, double* out) { return base->xCurrentTime(base, out); };
    layer.xGetLastError = [](sqlite3_vfs*, int size, char* out) { return base->xGetLastError(base, size, out); };
    layer.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
      return base->iVersion >= 2 && base->xCurrentTimeInt64 ? base->xCurrentTimeInt64(base, out)
                                                             : SQLITE_ERROR;
    };
    sqlite3_vfs_register(&layer, 0);
  });
  return kName;
}

}  // namespace velmora::server
