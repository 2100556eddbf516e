// The working-preference members: read them all, set several, read one by name. None of them
// sends a request to the server.
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Utils/HubUtils.h"

namespace hubrelay {

HRESULT CAddin2Xml::GetWorkingPreferences(VARIANT* pvarPreferences, VARIANT_BOOL* pbSuccessful) {
  if (!pvarPreferences || !pbSuccessful) return S_FALSE;
  try {
    *pbSuccessful = VARIANT_TRUE;
    VariantClear(pvarPreferences);
    if (workingPreferences_) {
      // What another object of the vendor saved since this one last read the file is shown too.
      workingPreferences_->Refresh();
      _variant_t rows = workingPreferences_->ToArray();
      *pvarPreferences = rows.Detach();
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT CAddin2Xml::SetWorkingPreferences(VARIANT varPreferences, VARIANT_BOOL* pbSuccessful) {
  if (!pbSuccessful) return S_FALSE;
  CObjectLog& log = *log_;
  log.Entry(L"#### IAddin2Xml::SetWorkingPreferences\n");
  log.Table(&varPreferences);
  try {
    *pbSuccessful = VARIANT_TRUE;
    if (!workingPreferences_) {
      // Made once per object: the file of the vendor, then the server's records over it (the
      // server's values replace those of the file).
      auto preferences = std::make_unique<CWorkingPreferences>(WorkingPreferencesPath(programFolder_, vendorId_));
      const CHubrelayPreferences& server =
          serverPreferences_ ? *serverPreferences_ : CHubrelayPreferences::Instance();
      _variant_t records = server.GetPreferenceRecords();
      if (!preferences->SetFromArray(records, true))
        LogMessage("CAddin2Xml::SetWorkingPreferences: a preference record of the server was refused");
      workingPreferences_ = std::move(preferences);
    }
    // The file is shared with the other objects of the vendor: what they saved since this object
    // last read it is taken in first, so that the save below keeps it.
    workingPreferences_->Refresh();
    // A row the file could not carry ("=" or a line break in its name or value), or a value that is
    // not a table, is refused; the other rows are taken.
    bool taken = workingPreferences_->SetFromArray(varPreferences, false);
    bool saved = workingPreferences_->Save();
    if (!taken) log.Entry(L"ERROR: a preference was refused\n");
    if (!saved) log.Entry(L"ERROR: the preferences could not be saved\n");
    if (!taken || !saved) *pbSuccessful = VARIANT_FALSE;
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  log.Entry(L"#### Output\n");
  log.Bool(pbSuccessful);
  LogMessage("CAddin2Xml::SetWorkingPreferences: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::GetWorkingPreferencesByName(BSTR bstrPreferenceName, BSTR* pbstrPreferenceValue,
                                                VARIANT_BOOL* pbSuccessful) {
  if (!pbstrPreferenceValue || !pbSuccessful) return S_FALSE;
  try {
    *pbSuccessful = VARIANT_TRUE;
    *pbstrPreferenceValue = nullptr;
    if (!workingPreferences_) {
      VARIANT none;
      VariantInit(&none);
      SetWorkingPreferences(none, pbSuccessful);
    }
    if (workingPreferences_) {
      std::wstring value = workingPreferences_->GetValue(BstrToWstring(bstrPreferenceName));
      *pbstrPreferenceValue = SysAllocString(std::wstring_view(value));
    } else {
      *pbSuccessful = VARIANT_FALSE;
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  return S_OK;
}

}  // namespace hubrelay
