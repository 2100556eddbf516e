// "Scripting.FileSystemObject": folders, files and text streams over the layer's file functions,
// failing with the runtime's own error numbers (53 file not found, 58 file already exists,
// 70 permission denied, 76 path not found).
#include <functional>

#include "Platform/Office/Object.h"
#include "Platform/Office/Scripting.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"

namespace office {

namespace {

// Runtime errors that the members fail with, each held as an HRESULT and raised through Fail with
// a message naming the path.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x800A0035);
constexpr HRESULT kFileExists = static_cast<HRESULT>(0x800A003A);
constexpr HRESULT kPermissionDenied = static_cast<HRESULT>(0x800A0046);
constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x800A004C);
constexpr HRESULT kBadFileMode = static_cast<HRESULT>(0x800A0036);
constexpr HRESULT kInputPastEnd = static_cast<HRESULT>(0x800A003E);
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x800A0005);

// Maps the Win32 error of the last failed call to a runtime error, and every case calls Fail. Any
// code not listed, a sharing violation for example, becomes permission denied.
[[noreturn]] void FailFor(DWORD err, const std::wstring& path) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND: Fail(kFileNotFound, L"File not found: " + path);
    case ERROR_PATH_NOT_FOUND: Fail(kPathNotFound, L"Path not found: " + path);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: Fail(kFileExists, L"File already exists: " + path);
    default: Fail(kPermissionDenied, L"Permission denied: " + path);
  }
}

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Drops trailing separators but keeps a root. "C:\a\\" becomes "C:\a", "a/" becomes "a", and "C:\"
// and a lone "\" stay as they are.
std::wstring TrimSeparators(std::wstring p) {
  while (p.size() > 1 && IsSep(p.back()) && !(p.size() == 3 && p[1] == L':')) p.pop_back();
  return p;
}

// Examples: "C:\a\b" gives "C:\a"; "C:\a" gives "C:\", because the drive root keeps its separator;
// "\a" gives "\". A bare "a" or a root gives an empty string.
std::wstring ParentName(const std::wstring& path) {
  std::wstring p = TrimSeparators(path);
  // A root ("C:\", "C:", "\") has no parent.
  bool drive = p.size() >= 2 && p[1] == L':';
  if ((drive && (p.size() == 2 || (p.size() == 3 && IsSep(p[2])))) || (p.size() == 1 && IsSep(p[0]))) return {};
  std::size_t sep = p.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return {};
  std::wstring parent = p.substr(0, sep);
  if (parent.empty()) return IsSep(p[0]) ? p.substr(0, 1) : std::wstring();
  if (parent.size() == 2 && parent[1] == L':') return parent + p[sep];
  return parent;
}

// A stream opened for reading holds the whole decoded file in content_, and reads walk pos_
// through it. Writes go straight to file_, encoded one call at a time. mode_ is the IOMode (1, 2
// or 8), fixed at opening.
class TextStream : public Object {
 public:
  TextStream(File file, int mode, bool unicode, std::wstring content)
      : file_(std::move(file)), mode_(mode), unicode_(unicode), content_(std::move(content)) {}
  const ClassInfo& Info() const override {
    using T = TextStream;
    // Built once and shared by every stream.
    static const ClassInfo& info =
        Members<T>(L"TextStream")
            .Method(L"Write", [](T& t, Call& c) { t.Write(c.Text(0)); }, {L"Text"})
            .Method(L"WriteLine", [](T& t, Call& c) { t.Write(c.Text(0, L"") + L"\r\n"); }, {L"Text"})
            .Method(L"WriteBlankLines",
                    [](T& t, Call& c) {
                      std::wstring lines;
                      // c.Long(0) is read on each pass; a count of zero or less writes nothing.
                      for (LONG i = 0; i < c.Long(0); ++i) lines += L"\r\n";
                      t.Write(lines);
                    },
                    {L"Lines"})
            .Method(L"ReadLine", [](T& t, Call& c) { c.result = t.ReadLine().c_str(); })
            .Method(L"ReadAll",
                    [](T& t, Call& c) {
                      // ReadAll returns everything from pos_ and leaves the stream at its end. A
                      // second ReadAll, or one on an empty file, fails as input past end.
                      t.CheckRead();
                      if (t.pos_ >= t.content_.size()) Fail(kInputPastEnd, L"Input past end of file.");
                      c.result = t.content_.substr(t.pos_).c_str();
                      t.pos_ = t.content_.size();
                    })
            .Get(L"AtEndOfStream",
                 [](T& t, Call& c) {
                   t.CheckRead();
                   // True at once for an empty file.
                   c.result = t.pos_ >= t.content_.size();
                 })
            .Method(L"Close", [](T& t, Call&) { t.file_.Close(); })
            .Done();
    return info;
  }

