// Files and folders with the platform's rules: attributes, read-only protection, sharing of open
// files, wildcard search, and text files in 8-bit, UTF-8 and UTF-16 encodings. Paths as in Path.h.
//
// Read-only is the owner's write permission bit cleared. The layer itself enforces it, so that it
// holds even for a process running as root: deleting, overwriting, replacing by a move or copy,
// or opening for writing a read-only file fails with ERROR_ACCESS_DENIED until the attribute is
// cleared with SetFileAttributes.
//
// A file the layer holds open (File below) cannot be deleted, moved, or replaced unless it was
// opened with FILE_SHARE_DELETE, and cannot be opened in a way its share mode refuses:
// ERROR_SHARING_VIOLATION, as on Windows. (Other processes are not seen.)
//
// Every function that fails sets the thread's last error (LastError.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/OleAuto/Types.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"

// ---- Attributes --------------------------------------------------------------------------------
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x0002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x0004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x0020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_READONLY when the owner may not write, and
// FILE_ATTRIBUTE_NORMAL for a file with neither; INVALID_FILE_ATTRIBUTES when nothing is there.
DWORD GetFileAttributes(LPCWSTR path);
DWORD GetFileAttributes(std::wstring_view path);
// Only FILE_ATTRIBUTE_READONLY has an effect: set, it clears every write permission bit; cleared,
// it gives the owner write permission back. The other bits are accepted and ignored.
BOOL SetFileAttributes(LPCWSTR path, DWORD attributes);
bool SetFileAttributes(std::wstring_view path, DWORD attributes);

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;  // the status-change time: Linux keeps no creation time
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard };
BOOL GetFileAttributesEx(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, WIN32_FILE_ATTRIBUTE_DATA* data);

// Conveniences: nothing when the file is missing (last error set).
std::optional<ULONGLONG> GetFileSize64(std::wstring_view path);
std::optional<FILETIME> GetFileLastWriteTime(std::wstring_view path);
std::optional<DATE> GetFileLastWriteDate(std::wstring_view path);  // local time, as a DATE

// The C runtime's test: mode 0 existence, 2 writing, 4 reading, 6 both; 0 when allowed, else -1.
// Writing is refused for a read-only file.
int _waccess(LPCWSTR path, int mode);
bool FileExists(std::wstring_view path);    // a file (not a folder) is there
bool FolderExists(std::wstring_view path);  // a folder is there

// ---- Deleting, copying, moving -----------------------------------------------------------------
BOOL DeleteFile(LPCWSTR path);
bool DeleteFile(std::wstring_view path);
// Copies contents, permissions (so the read-only attribute) and last-write time. The copy is a
// durable replace (Replace.h), so a failed copy leaves no partial target. ERROR_FILE_EXISTS when
// the target exists and failIfExists is TRUE.
BOOL CopyFile(LPCWSTR source, LPCWSTR target, BOOL failIfExists);
bool CopyFile(std::wstring_view source, std::wstring_view target, bool failIfExists);

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// Moves (renames) a file or folder. Without MOVEFILE_REPLACE_EXISTING an existing target fails with
// ERROR_ALREADY_EXISTS; with it, a read-only target fails with ERROR_ACCESS_DENIED and a folder
// target is never replaced. Between file systems a file is copied then deleted when
// MOVEFILE_COPY_ALLOWED is given. Renaming a file to another case of its own name works. With
// MOVEFILE_WRITE_THROUGH the move is durable, as a replace (Replace.h): the file's data is flushed
// to the disk before the rename and the folder after it; on a failure both names are as they were.
BOOL MoveFileEx(LPCWSTR source, LPCWSTR target, DWORD flags);
BOOL MoveFile(LPCWSTR source, LPCWSTR target);  // MoveFileEx with MOVEFILE_COPY_ALLOWED
bool MoveFileEx(std::wstring_view source, std::wstring_view target, DWORD flags);

// ---- Folders -----------------------------------------------------------------------------------
// One folder; its parent must exist (ERROR_PATH_NOT_FOUND), and it must not (ERROR_ALREADY_EXISTS).
BOOL CreateDirectory(LPCWSTR path, void* securityAttributes);
bool CreateDirectory(std::wstring_view path);
// The folder and every missing parent: ERROR_SUCCESS, ERROR_ALREADY_EXISTS when the folder was
// there already, ERROR_FILE_EXISTS when a file takes its name, or another code.
int SHCreateDirectoryEx(HWND owner, LPCWSTR path, void* securityAttributes);
// True when the folder exists afterwards (created with its parents when missing).
bool EnsureDirectory(std::wstring_view path);
// An empty folder: ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file.
BOOL RemoveDirectory(LPCWSTR path);
bool RemoveDirectory(std::wstring_view path);

