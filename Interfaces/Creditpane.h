// The about box Creditpane: one class, ICreditpane, that shows the suite's about box for a calling
// integration. Its default interface _ICreditpane: Show, and three write-only properties.
#pragma once

#include "Interfaces/Registration.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"

inline constexpr GUID LIBID_Creditpane = MakeGuid("{8B14F6BE-C9C3-11D5-8085-00609720521E}");
inline constexpr CLSID CLSID_ICreditpane = MakeGuid("{8B14F6C0-C9C3-11D5-8085-00609720521E}");
inline constexpr const wchar_t* kProgIdCreditpane = L"Creditpane.ICreditpane";

struct _ICreditpane : IDispatch {
  static constexpr IID kIid = MakeGuid("{8B14F8C0-C9C3-11D5-8085-00609720521E}");
  // Shows the about box modally; returns when it has been closed.
  virtual HRESULT Show() = 0;
  // The application name and version of the version line, and the vendor id of the
  // system-information page; each value is stored as text.
  virtual HRESULT put_AppName(VARIANT value) = 0;
  virtual HRESULT put_AppVersion(VARIANT value) = 0;
  virtual HRESULT put_VendorId(VARIANT value) = 0;

 protected:
  ~_ICreditpane() = default;
};

inline constexpr DispMember kCreditpaneMembers[] = {
    DispMethod<&_ICreditpane::Show>(L"Show", 1),
    DispPropPut<&_ICreditpane::put_AppName>(L"AppName", 2),
    DispPropPut<&_ICreditpane::put_AppVersion>(L"AppVersion", 3),
    DispPropPut<&_ICreditpane::put_VendorId>(L"VendorId", 4),
};
inline constexpr DispatchTable kCreditpaneTable(_ICreditpane::kIid, kCreditpaneMembers);
inline const DispatchTable& DispatchTableFor(_ICreditpane*) { return kCreditpaneTable; }