 private:
  // A read-mode or closed stream fails as bad file mode. Otherwise the text is encoded as UTF-16LE
  // or ANSI, per the format chosen at opening, and written right away.
  void Write(const std::wstring& text) {
    if (mode_ == 1) Fail(kBadFileMode, L"Bad file mode: the stream was opened for reading.");
    if (!file_.IsOpen()) Fail(kBadFileMode, L"The stream is closed.");
    TextWriteOptions o;
    o.encoding = unicode_ ? TextEncoding::Utf16Le : TextEncoding::Ansi;
    std::string bytes = EncodeText(text, o, false);
    if (!file_.WriteAll(bytes)) FailFor(GetLastError(), file_.Path());
  }
  void CheckRead() const {
    if (mode_ != 1) Fail(kBadFileMode, L"Bad file mode: the stream was opened for writing.");
  }
  // Lines end at "\n", and a "\r" before it is dropped, so "\r\n" and "\n" both work. Example:
  // "a\r\nb" gives "a" with pos_ at 3, then "b" with pos_ at 4, the end; a third call fails as
  // input past end.
  std::wstring ReadLine() {
    CheckRead();
    if (pos_ >= content_.size()) Fail(kInputPastEnd, L"Input past end of file.");
    std::size_t end = content_.find(L'\n', pos_);
    std::wstring line = content_.substr(pos_, end == std::wstring::npos ? std::wstring::npos : end - pos_);
    pos_ = end == std::wstring::npos ? content_.size() : end + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    return line;
  }

  File file_;
  int mode_;
  bool unicode_;
  std::wstring content_;
  // Read position in content_, counted in wide characters.
  std::size_t pos_ = 0;
};

// Holds the path resolved when GetFile found the file. Each member re-checks it through Live and
// fails as file not found once the file is gone.
class FileObject : public Object {
 public:
  explicit FileObject(std::wstring path) : path_(std::move(path)) {}
  const ClassInfo& Info() const override {
    using F = FileObject;
    static const ClassInfo& info =
        Members<F>(L"File")
            .Get(L"Path", [](F& f, Call& c) { c.result = f.Live().c_str(); }, {}, DISPID_VALUE)
            .Get(L"Name", [](F& f, Call& c) { c.result = PathFindFileName(f.Live()).c_str(); })
            .Get(L"Size",
                 [](F& f, Call& c) {
                   std::optional<ULONGLONG> size = GetFileSize64(f.Live());
                   if (!size) FailFor(GetLastError(), f.path_);
                   // Reported as a double so that sizes past 32 bits fit.
                   c.result = static_cast<double>(*size);
                 })
            .Prop(L"Attributes",
                  [](F& f, Call& c) {
                    // Only the read-only bit is mapped. The getter gives 1 or 0, and the setter
                    // takes bit 1 of the value and sets either READONLY alone or NORMAL, replacing
                    // the other attributes.
                    DWORD a = GetFileAttributes(f.Live());
                    c.result = static_cast<long>(a & FILE_ATTRIBUTE_READONLY ? 1 : 0);
                  },
                  [](F& f, Call& c) {
                    if (!SetFileAttributes(f.Live(), (c.Long(0) & 1) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL))
                      FailFor(GetLastError(), f.path_);
                  })
            .Done();
    return info;
  }

 private:
  const std::wstring& Live() const {
    if (!FileExists(path_)) Fail(kFileNotFound, L"File not found: " + path_);
    return path_;
  }
  std::wstring path_;
};

// The path is fixed at creation and, unlike FileObject, is not re-checked on access.
class FolderObject : public Object {
 public:
  explicit FolderObject(std::wstring path) : path_(std::move(path)) {}
  const ClassInfo& Info() const override {
    using F = FolderObject;
    static const ClassInfo& info =
        Members<F>(L"Folder")
            .Get(L"Path", [](F& f, Call& c) { c.result = f.path_.c_str(); }, {}, DISPID_VALUE)
            .Get(L"Name", [](F& f, Call& c) { c.result = PathFindFileName(f.path_).c_str(); })
            .Done();
    return info;
  }

 private:
  std::wstring path_;
};

// Creates the target folder if it is missing, then copies every entry recursively. With overwrite
// false, an existing target file fails and stops the copy, and what was already copied stays.
void CopyTree(const std::wstring& from, const std::wstring& to, bool overwrite) {
  if (!FolderExists(to) && !CreateDirectory(to)) FailFor(GetLastError(), to);
  for (const WIN32_FIND_DATA& f : FindFiles(PathCombine(from, L"*"))) {
    std::wstring source = PathCombine(from, f.cFileName);
    std::wstring target = PathCombine(to, f.cFileName);
    if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CopyTree(source, target, overwrite);
    } else if (!CopyFile(source, target, !overwrite)) {
      FailFor(GetLastError(), target);
    }
  }
}

