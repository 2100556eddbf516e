// The message box as a model: what a box of a given type shows and which answers it offers.
#pragma once

#include <string>
#include <vector>

#include "Platform/OleAuto/Types.h"
#include "Platform/Ui/Controls.h"

namespace ui {

enum class Modality { Application, System, Task };

struct MessageBoxModel {
  std::wstring text;
  std::wstring caption;
  UINT type = 0;

  // False for a button set or icon the platform does not know; such a box is never shown.
  bool Valid() const;
  // The answers of the buttons, left to right (IDOK, IDCANCEL, IDYES, ...).
  std::vector<int> Buttons() const;
  std::vector<std::wstring> ButtonLabels() const;
  // The answer of the default button (MB_DEFBUTTONn; past the last button, the first).
  int DefaultAnswer() const;
  // The answer Escape gives: IDCANCEL when the box has Cancel, IDOK for an OK-only box, else 0
  // (Escape does nothing).
  int EscapeAnswer() const;
  bool Offers(int answer) const;
  Icon::Kind IconKind() const;
  Modality GetModality() const;
};

// "OK", "Cancel", "Yes", ... for an answer; "answer 42" for an unknown one.
std::wstring AnswerName(int answer);

}  // namespace ui
