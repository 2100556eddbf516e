// The hub's preferences file ("Hubrelay_Preferences.xml", fetched from the server): the input is read
// as the file and every answer asked for the vendors and extensions it names.
#include <string>

#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Platform/Xml/Dom.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring path = fuzz::WriteFile("Hubrelay_Preferences.xml", fuzz::Bytes(data, size));
  try {
    hubrelay::CHubrelayPreferences preferences(path);
    // The keys the file names, and one it does not.
    std::vector<std::wstring> keys = {L"", L"UGNX"};
    Xml::Document doc;
    if (doc.load(path)) {
      for (const Xml::Node& attribute : doc.selectNodes(L"//@*")) {
        if (keys.size() > 64) break;
        keys.push_back(attribute.text());
      }
    }
    for (const std::wstring& key : keys) {
      (void)preferences.IsSelectiveCheckOut(key);
      (void)preferences.IgnoreItems(key);
      (void)preferences.IsSetMainItemDialogDisabled(key);
      (void)preferences.UseUniqueFileNames(key);
      (void)preferences.OpenWithStructureInfo(key);
      (void)preferences.OpenWithAppFormatInfo(key);
      fuzz::Check(!preferences.GetQuerySearchDefault(key).empty(), "a query search default is never empty");
      fuzz::Check(!preferences.GetOriginatingAppForExtension(key).empty(), "an originating application is never empty");
    }
    const _variant_t records = preferences.GetPreferenceRecords();
    fuzz::Check(records.vt == VT_EMPTY || records.vt == (VT_ARRAY | VT_BSTR), "the records are a table of texts");
    (void)preferences.GetReadItemTitleBlockCondition();
  } catch (const _com_error& e) {
    fuzz::Check(e.Error() == E_POINTER, "a file the hub cannot use fails with E_POINTER");
  }
  return 0;
}
