// Error information for COM classes: ISupportErrorInfo for a list of interfaces, failing a member
// with a description and source, and moving an error object into and out of an EXCEPINFO.
#pragma once

#include <string>
#include <string_view>

#include "Platform/OleAuto/Unknown.h"

class _com_error;

// Mix into ComObject<...> to answer ISupportErrorInfo: S_OK for the listed interfaces, S_FALSE for
// every other.
template <class... Itfs>
class SupportErrorInfoImpl : public ISupportErrorInfo {
 public:
  using Interface = ISupportErrorInfo;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return ((riid == IidOf<Itfs>()) || ...) ? S_OK : S_FALSE;
  }
};

// The failing tail of a member: sets the thread's error object (description, source, interface
// id) and returns hr. A success code is returned unchanged and sets nothing.
HRESULT FailWithError(HRESULT hr, std::wstring_view description, std::wstring_view source = {},
                      REFIID iid = GUID_NULL);

// The failing tail of a member that caught a raised error: the error's description (or fallback
// when it carries none) under the member's source and interface id, and the error's code (E_FAIL
// when the code is not a failure).
HRESULT FailWithError(const _com_error& e, std::wstring_view fallback, std::wstring_view source = {},
                      REFIID iid = GUID_NULL);

// Fills an EXCEPINFO from an error object (null: only the code) with scode = hr. The EXCEPINFO's
// previous contents are not freed; it is expected to be zeroed or cleared.
void FillExcepInfo(EXCEPINFO* info, IErrorInfo* error, HRESULT hr);
// Frees the strings and zeroes the structure.
void ClearExcepInfo(EXCEPINFO* info);

// The error object of the thread as text, taken off the thread (empty when there is none).
std::wstring TakeErrorDescription();