// ---- Finding files -----------------------------------------------------------------------------
// The pattern's last component may hold '*' (any run of characters) and '?' (one character),
// matched without regard to case; "*.*" matches every name, with or without a '.'. The folder part
// is looked up as any path. The entries "." and ".." are never reported.
struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  std::wstring cFileName;  // the name only, as stored; no length limit
};
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches (ERROR_PATH_NOT_FOUND when
// the folder is missing). The handle must be closed with FindClose.
HANDLE FindFirstFile(LPCWSTR pattern, WIN32_FIND_DATA* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data);
BOOL FindClose(HANDLE find);
// Every match at once, in name order; empty when none (or the folder is missing).
std::vector<WIN32_FIND_DATA> FindFiles(std::wstring_view pattern);
// Whether `name` matches the wildcard `pattern`, as above.
bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern);

// ---- Open files --------------------------------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
// Appending only: without GENERIC_WRITE, each write call is placed at the file's end whatever the
// position, also when other handles append to the same file at the same time.
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;         // fails with ERROR_FILE_EXISTS when there
constexpr DWORD CREATE_ALWAYS = 2;      // truncates an existing file
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// A file held open by the layer, closed by the destructor. Opening records the access and share
// modes, so that other opens, deletes and moves through the layer honour them.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // access: GENERIC_READ and/or GENERIC_WRITE or FILE_APPEND_DATA; share: FILE_SHARE_* flags;
  // disposition: CREATE_NEW and the others above. Writing access to a read-only file, or a folder,
  // fails with ERROR_ACCESS_DENIED.
  bool Open(std::wstring_view path, DWORD access, DWORD share, DWORD disposition);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Reads up to `size` bytes; *read is 0 at the end of the file.
  bool Read(void* buffer, DWORD size, DWORD* read);
  bool Write(const void* buffer, DWORD size, DWORD* written);
  bool ReadAll(std::string* bytes);            // from the current position to the end
  bool WriteAll(std::string_view bytes);
  bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition = nullptr);
  std::optional<ULONGLONG> Size() const;
  bool SetEndOfFile();                          // cuts the file at the current position
  bool Flush();                                 // to the disk, unless PLATFORM_FSYNC=0
  const std::wstring& Path() const { return path_; }

 private:
  int fd_ = -1;
  DWORD access_ = 0;
  unsigned long token_ = 0;
  unsigned long long dev_ = 0, ino_ = 0;
  std::wstring path_;
};

// Whole files as bytes. Writing replaces the file: in place, or with `atomic` as a durable replace
// (Replace.h: a temporary file beside it, flushed to the disk and renamed over it).
bool ReadFileBytes(std::wstring_view path, std::string* bytes);
bool WriteFileBytes(std::wstring_view path, std::string_view bytes, bool atomic = false);
// The same durable replace with the content made piece by piece, never whole in memory: `write` hands
// each piece to the sink it is given (which answers false once a write has failed) and answers
// whether all went through; the target is replaced only then, and is left as it was otherwise
// (also when `write` throws).
bool WriteFileDurably(std::wstring_view path,
                      const std::function<bool(const std::function<bool(std::string_view)>& sink)>& write);

// ---- Text files --------------------------------------------------------------------------------
enum class TextEncoding {
  Ansi,     // 8-bit windows-1252; characters it lacks are written as '?'
  Utf8,     // no byte-order mark
  Utf8Bom,  // with the byte-order mark EF BB BF
  Utf16Le,  // UTF-16 little-endian with the byte-order mark FF FE
};
struct TextWriteOptions {
  TextEncoding encoding = TextEncoding::Utf8;
  bool crlf = false;    // each line end written as CR LF (a CR LF in the text stays one)
  bool atomic = false;  // a durable replace (Replace.h) instead of a write in place
};
bool WriteTextFile(std::wstring_view path, std::wstring_view text, const TextWriteOptions& options = {});
// Appends to the file, creating it (with the byte-order mark of the encoding) when missing or empty.
bool AppendTextFile(std::wstring_view path, std::wstring_view text, const TextWriteOptions& options = {});
struct TextReadOptions {
  // The encoding of a file without a byte-order mark; a mark (UTF-8 or UTF-16 LE) always wins.
  TextEncoding withoutBom = TextEncoding::Utf8;
  bool normalizeLineEnds = false;  // CR LF read as LF
};
// The text of the file; *found (optional) receives the encoding that was used.
bool ReadTextFile(std::wstring_view path, std::wstring* text, const TextReadOptions& options = {},
                  TextEncoding* found = nullptr);
// Encoding and decoding alone, as the file functions do them.
std::string EncodeText(std::wstring_view text, const TextWriteOptions& options, bool withBom = true);
std::wstring DecodeText(std::string_view bytes, const TextReadOptions& options = {}, TextEncoding* found = nullptr);
