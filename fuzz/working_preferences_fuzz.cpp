// The working-preference ".ini" reader: the input is read as a vendor's preference file. What it
// holds is saved over it, and the file saved must read back to the same preferences (names, values
// and scopes); every value must read by its name.
#include <string>

#include "Hubrelay/Preferences/WorkingPreferences.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/OleAuto.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::wstring Cell(const _variant_t& table, LONG row, LONG column) {
  CDpOleVariant2Dim view(const_cast<VARIANT*>(static_cast<const VARIANT*>(&table)));
  BSTR cell = view.GetString(row, column, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA);
  fuzz::Check(cell != nullptr, "a cell of the table reads");
  std::wstring text(cell, SysStringLen(cell));
  SysFreeString(cell);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring path = fuzz::WriteFile("Hubrelay_Preferences_Fuzz.ini", fuzz::Bytes(data, size));
  hubrelay::CWorkingPreferences read(path);
  const _variant_t table = read.ToArray();

  fuzz::Check(read.Save(), "the preferences save");
  hubrelay::CWorkingPreferences again(path);
  const _variant_t tableAgain = again.ToArray();
  fuzz::Check(table.vt == tableAgain.vt, "the saved preferences read back");
  if (table.vt == VT_EMPTY) return 0;
  fuzz::Check(table.vt == (VT_ARRAY | VT_BSTR), "the preferences are a table of texts");
  const LONG rows = CDpOleVariant2Dim(const_cast<VARIANT*>(static_cast<const VARIANT*>(&table))).GetNumElements(true);
  fuzz::Check(CDpOleVariant2Dim(const_cast<VARIANT*>(static_cast<const VARIANT*>(&tableAgain))).GetNumElements(true) == rows,
              "as many preferences read back as were saved");
  for (LONG r = 0; r < rows; ++r) {
    const std::wstring name = Cell(table, r, 0);
    for (LONG c = 0; c < 3; ++c)
      fuzz::Check(Cell(table, r, c) == Cell(tableAgain, r, c), "a saved preference reads back unchanged", name);
    fuzz::Check(read.GetValue(name) == Cell(table, r, 1), "a preference reads by its name", name);
  }
  return 0;
}
