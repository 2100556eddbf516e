/*
 * Fails COM members by setting the thread's error object, and moves error details between
 * IErrorInfo, EXCEPINFO and plain text. Both FailWithError overloads end in ReportComError; the
 * _com_error overload picks a code and description first, then calls the string overload.
 * FillExcepInfo writes into a zeroed structure, and ClearExcepInfo frees its BSTRs.
 */
#include "Platform/Com/ErrorSupport.h"

#include <cstring>

#include "Platform/OleAuto/Bstr.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Wrappers.h"

HRESULT FailWithError(HRESULT hr, std::wstring_view description, std::wstring_view source, REFIID iid) {
  if (SUCCEEDED(hr)) return hr;
  std::wstring desc(description);
  std::wstring src(source);
  // An empty source is passed as null rather than as an empty string.
  return ReportComError(hr, desc.c_str(), src.empty() ? nullptr : src.c_str(), iid);
}

HRESULT FailWithError(const _com_error& e, std::wstring_view fallback, std::wstring_view source, REFIID iid) {
  std::wstring description = e.Description().str();
  // A _com_error holding a success code becomes E_FAIL, so this failing path never returns
  // success.
  return FailWithError(FAILED(e.Error()) ? e.Error() : E_FAIL, description.empty() ? fallback : description,
                       source, iid);
}

void FillExcepInfo(EXCEPINFO* info, IErrorInfo* error, HRESULT hr) {
  if (!info) return;
  std::memset(info, 0, sizeof(*info));
  info->scode = hr;
  if (!error) return;
  BSTR text = nullptr;
  if (SUCCEEDED(error->GetDescription(&text))) info->bstrDescription = text;
  text = nullptr;
  if (SUCCEEDED(error->GetSource(&text))) info->bstrSource = text;
  text = nullptr;
  if (SUCCEEDED(error->GetHelpFile(&text))) info->bstrHelpFile = text;
  DWORD context = 0;
  if (SUCCEEDED(error->GetHelpContext(&context))) info->dwHelpContext = context;
}

void ClearExcepInfo(EXCEPINFO* info) {
  if (!info) return;
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  std::memset(info, 0, sizeof(*info));
}

std::wstring TakeErrorDescription() {
  ComPtr<IErrorInfo> error;
  // Only S_OK with an object counts, since GetErrorInfo returns S_FALSE when the thread has no
  // error object.
  if (GetErrorInfo(0, error.put()) != S_OK || !error) return {};
  BSTR text = nullptr;
  std::wstring result;
  if (SUCCEEDED(error->GetDescription(&text))) result = BstrToWstring(text);
  SysFreeString(text);
  return result;
}
