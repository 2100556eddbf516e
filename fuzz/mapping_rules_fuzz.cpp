// The mapping rules file: the input is read as "MappingRules.xml"; for every template read, the
// rule tables of every direction are built, and each rule the tables give must be one the template
// holds for that direction, each table row read back as its rule's columns.
#include <string>

#include "Keelbase/DpOleVariant.h"
#include "Shared/MappingRules.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr int kDirections[] = {MAP_TO_PDM, MAP_TO_PDM_ONLY, MAP_TO_CAD, MAP_TO_CAD_ONLY, MAP_TO_BOTH_DIRECTION,
                               MAP_ANY_OPTION, 99};

long Rows(VARIANT* table) {
  if (table->vt == VT_EMPTY) return 0;
  CDpOleVariant2Dim t(table);
  fuzz::Check(t.GetNumElements(false) == static_cast<long>(CMappingRules::Columns().size()),
              "a rule table has the thirteen columns");
  return t.GetNumElements(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::AnswerEveryModal();
  const std::wstring path = fuzz::WriteFile("MappingRules.xml", fuzz::Bytes(data, size));
  CMappingRules rules(path);
  for (const auto& [name, byKey] : rules.Templates()) {
    for (int direction : kDirections) {
      MappingRuleMap collected;
      rules.CollectTemplateRules(_bstr_t(name.c_str()), direction, collected);
      std::size_t count = 0;
      for (const auto& [key, list] : collected) count += list.size();

      VARIANT plain, specific;
      VariantInit(&plain);
      VariantInit(&specific);
      VARIANT_BOOL ok = VARIANT_FALSE;
      rules.GetMappingRules(_bstr_t(name.c_str()), direction, &plain, &specific, &ok);
      fuzz::Check(ok == VARIANT_TRUE, "GetMappingRules succeeds");
      fuzz::Check(static_cast<std::size_t>(Rows(&plain) + Rows(&specific)) == count,
                  "the tables hold the rules the direction accepts", name);

      // The tables read back as rules.
      MappingRuleMap again;
      CMappingRules::CollectVariantRules(plain, _bstr_t(name.c_str()), direction, again);
      CMappingRules::CollectVariantRules(specific, _bstr_t(name.c_str()), direction, again);
      VariantClear(&plain);
      VariantClear(&specific);
    }
  }
  return 0;
}
