/*
 * Implements the header object over one owned CDocHdr record. The property accessors go through
 * two helpers that call a CDocHdr getter or setter by member pointer. The whole header text is
 * written from, or replaced into, the record in one call. Comparison parses the other text into a
 * temporary record and compares only the six keys and revisions. SetPdmDocHeader puts a new record
 * in place only after it is fully built, so a failed parse keeps the old one.
 */
#include "Linkweave/PdmDocHeader.h"

#include <new>
#include <utility>

#include "Linkweave/XmlHelpers.h"

HRESULT CPdmDocHeader::Get(std::wstring (CDocHdr::*getter)() const, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(std::wstring_view((header_.get()->*getter)()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPdmDocHeader::Put(void (CDocHdr::*setter)(std::wstring), BSTR value) {
  // A null BSTR becomes empty text, so a null value empties the field.
  std::wstring text = BstrToWstring(value);
  // A character that XML cannot carry would make the written header unreadable.
  if (!IsXmlText(text)) {
    return FailWithError(E_INVALIDARG, L"The header value holds a character that XML cannot carry.",
                         kProgIdPdmDocHeader, IID_IPdmDocHeader);
  }
  (header_.get()->*setter)(std::move(text));
  return S_OK;
}

HRESULT CPdmDocHeader::GetPdmDocHeader(BSTR* pPdmDocHeader) {
  if (!pPdmDocHeader) return E_POINTER;
  *pPdmDocHeader = SysAllocString(std::wstring_view(header_->Write()));
  return *pPdmDocHeader ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPdmDocHeader::SetPdmDocHeader(BSTR pdmDocHeader) {
  // The held record is replaced only once the new one is complete.
  try {
    // If the constructor throws, the assignment never happens and header_ keeps the previous
    // record.
    header_ = std::make_unique<CDocHdr>(pdmDocHeader);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CPdmDocHeader::Equal(BSTR bstrPdmDocHeader, VARIANT_BOOL* pbHeaderAreEqual) {
  if (!pbHeaderAreEqual) return E_POINTER;
  *pbHeaderAreEqual = VARIANT_TRUE;
  try {
    CDocHdr other(bstrPdmDocHeader);
    const CDocHdr& held = *header_;
    bool same = held.GetDocId() == other.GetDocId() && held.GetDocRevision() == other.GetDocRevision() &&
                held.GetDatasetId() == other.GetDatasetId() &&
                held.GetDatasetRevision() == other.GetDatasetRevision() && held.GetItemId() == other.GetItemId() &&
                held.GetItemRevision() == other.GetItemRevision();
    if (!same) *pbHeaderAreEqual = VARIANT_FALSE;
  } catch (...) {
    *pbHeaderAreEqual = VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT CPdmDocHeader::AreHeaderEqual(BSTR bstrPdmDocHeader1, BSTR bstrPdmDocHeader2, VARIANT_BOOL* pbHeaderAreEqual) {
  if (!pbHeaderAreEqual) return E_POINTER;
  // The first text replaces the held record and stays held after the call; the second is only
  // parsed for the comparison.
  SetPdmDocHeader(bstrPdmDocHeader1);
  return Equal(bstrPdmDocHeader2, pbHeaderAreEqual);
}
