/*
 * Wraps one header object of the dependency generator, made through a creator object found by its
 * class id and fed the header text. Every getter and setter passes a pointer to the matching
 * member function of IPdmDocHeader to the private Get or Put, which reach the object only through
 * Header(). Every failing COM call raises _com_error with the call's own code, so callers never
 * see a failing HRESULT as a return value.
 */
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"

#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Com/Com.h"

namespace hubrelay {

CPdmDocHeaderRef::CPdmDocHeaderRef(const wchar_t* header) {
  ComPtr<ILinkweaveCreator> creator;
  // The creator is a local ComPtr: it is needed only to make the header object and goes out of
  // scope when the constructor returns.
  HRESULT hr = CoCreateInstance(CLSID_LinkweaveCreator, nullptr, CLSCTX_ALL, ILinkweaveCreator::kIid,
                                reinterpret_cast<void**>(creator.put()));
  // Every failure to make the creator is an error, E_NOINTERFACE included: a null creator is never
  // called.
  if (FAILED(hr)) _com_issue_error(hr);
  if (!creator) _com_issue_error(E_POINTER);
  // A null header pointer gives a null BSTR here, and that is how the default argument asks for an
  // empty header.
  _bstr_t text(header);
  // put() hands the member's slot to the call, so the reference the creator returns is held by
  // m_spPdmDocHdr for the life of this object.
  hr = creator->NewPdmDocHeader(text, m_spPdmDocHdr.put());
  if (FAILED(hr)) _com_issue_error(hr);
  // The check's text is the one the trace and the assertion box show.
  HubAssert(static_cast<bool>(m_spPdmDocHdr), "m_spPdmDocHdr != NULL", "PdmDocHeader", __LINE__);
}

CPdmDocHeaderRef::~CPdmDocHeaderRef() = default;

// Get and Put both reach the object only through here, so a null member raises E_POINTER instead
// of a call through null.
IPdmDocHeader* CPdmDocHeaderRef::Header() {
  if (!m_spPdmDocHdr) _com_issue_error(E_POINTER);
  return m_spPdmDocHdr.get();
}

// The getter is a member-function pointer: GetDocId passes &IPdmDocHeader::get_DocId, so the call
// below becomes Header()->get_DocId(&value).
std::wstring CPdmDocHeaderRef::Get(HRESULT (IPdmDocHeader::*getter)(BSTR*)) {
  BSTR value = nullptr;
  HRESULT hr = (Header()->*getter)(&value);
  if (FAILED(hr)) _com_issue_error(hr);
  std::wstring out = BstrToWstring(value);
  // The getter's BSTR belongs to the caller; it is freed once it has been copied into the
  // std::wstring (freeing a null BSTR does nothing).
  SysFreeString(value);
  return out;
}

void CPdmDocHeaderRef::Put(HRESULT (IPdmDocHeader::*setter)(BSTR), const std::wstring& value) {
  // The setter only borrows the BSTR; _bstr_t keeps it alive across the call and frees it when Put
  // returns.
  _bstr_t text(value.c_str());
  HRESULT hr = (Header()->*setter)(text);
  if (FAILED(hr)) _com_issue_error(hr);
}

std::wstring CPdmDocHeaderRef::GetPdmDocHeader() { return Get(&IPdmDocHeader::GetPdmDocHeader); }
std::wstring CPdmDocHeaderRef::GetDocId() { return Get(&IPdmDocHeader::get_DocId); }
std::wstring CPdmDocHeaderRef::GetDocRevision() { return Get(&IPdmDocHeader::get_DocRevision); }
std::wstring CPdmDocHeaderRef::GetDocStatus() { return Get(&IPdmDocHeader::get_DocStatus); }
std::wstring CPdmDocHeaderRef::GetDocAuthor() { return Get(&IPdmDocHeader::get_DocAuthor); }
std::wstring CPdmDocHeaderRef::GetItemId() { return Get(&IPdmDocHeader::get_ItemId); }
std::wstring CPdmDocHeaderRef::GetItemRevision() { return Get(&IPdmDocHeader::get_ItemRevision); }
std::wstring CPdmDocHeaderRef::GetItemStatus() { return Get(&IPdmDocHeader::get_ItemStatus); }
std::wstring CPdmDocHeaderRef::GetDatasetId() { return Get(&IPdmDocHeader::get_DatasetId); }
std::wstring CPdmDocHeaderRef::GetDatasetRevision() { return Get(&IPdmDocHeader::get_DatasetRevision); }
std::wstring CPdmDocHeaderRef::GetDatasetName() { return Get(&IPdmDocHeader::get_DatasetName); }
std::wstring CPdmDocHeaderRef::GetFileEditable() { return Get(&IPdmDocHeader::get_FileEditable); }

void CPdmDocHeaderRef::SetDocId(const std::wstring& v) { Put(&IPdmDocHeader::put_DocId, v); }
void CPdmDocHeaderRef::SetDocRevision(const std::wstring& v) { Put(&IPdmDocHeader::put_DocRevision, v); }
void CPdmDocHeaderRef::SetDocStatus(const std::wstring& v) { Put(&IPdmDocHeader::put_DocStatus, v); }
void CPdmDocHeaderRef::SetDocAuthor(const std::wstring& v) { Put(&IPdmDocHeader::put_DocAuthor, v); }
void CPdmDocHeaderRef::SetItemId(const std::wstring& v) { Put(&IPdmDocHeader::put_ItemId, v); }
void CPdmDocHeaderRef::SetItemRevision(const std::wstring& v) { Put(&IPdmDocHeader::put_ItemRevision, v); }
void CPdmDocHeaderRef::SetItemStatus(const std::wstring& v) { Put(&IPdmDocHeader::put_ItemStatus, v); }
void CPdmDocHeaderRef::SetDatasetId(const std::wstring& v) { Put(&IPdmDocHeader::put_DatasetId, v); }
void CPdmDocHeaderRef::SetDatasetRevision(const std::wstring& v) { Put(&IPdmDocHeader::put_DatasetRevision, v); }
void CPdmDocHeaderRef::SetDatasetName(const std::wstring& v) { Put(&IPdmDocHeader::put_DatasetName, v); }
void CPdmDocHeaderRef::SetFileEditable(const std::wstring& v) { Put(&IPdmDocHeader::put_FileEditable, v); }
// A whole header text goes through the same Put path as a single property, so a text the generator
// rejects raises its code.
void CPdmDocHeaderRef::SetPdmDocHeader(const std::wstring& header) { Put(&IPdmDocHeader::SetPdmDocHeader, header); }

}  // namespace hubrelay
