// CHubrelay: the host's private client of the hub. It logs the Office integration in, keeps the
// request object the hub hands out at login, receives the hub's requests to open files through a
// callback object, and wraps each hub request the host uses in one member.
//
// One CHubrelay belongs to one CMain, which holds it (shared, so that a callback running while the
// host lets go of it finishes). Its reference to that CMain is not owning and is cleared when the
// CMain goes (ForgetOwner), so no hub callback reaches a dead host object.
//
// Members with a `strReturn` report their outcome there as the host's callers expect; the members
// that do not catch return the hub call's failure (with the thread's error object) to the caller.
// A member that needs the request object while none is held fails with kObjectNotSet.
//
// A hub call that fails because the hub is gone (IsPeerGone) is never caught: the client lets go of
// the hub's objects at once (it is disconnected until the next Connect), notes the loss for its
// owner (TakeLost) and returns that failure, described as the lost connection, from whichever
// member made the call. A hub whose connection is known to have closed is let go of the same way
// when the owner asks (LetGoOfAHubCutOff), before any call finds it gone.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "Interfaces/Hubrelay.h"
#include "Interfaces/Lanternhost.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Wrappers.h"

namespace lanternhost {

class CMain;

// "Object variable or With block variable not set".
constexpr HRESULT kObjectNotSet = static_cast<HRESULT>(0x800A005B);
// "Subscript out of range".
constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009);

// The hub's sync type for the host's callers' numbers: 1 read-only, 2 update, 3 check-in,
// 4 check-out, anything else update.
LONG MapSyncType(SHORT nSyncType);

// The working preferences sent at connect: 3 fields (name, value, scope) by 4 records.
_variant_t MakeWorkingPreferences(bool piRename, const std::wstring& openDir, const std::wstring& viewDir);

// How a registration's status begins when it failed in the hub, which has shown the failure to the
// user already ("Error: " begins the host's own failures, which nobody has shown yet).
inline constexpr wchar_t kShownFailure[] = L"Failed: ";
// The description of a failure that found the hub gone, and a registration's status then (in neither
// form above: it is handed back as the call's failure).
inline constexpr wchar_t kHubLost[] = L"The connection to the hub was lost";

// A new header object for the text, through a new generator creator (by class id).
HRESULT NewHeaderObject(BSTR header, IPdmDocHeader** out);
// A property of a header object ("" when it cannot be read).
HRESULT HeaderProperty(IPdmDocHeader* header, HRESULT (IPdmDocHeader::*get)(BSTR*), std::wstring* value);

class CHubrelay : public std::enable_shared_from_this<CHubrelay> {
 public:
  CHubrelay() = default;
  ~CHubrelay();
  CHubrelay(const CHubrelay&) = delete;
  CHubrelay& operator=(const CHubrelay&) = delete;

  // The owning CMain is going: the reference is dropped, the callback sink unadvised and the hub
  // objects released (no request goes to the hub).
  void ForgetOwner();

  // ---- Connection ----
  HRESULT Connect(BSTR vendorId, BSTR callingApp, BSTR version, BSTR serverHost, BSTR password, BSTR bChange,
                  BSTR* connectionTag, BSTR* userName, BSTR* projectId, LONG* userRole, BSTR openDir,
                  BSTR viewDir, VARIANT_BOOL silent, CMain* cmain, BSTR* strReturn, VARIANT_BOOL piRename);
  HRESULT SetWorkingPreferences(VARIANT_BOOL piRename, BSTR openDir, BSTR viewDir);
  bool IsConnected() const { return static_cast<bool>(addin2Xml_); }
  // Whether a call found the hub gone since the last time this was asked; the question clears it.
  bool TakeLost() { return std::exchange(lost_, false); }
  // Releases the request object, the login object and the callback object (the sink unadvised).
  void Disconnect();
  // When the connection to the hub's process is known to have closed (it died, or the connection
  // broke), without calling it: lets go of the hub's objects as a call that found the hub gone does,
  // and answers true; the next Connect starts a new hub. False, changing nothing, otherwise.
  bool LetGoOfAHubCutOff();

