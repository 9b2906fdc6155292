#pragma once
// The file layer under the SQLite writer connection: the default one, except that the writes
// to the write-ahead log are gathered in memory while they follow one another and reach the
// file in one system call, before the log is synced, read, resized or closed. SQLite writes
// each page of a commit to the log as two writes (a frame header and the page) of their own,
// so a commit of 30 pages cost 60 system calls, each with its own per-call work in the kernel
// (the inode's lock and times, the page-cache pages it starts and ends); gathered, it costs
// one.
//
// Sound only under synchronous=FULL, which the store always sets: SQLite then syncs the log at
// every commit before it tells the other connections of the new frames, so by the time any
// other connection can look for a frame, it has left the buffer. The buffered writes of a
// commit that never reaches its sync (a failed statement, a rollback) are written or dropped
// with the rest of the log's contents SQLite no longer counts; a failure to write them is
// reported by the sync, which fails the commit.

namespace velmora::server {

// The name under which the layer is registered with SQLite (registered on first use; never
// the default), for sqlite3_open_v2.
const char* bufferedLogVfs();

}  // namespace velmora::server
