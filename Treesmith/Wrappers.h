// The generator's late-bound callers of the outside HTTP adapter, and its two file streams.
#pragma once

#include <fstream>
#include <string>

#include "Platform/Win/LogFile.h"
#include "Shared/DispatchDriver.h"

namespace treesmith {

// "MorvHttpAdapter.WininetPost" in the layout where the target travels with every call. Bound by
// the adapter stage (server, port, path); a failed invocation raises _com_error.
class IWininetPost63 : public CComDispatchDriverCached {
 public:
  IWininetPost63() = default;
  explicit IWininetPost63(IDispatch* p) : CComDispatchDriverCached(p) {}

  void SetTarget(const std::wstring& server, LONG port, const std::wstring& path) {
    server_ = server;
    port_ = port;
    path_ = path;
  }
  const std::wstring& Server() const { return server_; }
  LONG Port() const { return port_; }
  const std::wstring& Path() const { return path_; }
  bool Bound() const { return GetDispatch() != nullptr; }

  // `post`(server, port, path, request, status by reference, error text by reference). The reply,
  // or empty when the result is no text or the adapter lacks the member (nothing is invoked then).
  std::wstring Post(const std::wstring& request, LONG* status, std::wstring* errorText);
  // `download`(server, port, path, server file path, local path, overwrite VT_I2, status, error).
  // False when the adapter lacks the member (the status is left as it was).
  bool Download(const std::wstring& server, LONG port, const std::wstring& path, const std::wstring& serverFile,
                const std::wstring& localFile, SHORT overwrite, LONG* status, std::wstring* errorText);

 private:
  std::wstring server_;
  LONG port_ = 0;
  std::wstring path_;
};

// The adapter in its other layout: the generator holds one and sends nothing through it.
class IWininetPost : public CComDispatchDriverCached {
 public:
  IWininetPost() = default;
};

// The properties file, read as bytes.
class CIFStream : public std::ifstream {
 public:
  CIFStream(const std::string& path, std::ios::openmode mode) {
    if (!path.empty()) open(path, mode);
  }
};

// The report: wide lines written as UTF-8, each "\n" as CR LF, as a text file of the platform reads.
// It lies in the temporary folder, which other users may write to: it is opened as the platform's
// logs are (LogFile::OpenEmptied), never through a link planted under its name and private to the
// user. Lines are kept in memory and written out in blocks, on Flush and on Close.
class COFStreamSync {
 public:
  ~COFStreamSync() { Close(); }
  // Opens (emptying) the file at a path of the layer; false when it cannot be opened, and the lines
  // written until the next Open are then dropped.
  bool Open(const std::wstring& path);
  bool IsOpen() const { return file_.IsOpen(); }
  COFStreamSync& operator<<(const std::wstring& text);
  COFStreamSync& operator<<(const wchar_t* text) { return *this << std::wstring(text ? text : L""); }
  COFStreamSync& operator<<(long value) { return *this << std::to_wstring(value); }
  void Flush();
  void Close() {
    Flush();
    file_.Close();
  }

 private:
  LogFile file_;
  std::string pending_;  // written, not yet handed to the file
};

// The trace of the connection's text and of request and reply texts: they carry the session block,
// so nothing is written anywhere.
void PrintBuffer(const wchar_t* caption, const std::wstring& text, int width);

}  // namespace treesmith