  // ---- Request wrappers ----
  HRESULT OpenFiles(CMain* cmain, BSTR* strReturn);
  HRESULT Register(BSTR xml, VARIANT_BOOL checkIn, VARIANT_BOOL completeEdit, VARIANT* pdmDocHeaders,
                   BSTR* updateResponse, VARIANT* files, BSTR* strReturn);
  // The hub's success flag comes back in *successful (left alone when the call raised).
  HRESULT CheckOut(CMain* cmain, BSTR* pdmDocHeader, BSTR* strReturn, VARIANT_BOOL* successful);
  HRESULT OpenCheckedOut(CMain* cmain, BSTR pdmDocHeader, BSTR* strReturn);
  HRESULT GetTableFields(CMain* cmain, BSTR tableName, VARIANT* tableFields, BSTR* strReturn);
  HRESULT ReadTitleBlockInfo(CMain* cmain, BSTR fileName, const VARIANT& tableFields, VARIANT* values,
                          BSTR pdmDocHeader, BSTR* strReturn);
  // The transfer of a registration's reply; the reply of a registration without check-in that
  // completes the edit (Register gave it) has its transfer give up the files it sends.
  HRESULT TransferFiles(BSTR updateResponse, BSTR rootPdmDocHeaders, VARIANT_BOOL checkIn);
  HRESULT SyncPdmDocHeaders(SHORT nSyncType, const VARIANT& fileNames, VARIANT* pdmDocHeaders, VARIANT_BOOL* result);
  HRESULT DoesObjectExist(BSTR object, BSTR key, BSTR revision, VARIANT_BOOL* result);
  // Never fail: an unreadable header gives an empty status / leaves the outputs not yet written.
  _variant_t GetStatus(BSTR pdmDocHeader);
  void GetDocKeyAndRevision(BSTR pdmDocHeader, BSTR* docId, BSTR* revision, BSTR* fileName);
  HRESULT ChangeOwner(BSTR fileName, BSTR* pdmDocHeader, BSTR newUser, BSTR* strReturn);
  HRESULT OpenInWS(BSTR fileName, BSTR pdmDocHeader, BSTR* strReturn);
  HRESULT CreateLink(BSTR* linkName, VARIANT* linkFields, BSTR* type1, BSTR* key1, BSTR* revision1,
                     VARIANT* fields1, BSTR* type2, BSTR* key2, BSTR* revision2, VARIANT* fields2,
                     VARIANT* outFields, VARIANT_BOOL* successful);
  HRESULT GetMappingRules(BSTR applicationName, BSTR templateName, LONG direction, VARIANT* rules, VARIANT* rulesDV,
                          VARIANT_BOOL* successful);
  HRESULT GetMappingValues(BSTR fullName, BSTR pdmDocHeader, const VARIANT& designVariantItems, BSTR applicationName,
                           BSTR templateName, LONG direction, const VARIANT& additionalMapping, VARIANT* valuesOut,
                           VARIANT* valuesOutDV, VARIANT_BOOL* successful);
  HRESULT ShowMapping(BSTR applicationName, BSTR templateName, const VARIANT& additionalFields, const VARIANT& rules,
                      const VARIANT& rulesDV, BSTR* selectedTemplate, VARIANT* rulesOut, VARIANT* rulesDVOut,
                      VARIANT_BOOL* successful);
  HRESULT ObjectUpdate(BSTR objectType, const VARIANT& fields, VARIANT_BOOL* successful);

  // The objects held (tests).
  IAddin2Xml* Addin2Xml() const { return addin2Xml_.get(); }
  CMain* Owner() const { return owner_; }

 private:
  HRESULT EnsureHubObjects();
  // A hub call's result: a failure that says the hub is gone lets go of the hub objects, notes the
  // loss and is described as the lost connection; any other result is returned as it is.
  HRESULT Checked(HRESULT hr);
  HRESULT RequireService() const;
  // The request object for one call: the call holds it, so that a disconnect while the hub works
  // (an add-in's call arriving meanwhile) does not pull it away.
  ComPtr<IAddin2Xml> Service() const { return addin2Xml_; }
  // The callback's Open and OpenDV: the files go to the owner's CallApp2OpenFile.
  HRESULT OnOpen(const VARIANT& action, const VARIANT& fileNames, const VARIANT& pdmDocHeaders);
  void DropCallback();

  // The replies of the latest registrations that complete the edit without check-in, whose
  // transfer is still to come (a few: an add-in that writes no header transfers nothing).
  std::deque<std::wstring> unlockingReplies_;
  CMain* owner_ = nullptr;  // not owning
  ComPtr<IHubrelayApp> hubrelayApp_;
  ComPtr<IAddin2Xml> addin2Xml_;
  ComPtr<IDispatch> callback_;
  ComPtr<EventSink> sink_;
  bool lost_ = false;
};

}  // namespace lanternhost
