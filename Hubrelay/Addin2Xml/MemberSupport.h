// What the header, check-out and ownership members of the request object share: reading the
// string lists they are given, building the lists and tables they hand back, the fields of a
// header text, outside components made by ProgID, the owner window of one dialog, and the server's
// messages of a check-out that is no plain failure.
#pragma once

#include <string>
#include <vector>

#include "Platform/OleAuto/OleAuto.h"

namespace hubrelay {

// Whether a VARIANT holds nothing (VT_EMPTY or VT_NULL, also behind a reference).
bool IsEmptyArgument(const VARIANT& value);

// Element i of a list (a one-dimensional string array, directly or by reference), counted from the
// list's lower bound (a caller's list may start at any index); "" for a null or missing element.
std::wstring ListText(VARIANT& list, int index);

// A new list of strings (VT_ARRAY | VT_BSTR) in the caller's VARIANT (cleared first).
void PutStringList(VARIANT* out, const std::vector<std::wstring>& items);
// A new list of VARIANTs (VT_ARRAY | VT_VARIANT) in the caller's VARIANT (cleared first).
void PutVariantList(VARIANT* out, const std::vector<_variant_t>& items);
// The caller's VARIANT receives a copy of the value (cleared first).
void PutValue(VARIANT* out, const _variant_t& value);
// Clears each out-parameter that is given.
void ClearOutputs(std::initializer_list<VARIANT*> outputs);

// The fields of a PdmDocHeader text, read through the dependency generator's header object.
struct HeaderFields {
  std::wstring docKey, docRevision, docStatus, docAuthor;
  std::wstring datasetKey, datasetRevision, datasetName;
};
// Raises what the header object raises (a text it cannot load, the generator missing).
HeaderFields ReadHeaderFields(const std::wstring& header);

// Creates an outside component by its ProgID (class id from the ProgID, any server context,
// IDispatch); null when that fails, with the creation's HRESULT in *status (when given).
ComPtr<IDispatch> CreateByProgId(const wchar_t* progId, HRESULT* status = nullptr);

// The captioned owner window of one dialog, kept in the request object's field while the dialog
// runs: made in the constructor, destroyed in the destructor, and the field given back its earlier
// value, so that a dialog nested in another never destroys the outer one's owner.
class DialogOwner {
 public:
  DialogOwner(HWND& field, long captionId);
  ~DialogOwner();
  DialogOwner(const DialogOwner&) = delete;
  DialogOwner& operator=(const DialogOwner&) = delete;
  HWND Hwnd() const { return mine_; }

 private:
  HWND& field_;
  HWND outer_;
  HWND mine_ = 0;
};

// The flag as a request writes it: "True" only for VARIANT_TRUE, "False" for any other value.
inline const wchar_t* TrueFalse(VARIANT_BOOL flag) { return flag == VARIANT_TRUE ? L"True" : L"False"; }

// The server's messages of a refused check-out that is no plain failure: the new revision is to be
// chosen by hand (in the client's manual check-out dialog), or another revision is checked out.
inline constexpr const wchar_t* kManualCheckOutRequired = L"E-010108-iTarvo_PDM-MANUAL_CHECKOUT_REQUIRED";
inline constexpr const wchar_t* kOtherRevisionCheckedOut = L"W-0014-CHECKOUT-OTHER_REVISION";

}  // namespace hubrelay
