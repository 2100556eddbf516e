// Typed values from texts: the values of server fields and mapping rules are turned into VARIANTs
// before they are written into documents. Numbers are read under an explicit locale (English, or
// the user's), never under whatever the C run time's locale happens to be; dates written month/day/
// year are rewritten in the user's short date format.
#pragma once

#include <string>

#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/OleAuto.h"

class CLocaleUtility {
 public:
  // Keeps the C run time's locale in force now; the destructor puts it back, whatever the callers
  // set meanwhile.
  CLocaleUtility();
  virtual ~CLocaleUtility();
  CLocaleUtility(const CLocaleUtility&) = delete;
  CLocaleUtility& operator=(const CLocaleUtility&) = delete;

  // A text as a value of a field type (tagFIELDS_TYPES):
  //   0 string: VT_BSTR copy (a null text gives a VT_BSTR holding null);
  //   1 date:   VT_BSTR of FormatUserDate; an empty or null text gives a VT_BSTR holding null;
  //   2 long:   VT_I4 of the leading decimal number (0 when none; held at the 32-bit limits);
  //   3 double: VT_R8 of the leading number (0 when none); the decimal separator is the English
  //             "." with `english`, else the user's;
  //   4 time:   VT_BSTR of FormatUserDate (the same rule as dates);
  //   other:    VT_EMPTY.
  // With `english`, the C run time's locale is afterwards the one kept at the start.
  _variant_t StringToVariant(const wchar_t* text, int kind, bool english);

  // "month/day/year" in the user's short date format. A text that begins with "F" comes back as it
  // is, whole at any length; a null text, one without two "/", or a date that does not exist gives an empty text.
  std::wstring FormatUserDate(const wchar_t* text);

  static constexpr const wchar_t* kEnglishLocale = L"English_USA.1252";

 private:
  std::string startLocale_;
};