class FileSystemObject : public Object {
 public:
  const ClassInfo& Info() const override {
    using S = FileSystemObject;
    static const ClassInfo& info =
        Members<S>(L"FileSystemObject")
            .Method(L"GetFolder",
                    [](S&, Call& c) {
                      std::wstring path = c.Text(0);
                      if (!FolderExists(path)) Fail(kPathNotFound, L"Path not found: " + path);
                      // Existence is checked on the path as given, but the folder object keeps the
                      // resolved and trimmed form.
                      c.result = Dispatch(Make<FolderObject>(TrimSeparators(ResolvePath(path))).get());
                    },
                    {L"FolderSpec"})
            .Method(L"FolderExists", [](S&, Call& c) { c.result = FolderExists(c.Text(0)); }, {L"FolderSpec"})
            .Method(L"FileExists", [](S&, Call& c) { c.result = FileExists(c.Text(0)); }, {L"FileSpec"})
            .Method(L"GetParentFolderName", [](S&, Call& c) { c.result = ParentName(c.Text(0)).c_str(); }, {L"Path"})
            .Method(L"GetFileName",
                    [](S&, Call& c) { c.result = PathFindFileName(TrimSeparators(c.Text(0))).c_str(); }, {L"Path"})
            .Method(L"BuildPath", [](S&, Call& c) { c.result = PathCombine(c.Text(0), c.Text(1)).c_str(); },
                    {L"Path", L"Name"})
            .Method(L"GetFile",
                    [](S&, Call& c) {
                      std::wstring path = c.Text(0);
                      if (!FileExists(path)) Fail(kFileNotFound, L"File not found: " + path);
                      c.result = Dispatch(Make<FileObject>(ResolvePath(path)).get());
                    },
                    {L"FileSpec"})
            .Method(L"OpenTextFile",
                    [](S&, Call& c) {
                      // Defaults: IOMode 1 (reading), Create false and Format 0.
                      c.result = Dispatch(Open(c.Text(0), c.Long(1, 1), c.Bool(2, false), c.Long(3, 0)).get());
                    },
                    {L"FileName", L"IOMode", L"Create", L"Format"})
            .Method(L"CreateTextFile",
                    [](S&, Call& c) {
                      std::wstring path = c.Text(0);
                      // With Overwrite false, an existing file or folder of that name fails;
                      // otherwise mode 2 truncates the file. Unicode true selects format -1.
                      if (!c.Bool(1, true) && PathFileExists(path)) Fail(kFileExists, L"File already exists: " + path);
                      c.result = Dispatch(Open(path, 2, true, c.Bool(2, false) ? -1 : 0).get());
                    },
                    {L"FileName", L"Overwrite", L"Unicode"})
            .Method(L"DeleteFile",
                    [](S&, Call& c) {
                      std::wstring path = c.Text(0);
                      if (!FileExists(path)) Fail(kFileNotFound, L"File not found: " + path);
                      // Force clears the read-only attribute first; without Force, a read-only
                      // file fails through FailFor.
                      if (c.Bool(1, false)) SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
                      if (!DeleteFile(path)) FailFor(GetLastError(), path);
                    },
                    {L"FileSpec", L"Force"})
            .Method(L"MoveFile",
                    [](S&, Call& c) {
                      std::wstring from = c.Text(0), to = c.Text(1);
                      if (!FileExists(from)) Fail(kFileNotFound, L"File not found: " + from);
                      // The destination must not exist at all. MOVEFILE_COPY_ALLOWED lets the move
                      // cross volumes.
                      if (PathFileExists(to)) Fail(kFileExists, L"File already exists: " + to);
                      if (!MoveFileEx(from, to, MOVEFILE_COPY_ALLOWED)) FailFor(GetLastError(), to);
                    },
                    {L"Source", L"Destination"})
            .Method(L"CopyFile",
                    [](S&, Call& c) {
                      std::wstring from = c.Text(0), to = c.Text(1);
                      if (!FileExists(from)) Fail(kFileNotFound, L"File not found: " + from);
                      // OverWriteFiles defaults to true, so an existing target is replaced unless
                      // false is passed.
                      if (!CopyFile(from, to, !c.Bool(2, true))) FailFor(GetLastError(), to);
                    },
                    {L"Source", L"Destination", L"OverWriteFiles"})
            .Method(L"CreateFolder",
                    [](S&, Call& c) {
                      std::wstring path = c.Text(0);
                      // An existing file or folder of that name fails as already exists before
                      // CreateDirectory is tried.
                      if (PathFileExists(path)) Fail(kFileExists, L"File already exists: " + path);
                      if (!CreateDirectory(path)) FailFor(GetLastError(), path);
                      c.result = Dispatch(Make<FolderObject>(TrimSeparators(ResolvePath(path))).get());
                    },
                    {L"Path"})
            .Method(L"CopyFolder",
                    [](S&, Call& c) {
                      std::wstring from = c.Text(0), to = c.Text(1);
                      if (!FolderExists(from)) Fail(kPathNotFound, L"Path not found: " + from);
                      // A destination ending in a separator means "into this folder": source
                      // "C:\a" with "D:\x\" copies to "D:\x\a".
                      if (!to.empty() && IsSep(to.back())) to = PathCombine(to, PathFindFileName(TrimSeparators(from)));
                      CopyTree(from, to, c.Bool(2, true));
                    },
                    {L"Source", L"Destination", L"OverWriteFiles"})
            .Method(L"DeleteFolder",
                    [](S&, Call& c) {
                      std::wstring path = c.Text(0);
                      if (!FolderExists(path)) Fail(kPathNotFound, L"Path not found: " + path);
                      // Depth first: files are deleted and subfolders emptied before
                      // RemoveDirectory removes the folder. The first failure stops the work and
                      // leaves the rest in place.
                      std::function<void(const std::wstring&)> remove = [&](const std::wstring& folder) {
                        for (const WIN32_FIND_DATA& f : FindFiles(PathCombine(folder, L"*"))) {
                          std::wstring p = PathCombine(folder, f.cFileName);
                          if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                            remove(p);
                          } else {
                            // Force clears read-only on each file before it is deleted.
                            if (c.Bool(1, false)) SetFileAttributes(p, FILE_ATTRIBUTE_NORMAL);
                            if (!DeleteFile(p)) FailFor(GetLastError(), p);
                          }
                        }
                        if (!RemoveDirectory(folder)) FailFor(GetLastError(), folder);
                      };
                      remove(path);
                    },
                    {L"FolderSpec", L"Force"})
            .Done();
    return info;
  }

 private:
  // IOMode 1 reading, 2 writing, 8 appending; Format 0 ASCII (the ANSI code page), -1 Unicode
  // (UTF-16), -2 the system's default (ASCII here).
  static ComPtr<TextStream> Open(const std::wstring& path, LONG mode, bool create, LONG format) {
    if (mode != 1 && mode != 2 && mode != 8) Fail(kInvalidCall, L"Invalid procedure call: the mode is 1, 2 or 8.");
    std::wstring folder = path;
    PathRemoveFileSpec(folder);
    // The folder is checked only when the path has a folder part, that is, when stripping the file
    // name leaves neither an empty string nor the path unchanged.
    if (!folder.empty() && folder != path && !FolderExists(folder)) Fail(kPathNotFound, L"Path not found: " + path);
    bool exists = FileExists(path);
    // A missing file fails unless Create is true, and this is checked before anything is opened.
    if (!exists && !create) Fail(kFileNotFound, L"File not found: " + path);
    File file;
    if (mode == 1) {
      // Reading loads and decodes the whole file now. Shared access lets others keep writing, but
      // this stream never sees their later changes.
      if (!file.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING)) FailFor(GetLastError(), path);
      std::string bytes;
      file.ReadAll(&bytes);
      TextReadOptions o;
      // The encoding assumed for bytes without a byte order mark: UTF-16LE for format -1, and ANSI
      // otherwise, -2 included.
      o.withoutBom = format == -1 ? TextEncoding::Utf16Le : TextEncoding::Ansi;
      return Make<TextStream>(std::move(file), 1, format == -1, DecodeText(bytes, o));
    }
    // Writing creates or truncates the file; appending opens or creates it and then seeks to the
    // end.
    DWORD disposition = mode == 2 ? CREATE_ALWAYS : OPEN_ALWAYS;
    if (!file.Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition)) FailFor(GetLastError(), path);
    if (mode == 8) file.Seek(0, FILE_END);
    bool unicode = format == -1;
    // A Unicode stream gets the UTF-16LE byte order mark only when the file starts empty, either
    // new or just truncated. Appending to an existing file adds none.
    if (unicode && (!exists || mode == 2)) file.WriteAll("\xFF\xFE");
    return Make<TextStream>(std::move(file), static_cast<int>(mode), unicode, std::wstring());
  }
};

// Process-wide and true at start; CreateFileSystemObject checks it, and ScopedOffice's destructor
// sets it back to true.
bool gAvailable = true;

}  // namespace

void SetScriptingRuntimeAvailable(bool available) { gAvailable = available; }
bool ScriptingRuntimeAvailable() { return gAvailable; }

// Each call makes a new FileSystemObject. It keeps no state of its own, so every instance behaves
// the same.
ComPtr<IDispatch> NewFileSystemObject() { return ComPtr<IDispatch>(Make<FileSystemObject>().get()); }

}  // namespace office
