/*
 * Gives the request object's members shared help with COM arguments and the outside services they
 * use. Input lists are read from caller VARIANTs, and results are written into caller
 * out-parameters. Each writer clears its out-parameter first and raises a _com_error when it
 * fails. DialogOwner puts a new owner window into one of the object's fields for its lifetime,
 * then puts back the earlier value. FillRequest and ServerPreferences are shared by the
 * request-building members.
 */
#include "Hubrelay/Addin2Xml/MemberSupport.h"

#include <limits>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/PdmDocHeader/HeaderCache.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Com.h"

namespace hubrelay {

bool IsEmptyArgument(const VARIANT& value) {
  // A reference to a VARIANT is followed to what it points at, and a null pointer counts as empty.
  if ((value.vt & VT_BYREF) && (value.vt & ~VT_BYREF) == VT_VARIANT)
    return !value.pvarVal || IsEmptyArgument(*value.pvarVal);
  return value.vt == VT_EMPTY || value.vt == VT_NULL;
}

std::wstring ListText(VARIANT& list, int index) {
  CDpOleVariant view(&list);
  // A caller's list may start at any index: the position counts from its lower bound.
  const long long at = static_cast<long long>(view.GetLowerBound()) + index;
  // The sum is taken in long long so it cannot overflow. With a lower bound of 1 and an index of
  // 2147483647, the position 2147483648 is above LONG's maximum, so the result is "".
  if (index < 0 || at > std::numeric_limits<LONG>::max()) return {};
  // With false, _bstr_t attaches the returned BSTR without copying it and frees it when text goes
  // away.
  _bstr_t text(view.GetString(static_cast<int>(at)), false);
  return text.str();
}

void PutStringList(VARIANT* out, const std::vector<std::wstring>& items) {
  if (!out) return;
  VariantClear(out);
  CDpOleVariant(out, items.data(), static_cast<int>(items.size()));
  // The constructor is judged only by its result: a VARIANT that did not become an array is
  // reported as E_OUTOFMEMORY.
  if (!(out->vt & VT_ARRAY)) _com_issue_error(E_OUTOFMEMORY);
}

void PutVariantList(VARIANT* out, const std::vector<_variant_t>& items) {
  if (!out) return;
  VariantClear(out);
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
  if (!array) _com_issue_error(E_OUTOFMEMORY);
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    VARIANT element = items[i];
    // SafeArrayPutElement copies the element into the array, so items keeps its own values.
    HRESULT hr = SafeArrayPutElement(array, &i, &element);
    if (FAILED(hr)) {
      // The array is destroyed before raising, so out stays VT_EMPTY from the clear and nothing
      // leaks.
      SafeArrayDestroy(array);
      _com_issue_error(hr);
    }
  }
  // out is set only after every element is placed.
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
}

void PutValue(VARIANT* out, const _variant_t& value) {
  if (!out) return;
  VariantClear(out);
  HRESULT hr = VariantCopy(out, &value);
  if (FAILED(hr)) _com_issue_error(hr);
}

void ClearOutputs(std::initializer_list<VARIANT*> outputs) {
  for (VARIANT* out : outputs)
    if (out) VariantClear(out);
}

HeaderFields ReadHeaderFields(const std::wstring& header) {
  CPdmDocHeaderRef ref(header);
  HeaderFields fields;
  fields.docKey = ref.GetDocId();
  fields.docRevision = ref.GetDocRevision();
  fields.docStatus = ref.GetDocStatus();
  fields.docAuthor = ref.GetDocAuthor();
  fields.datasetKey = ref.GetDatasetId();
  fields.datasetRevision = ref.GetDatasetRevision();
  fields.datasetName = ref.GetDatasetName();
  return fields;
}

ComPtr<IDispatch> CreateByProgId(const wchar_t* progId, HRESULT* status) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  ComPtr<IDispatch> made;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(made.put()));
  // Success without a pointer becomes E_NOINTERFACE, so a caller never sees a null object with a
  // success code.
  if (SUCCEEDED(hr) && !made) hr = E_NOINTERFACE;
  if (status) *status = hr;
  if (FAILED(hr)) {
    LogMessage("\t%s cannot be created: 0x%08X", WideToUtf8(progId).c_str(), static_cast<unsigned>(hr));
    return nullptr;
  }
  return made;
}

DialogOwner::DialogOwner(HWND& field, long captionId) : field_(field), outer_(field) {
  // The field is zeroed so that CreateOwnerWindow writes the new window into it; mine_ keeps that
  // window for the destructor.
  field_ = 0;
  CreateOwnerWindow(captionId, field_);
  mine_ = field_;
}

DialogOwner::~DialogOwner() {
  DestroyOwnerWindow(mine_);
  // Putting back outer_ leaves an enclosing dialog's owner window in the field.
  field_ = outer_;
}

// ---- the request object's shared pieces ---------------------------------------------------------

void HeaderRecordRelease::operator()(CHeaderInfo* record) const { CHeaderCache::Instance().Release(name, record); }

std::wstring CAddin2Xml::FillRequest(const std::wstring& name, std::initializer_list<TemplateField> fields) {
  std::wstring request;
  std::wstring error;
  HRESULT hr = requestTemplates_.Fill(name, fields, &request, &error);
  if (FAILED(hr)) {
    LogMessage("\tRequest %s not sent: %s", WideToUtf8(name).c_str(), WideToUtf8(BoundText(error)).c_str());
    _com_issue_error(hr);
  }
  return request;
}

const CHubrelayPreferences& CAddin2Xml::ServerPreferences() const {
  // The object's own preferences are used when set; otherwise the process-wide instance is used.
  return serverPreferences_ ? *serverPreferences_ : CHubrelayPreferences::Instance();
}

}  // namespace hubrelay
