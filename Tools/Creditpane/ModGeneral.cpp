/*
 * Turns failed COM results into the run-time errors the about box raises, writes error numbers in
 * hexadecimal and shows them in the error box, whose long form takes its number from HexNumber.
 */
#include "Tools/Creditpane/ModGeneral.h"

#include <cstdint>

#include "Platform/Ui/MessageBox.h"

namespace creditpane {

VbError ErrorOfResult(HRESULT hr, std::wstring description) {
  VbError error;
  const auto code = static_cast<std::uint32_t>(hr);
  // Example: 0x800A0035 keeps only its low word, 53; a code of any other facility stays whole, as
  // its negative long value.
  error.number = (code & 0xFFFF0000u) == 0x800A0000u ? static_cast<long>(code & 0xFFFFu) : static_cast<long>(hr);
  if (description.empty()) {
    // Trailing CR and LF are trimmed from the system text; a text made of nothing else ends empty
    // and falls to "Automation error".
    description = SystemMessageText(hr);
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r')) description.pop_back();
  }
  error.description = description.empty() ? L"Automation error" : description;
  return error;
}

std::wstring HexNumber(long number) {
  auto value = static_cast<std::uint32_t>(number);
  if (value == 0) return L"0";
  std::wstring digits;
  while (value != 0) {
    // Digits are prepended four bits at a time: 255 gives "FF", and -1, read as its 32-bit
    // pattern, gives "FFFFFFFF".
    digits.insert(digits.begin(), L"0123456789ABCDEF"[value & 0xFu]);
    value >>= 4;
  }
  return digits;
}

namespace ModGeneral {

void ReportError(const VbError& error, const std::wstring& procedure) {
  // The layer has no mouse pointer of its own to reset: a box is shown as it is.
  constexpr long kObjectErrorPlus1000 = -2147220504;  // 0x800403E8
  std::wstring text;
  if (error.number == kObjectErrorPlus1000) {
    text = error.description;
  } else {
    text = std::wstring(L"An error occurred in the COM add-in named '") + kLibraryTitle + L"'.\r\n" + L"Error #:" +
           HexNumber(error.number) + L"\r\n" + error.description + L"\r\n" + L"Occurred in: " + procedure;
  }
  MessageBox(0, text, L"Oxa PDM Integration", MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace ModGeneral

}  // namespace creditpane
