// The Office add-in designers as doubles: while a ScopedDesigners lives, the designers' class ids
// make doubles, and Make() gives one as if its application had loaded it. A double stores a header
// where the real designers do (Word: the document variable "PdmDocHeader"; Excel, PowerPoint and
// Project: the custom properties "PdmDocHeader_1", "PdmDocHeader_2", ... of 255 characters each;
// Outlook: kept for SetOutlookPdmDocHeader), opens files in its simulated application, and records
// every member called. Any member may be scripted to fail: SetPdmDocHeader then stores nothing and
// leaves its status as it was (as the real one never raises); the others raise.
#pragma once

#include <string>
#include <vector>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Unknown.h"

namespace addindouble {

enum class Kind { Word, Excel, PowerPoint, Outlook, Project };

struct DesignerCall {
  Kind kind;
  std::wstring member;
  std::wstring detail;  // the file, the header or the action, as the member has one
  bool fresh;           // made by class id (not by Make)
};

class ScopedDesigners {
 public:
  ScopedDesigners();
  ~ScopedDesigners();
  ScopedDesigners(const ScopedDesigners&) = delete;
  ScopedDesigners& operator=(const ScopedDesigners&) = delete;
  HRESULT Result() const { return hr_; }

  // A designer as its application loads it (not counted as fresh).
  ComPtr<IDispatch> Make(Kind kind);
  std::vector<DesignerCall> Calls() const;
  // The members called, as "Word.SetPdmDocHeader" and so on, in order.
  std::vector<std::wstring> Names() const;
  void ClearCalls();
  void Fail(Kind kind, const std::wstring& member, bool fail = true);
  // The header an Outlook double keeps.
  std::wstring KeptOutlookHeader() const;

 private:
  HRESULT hr_ = S_OK;
  std::vector<unsigned long> cookies_;
};

const wchar_t* KindName(Kind kind);

}  // namespace addindouble
