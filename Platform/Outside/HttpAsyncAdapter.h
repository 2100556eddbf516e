// The outside asynchronous HTTP adapter "MorvHttpAdapter.WininetPostAsync": posts request texts to
// the PDM server without making its caller wait. A post is queued and answered at once; the
// request itself runs on the adapter's worker thread (the transfer core of HttpTransfer.h, whose
// wire format it speaks), and its completion comes back as event 1 of the adapter's outgoing
// interface, fired on the thread that created the adapter, through that thread's message queue
// (so a caller sees it while its apartment dispatches messages).
//
// Members, late-bound by name (two call layouts, as the synchronous adapter has):
//   BSTR post(BSTR server, long port, BSTR path, BSTR request, [in, out] long* requestId,
//             [in, out] long* status, [in, out] BSTR* errorText)
//   Init(BSTR server, long port, BSTR path, BSTR fileTransferPath)
//   BSTR PostData(BSTR request, [in, out] long* status, [in, out] long* requestId, [in, out] BSTR* errorText)
// Both answer S_OK (E_POINTER for a missing by-reference argument) and an empty text: the reply
// comes with the completion. *requestId receives the request's number (1, 2, ... per adapter),
// *status 0 when the request was queued, and *errorText is freed and set to null. A target the
// adapter refuses before sending (no server name, a bad port or name, PostData before Init) gives
// the statuses and texts of HttpTransfer.h at once, *requestId -1, and no completion. The file
// transfer path given to Init is kept and not used (this adapter posts only).
//
// Outgoing interface {FAEC6817-C738-4DAE-9CF0-C468D2F775FA}:
//   1 PostCompleted(long requestId, VARIANT_BOOL failed, BSTR errorText, BSTR reply): the request
//     is done. failed is VARIANT_TRUE when it could not be sent, the connection broke, or the
//     server answered other than 2xx; errorText then says why (empty otherwise). reply is the
//     reply body (the server's explanation on an HTTP failure, empty when none came).
//   2 UploadCompleted, 3 DownloadCompleted, 4 Progress: declared for callers that listen to every
//     event; this adapter never fires them.
// Requests run one after another in the order they were posted. Releasing the adapter's last
// reference cancels the request in flight and those queued (the release waits for the worker to
// stop, which an unreachable server keeps no longer than about a second) and no completion comes
// after it, also none already posted to the message queue.
#pragma once

#include <memory>

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Guid.h"

constexpr CLSID CLSID_WininetPostAsync = MakeGuid("{5E0A4C3B-7D21-4F6A-9B38-C2E15D9A0F47}");
inline constexpr const wchar_t* kWininetPostAsyncProgId = L"MorvHttpAdapter.WininetPostAsync";
inline constexpr const wchar_t* kWininetPostAsyncVersionedProgId = L"MorvHttpAdapter.WininetPostAsync.1";
inline constexpr IID DIID_WininetPostAsyncEvents = MakeGuid("{FAEC6817-C738-4DAE-9CF0-C468D2F775FA}");

inline constexpr DISPID kPostCompletedEvent = 1;

struct IWininetPostAsyncAdapter : IDispatch {
  static constexpr IID kIid = MakeGuid("{9C4D2E71-3B58-4A06-8F1D-6E27B0C5A913}");
  virtual HRESULT post(BSTR server, LONG port, BSTR path, BSTR request, LONG* requestId, LONG* status,
                       BSTR* errorText, BSTR* result) = 0;
  virtual HRESULT Init(BSTR server, LONG port, BSTR path, BSTR fileTransferPath) = 0;
  virtual HRESULT PostData(BSTR request, LONG* status, LONG* requestId, BSTR* errorText, BSTR* result) = 0;

 protected:
  ~IWininetPostAsyncAdapter() = default;
};

const DispatchTable& DispatchTableFor(IWininetPostAsyncAdapter*);
const DispatchTable& WininetPostAsyncEventsTable();

class HttpAsyncAdapter : public ComObject<DispatchImpl<IWininetPostAsyncAdapter>, ConnectionPointContainerImpl> {
 public:
  HttpAsyncAdapter();
  ~HttpAsyncAdapter() override;

  HRESULT post(BSTR server, LONG port, BSTR path, BSTR request, LONG* requestId, LONG* status, BSTR* errorText,
               BSTR* result) override;
  HRESULT Init(BSTR server, LONG port, BSTR path, BSTR fileTransferPath) override;
  HRESULT PostData(BSTR request, LONG* status, LONG* requestId, BSTR* errorText, BSTR* result) override;

  // The transfer core's settings for the requests posted from now on.
  void SetTimeoutMs(long ms);
  void SetConnectTimeoutMs(long ms);

  struct State;

 private:
  HRESULT Queue(const std::wstring& server, LONG port, const std::wstring& path, BSTR request, LONG* requestId,
                LONG* status, BSTR* errorText, BSTR* result);

  std::shared_ptr<State> state_;
  bool initialised_ = false;
  std::wstring server_;
  LONG port_ = 0;
  std::wstring path_;
};

// Creates an asynchronous adapter and asks it for riid (the class's creation function).
HRESULT CreateHttpAsyncAdapter(REFIID riid, void** ppv);
