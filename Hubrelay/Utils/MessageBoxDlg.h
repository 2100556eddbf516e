// The hub's own modal message box: the message number, button labels from the message table,
// "Yes to All" and "No to All", the "Use Check Out Major" check box, and a box that can grow to
// fit a long text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/OleAuto/Types.h"
#include "Platform/Ui/Dialog.h"

namespace hubrelay {

// Control ids of the message box (dialog 105).
constexpr int IDD_MESSAGE_BOX = 105;
constexpr int IDC_MSGBOX_BUTTON1 = 1;
constexpr int IDC_MSGBOX_BUTTON2 = 2;
constexpr int IDC_MSGBOX_BUTTON3 = 3;
constexpr int IDC_MSGBOX_BUTTON4 = 4;
constexpr int IDC_MSGBOX_BUTTON5 = 5;
constexpr int IDC_MSGBOX_CHECKOUT_MAJOR = 201;
constexpr int IDC_MSGBOX_NUMBER = 202;
constexpr int IDC_MSGBOX_ICON = 203;
constexpr int IDC_MSGBOX_TEXT = 204;

// Icon resources of the box types.
constexpr int IDI_MSGBOX_ERROR = 209;     // 0x10
constexpr int IDI_MSGBOX_QUESTION = 207;  // 0x20
constexpr int IDI_MSGBOX_OTHER = 206;     // 0x30 and every other value

// Box types beyond the system's button sets: Yes, No, Cancel, Yes to All (6) and the same with
// No to All (7). A type whose bits above the low byte equal 0x2000 shows the check box.
constexpr UINT kBoxYesNoCancelYesToAll = 6;
constexpr UINT kBoxYesNoCancelAll = 7;
constexpr UINT kBoxCheckOutMajor = 0x2000;

// End codes beyond the system's: Yes to All and No to All.
constexpr int IDYESTOALL = 4;
constexpr int IDNOTOALL = 5;

// Whether the box grows to fit its text (the server preference RESIZE_MESSAGE_BOX). Off until the
// preferences set a source.
void SetResizeMessageBoxSource(std::function<bool()> source);
bool ResizeMessageBoxToText();

class CMessageBoxDlg {
 public:
  CMessageBoxDlg(UINT boxType, long messageNumber, std::wstring text, std::wstring caption,
                 bool showCheckBox = false);
  ~CMessageBoxDlg();
  CMessageBoxDlg(const CMessageBoxDlg&) = delete;
  CMessageBoxDlg& operator=(const CMessageBoxDlg&) = delete;

  // Runs the box modally, owned by `owner`; the end code (6 Yes, 7 No, 2 Cancel, 1 OK, 4 Yes to
  // All, 5 No to All, by button and type).
  int DoModal(HWND owner);
  // 1 when the check box was shown and checked, else 0.
  int GetCheckState() const;

  // The end code that button `id` gives for a box type.
  static int EndCodeFor(UINT boxType, int id);
  // The dialog model, as built (for the backend and for checks after the run).
  const ui::Dialog& Model() const { return *dialog_; }

 private:
  void BuildDialog();
  void OnInit(ui::Dialog& d);
  void FitToText(ui::Dialog& d);
  void OnClose(ui::Dialog& d);

  UINT type_;
  long number_;
  std::wstring text_;
  std::wstring caption_;
  bool checkBoxShown_;
  bool checked_ = false;
  bool shown_ = false;
  std::optional<ui::Font> numberFont_;  // made on the first showing, given to the number label at each showing
  std::unique_ptr<ui::Dialog> dialog_;
};

}  // namespace hubrelay
