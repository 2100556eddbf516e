// A file path split into drive, folder, name and extension, with helpers that test whether a file
// exists, move a file name into another folder and delete a file.
//
// Paths are Windows-style ("C:\work\part.prt") or native; the platform maps them. The parts have no
// length limit.
#pragma once

#include <cstddef>
#include <string>

class CFileName {
 public:
  // All parts empty.
  CFileName() = default;
  // The parts of `path` (a null path leaves them empty).
  explicit CFileName(const wchar_t* path) { Set(path); }

  // Empties the parts.
  void Init();
  // Splits `path` as the C runtime does: drive ("C:"), folder with its leading and trailing
  // separators, name, and extension with its point (the last point of the name and what follows).
  void Set(const wchar_t* path);

  std::wstring GetDrive() const { return m_drive; }
  std::wstring GetDir() const { return m_dir; }
  std::wstring GetName() const { return m_name; }
  std::wstring GetExt() const { return m_ext; }
  // Drive and folder: the folder of the file with its trailing separator.
  std::wstring GetPath() const { return m_drive + m_dir; }
  // Name and extension: the file name without its folder.
  std::wstring RemovePath() const { return m_name + m_ext; }
  // Drive, folder and name: the path without its extension.
  std::wstring RemoveExt() const { return m_drive + m_dir + m_name; }

  // Whether a file exists at the joined parts.
  bool Exists() const;
  // Whether `path` is a file that can be opened for reading while others read and write it: false
  // for a null path, a folder, a missing file and a file held open without read sharing.
  static bool Exists(const wchar_t* path);

  // Moves the file name of `fullPath` into the folder `folderPath` (read as a folder whether or not
  // it ends in a separator): C:\a\b\part.prt and D:\work\cache give D:\work\cache\part.prt. Returns
  // whether a file exists there.
  static bool MakeFilePath(std::wstring& result, const wchar_t* fullPath, const wchar_t* folderPath);
  // The same into a buffer of `resultSize` characters; a path that does not fit leaves an empty text
  // and gives false.
  static bool MakeFilePath(wchar_t* result, std::size_t resultSize, const wchar_t* fullPath, const wchar_t* folderPath);

  // Deletes the file. When that fails and `force` is set, clears the file's read-only attribute and
  // deletes again; if the file still cannot be deleted, its read-only attribute is put back.
  // Returns whether the file was deleted.
  static bool DeleteFileW(const wchar_t* path, bool force);

 private:
  std::wstring m_drive;
  std::wstring m_dir;
  std::wstring m_name;
  std::wstring m_ext;
};
