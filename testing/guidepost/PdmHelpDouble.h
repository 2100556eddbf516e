// "Guidepost.PdmHelp" for tests: while a ScopedPdmHelp lives, the ProgID and class id of PdmHelp
// create objects whose Run(tag, folder) is recorded and answers with the scripted code and value.
#pragma once

#include <string>
#include <vector>

#include "Platform/OleAuto/Wrappers.h"

namespace guidepostdouble {

struct RunCall {
  std::wstring tag;
  std::wstring folder;
};

class ScopedPdmHelp {
 public:
  ScopedPdmHelp();
  ~ScopedPdmHelp();
  ScopedPdmHelp(const ScopedPdmHelp&) = delete;
  ScopedPdmHelp& operator=(const ScopedPdmHelp&) = delete;
  HRESULT Result() const { return hr_; }

  std::vector<RunCall> Calls() const;
  // What Run answers: its HRESULT and the value handed back to a caller that asks for one.
  void Answer(HRESULT hr, const _variant_t& value = _variant_t());
  // Creation itself fails with this code (REGDB_E_CLASSNOTREG: as if not installed).
  void FailCreation(HRESULT hr);

 private:
  HRESULT hr_;
  unsigned long cookie_ = 0;
};

}  // namespace guidepostdouble
