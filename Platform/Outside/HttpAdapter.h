// The outside HTTP adapter "MorvHttpAdapter.WininetPost": the component through which a client posts
// its requests to the PDM server and moves files to and from the server's file store. A client
// creates it by class id and calls it late-bound, by member name through IDispatch.
//
// The interface carries two call layouts, one per adapter build a client may expect; this class
// answers both, so whichever layout the client chooses works:
//
//   Default layout (the target is set once by Init and used by the calls after it):
//     Init(BSTR server, long port, BSTR path, long 2)
//     BSTR PostData(BSTR request, long 0, [in, out] long* status, [in, out] BSTR* errorText)
//     BSTR UploadFile(BSTR remotePath, BSTR localPath, [in, out] long* status, [in, out] BSTR* errorText)
//     BSTR DownloadFile(BSTR remotePath, BSTR localPath, long overwriteAnswer, [in, out] long* status,
//                       [in, out] BSTR* errorText)
//   Http63 layout (the target travels with every call):
//     BSTR post(BSTR server, long port, BSTR path, BSTR request, [in, out] long* status,
//               [in, out] BSTR* errorText)
//     VARIANT_BOOL upload(BSTR server, long port, BSTR fileTransferPath, BSTR remotePath,
//                         BSTR localPath, VARIANT_BOOL, [in, out] long* status, [in, out] BSTR* errorText)
//     VARIANT_BOOL download(BSTR server, long port, BSTR fileTransferPath, BSTR remotePath,
//                           BSTR localPath, VARIANT_BOOL overwrite, [in, out] long* status,
//                           [in, out] BSTR* errorText)
//
// Every call answers S_OK (E_POINTER for a missing out pointer); the outcome is in *status: 0 on
// success, else the failure that *errorText describes (statuses in HttpTransfer.h). A download
// onto an existing local file without leave to overwrite gives 0x80040408 and keeps the file; in
// the default layout overwrite answers 5, 6 and 7 give that leave. With leave, a read-only local
// file is replaced as well, by a writable one; a failed download keeps it as it was, read-only. The second argument of Init
// and of PostData, and the VARIANT_BOOL of upload, are accepted and not used. Local paths may be
// written Windows-style ("C:\Work\a.prt"); they are mapped as the platform maps every path.
//
// The wire format (request posts, file transfers) is described in HttpTransfer.h.
#pragma once

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/Outside/HttpTransfer.h"

constexpr CLSID CLSID_WininetPost = MakeGuid("{A805CDFD-5DA3-49F3-B2E4-903CF386DCB2}");
inline constexpr const wchar_t* kWininetPostProgId = L"MorvHttpAdapter.WininetPost";
inline constexpr const wchar_t* kWininetPostVersionedProgId = L"MorvHttpAdapter.WininetPost.1";

struct IWininetPost : IDispatch {
  static constexpr IID kIid = MakeGuid("{BE24BE93-1F5A-4C01-8505-1DC2F7C75939}");

  // Default layout.
  virtual HRESULT Init(BSTR server, LONG port, BSTR path, LONG mode) = 0;
  virtual HRESULT PostData(BSTR request, LONG flags, LONG* status, BSTR* errorText, BSTR* reply) = 0;
  virtual HRESULT UploadFile(BSTR remotePath, BSTR localPath, LONG* status, BSTR* errorText, BSTR* result) = 0;
  virtual HRESULT DownloadFile(BSTR remotePath, BSTR localPath, LONG overwriteAnswer, LONG* status,
                               BSTR* errorText, BSTR* result) = 0;
  // Http63 layout.
  virtual HRESULT post(BSTR server, LONG port, BSTR path, BSTR request, LONG* status, BSTR* errorText,
                       BSTR* reply) = 0;
  virtual HRESULT upload(BSTR server, LONG port, BSTR fileTransferPath, BSTR remotePath, BSTR localPath,
                         VARIANT_BOOL flag, LONG* status, BSTR* errorText, VARIANT_BOOL* done) = 0;
  virtual HRESULT download(BSTR server, LONG port, BSTR fileTransferPath, BSTR remotePath, BSTR localPath,
                           VARIANT_BOOL overwrite, LONG* status, BSTR* errorText, VARIANT_BOOL* done) = 0;

 protected:
  ~IWininetPost() = default;
};

const DispatchTable& DispatchTableFor(IWininetPost*);

// The request post for a caller in the adapter's process that reads the reply as the bytes the
// server sent (UTF-8), so that no wide copy of a large reply is made: `request` is the request as
// a BSTR or as its UTF-8 bytes (VT_ARRAY | VT_UI1, read where they lie), and *reply receives the
// reply's bytes as VT_ARRAY | VT_UI1 (the server's explanation on an HTTP failure; empty when
// nothing came). The outcome is in *status and *errorText as for post. E_INVALIDARG for a request
// of another type.
struct IWininetPostBytes : IUnknown {
  static constexpr IID kIid = MakeGuid("{6F3B2D41-8C57-4E09-A1D6-3E7B9C20F584}");
  virtual HRESULT PostBytes(BSTR server, LONG port, BSTR path, const VARIANT* request, LONG* status,
                            BSTR* errorText, VARIANT* reply) = 0;

 protected:
  ~IWininetPostBytes() = default;
};

class HttpAdapter : public ComObject<DispatchImpl<IWininetPost>, IWininetPostBytes> {
 public:
  HttpAdapter() = default;

  HRESULT Init(BSTR server, LONG port, BSTR path, LONG mode) override;
  HRESULT PostData(BSTR request, LONG flags, LONG* status, BSTR* errorText, BSTR* reply) override;
  HRESULT UploadFile(BSTR remotePath, BSTR localPath, LONG* status, BSTR* errorText, BSTR* result) override;
  HRESULT DownloadFile(BSTR remotePath, BSTR localPath, LONG overwriteAnswer, LONG* status, BSTR* errorText,
                       BSTR* result) override;
  HRESULT post(BSTR server, LONG port, BSTR path, BSTR request, LONG* status, BSTR* errorText,
               BSTR* reply) override;
  HRESULT upload(BSTR server, LONG port, BSTR fileTransferPath, BSTR remotePath, BSTR localPath,
                 VARIANT_BOOL flag, LONG* status, BSTR* errorText, VARIANT_BOOL* done) override;
  HRESULT download(BSTR server, LONG port, BSTR fileTransferPath, BSTR remotePath, BSTR localPath,
                   VARIANT_BOOL overwrite, LONG* status, BSTR* errorText, VARIANT_BOOL* done) override;
  HRESULT PostBytes(BSTR server, LONG port, BSTR path, const VARIANT* request, LONG* status, BSTR* errorText,
                    VARIANT* reply) override;

  // The transfer core, for its time-out settings.
  outside::HttpTransfer& Transfer() { return transfer_; }

 private:
  outside::HttpOutcome Post(const std::wstring& server, LONG port, const std::wstring& path, BSTR request,
                            BSTR* reply);
  outside::HttpOutcome Upload(const std::wstring& server, LONG port, const std::wstring& path, BSTR remotePath,
                              BSTR localPath);
  outside::HttpOutcome Download(const std::wstring& server, LONG port, const std::wstring& path, BSTR remotePath,
                                BSTR localPath, bool overwrite);

  outside::HttpTransfer transfer_;
  bool initialised_ = false;
  std::wstring server_;
  LONG port_ = 0;
  std::wstring path_;
};

// Creates an adapter and asks it for riid (the class's creation function).
HRESULT CreateHttpAdapter(REFIID riid, void** ppv);
