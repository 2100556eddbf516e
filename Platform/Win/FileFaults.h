// Fault injection for tests: makes one of the layer's own disk operations fail, so that a test can
// show what a failing disk leaves behind. Nothing in the suite calls these.
//
// The operations are those of a durable replace (Replace.h) and of a durable move: writing the new
// content, flushing a file to the disk, the rename, and flushing the folder. A fault holds for the
// calling thread only and is used up by the first call it meets.
#pragma once

enum class FileOperation { Write, Flush, Rename, FolderFlush };

// The next call of `operation` on this thread fails with the system error `error` (an errno value).
void FailNextFileOperation(FileOperation operation, int error);
// The same for the call after the next `passes` calls of `operation` on this thread, which succeed:
// a change of several files that fails part-way.
void FailFileOperationAfter(FileOperation operation, int passes, int error);
// Withdraws this thread's faults that no call has met yet.
void ClearFileFaults();
