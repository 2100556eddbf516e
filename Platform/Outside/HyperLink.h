// "cgHyperLinkControl.cgHyperLink": the hyperlink label control, as a stand-in. A hostable control
// (IHostedControl): hosted in a control-hosting window it makes a child window of the class
// "cgHyperLink" whose text is its caption. A click on that window (WM_LBUTTONUP) opens the target
// with the shell ("open"); an empty target opens nothing. Caption and Target are read and written
// through IcgHyperLink, early-bound or by name.
#pragma once

#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"

namespace outside {

inline constexpr wchar_t kHyperLinkProgId[] = L"cgHyperLinkControl.cgHyperLink";
inline constexpr wchar_t kHyperLinkWindowClass[] = L"cgHyperLink";

struct IcgHyperLink : IDispatch {
  static constexpr IID kIid = MakeGuid("{6D0C2E41-8B7A-4F35-9E12-3A5B7C9D1F64}");
  virtual HRESULT get_Caption(BSTR* caption) = 0;
  virtual HRESULT put_Caption(BSTR caption) = 0;
  virtual HRESULT get_Target(BSTR* target) = 0;
  virtual HRESULT put_Target(BSTR target) = 0;

 protected:
  ~IcgHyperLink() = default;
};

inline constexpr DispMember kHyperLinkMembers[] = {
    DispPropGet<&IcgHyperLink::get_Caption>(L"Caption", 1),
    DispPropPut<&IcgHyperLink::put_Caption>(L"Caption", 1),
    DispPropGet<&IcgHyperLink::get_Target>(L"Target", 2),
    DispPropPut<&IcgHyperLink::put_Target>(L"Target", 2),
};
inline constexpr DispatchTable kHyperLinkTable(IcgHyperLink::kIid, kHyperLinkMembers);
inline const DispatchTable& DispatchTableFor(IcgHyperLink*) { return kHyperLinkTable; }

// A new control.
HRESULT CreateHyperLink(REFIID riid, void** ppv);

}  // namespace outside
