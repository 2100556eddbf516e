/*
 * Implements a message box as a ui::Dialog built from a template of five push buttons, a hidden
 * check box, a number label, the text and an icon. The constructor builds the dialog, and each
 * DoModal after the first rebuilds it so nothing of an earlier showing remains. At init, OnInit
 * labels and hides buttons by the low four bits of the box type and picks the icon from the next
 * four. It also grows the box to fit its text when the process-wide resize source returns true. A
 * click on any of the five buttons ends the dialog with EndCodeFor's code, and OnClose saves the
 * tick so GetCheckState can report it once the dialog has ended.
 */
#include "Hubrelay/Utils/MessageBoxDlg.h"

#include <algorithm>
#include <mutex>

#include "Hubrelay/Utils/HubUtils.h"

namespace hubrelay {

namespace {

// Message-table ids of the labels.
constexpr long kLabelCheckOutMajor = 20000;
constexpr long kLabelOk = 20001;
constexpr long kLabelYes = 20002;
constexpr long kLabelNo = 20003;
constexpr long kLabelCancel = 20004;
constexpr long kLabelYesToAll = 20005;
constexpr long kLabelNoToAll = 20006;

// Dialog units of one average character of the box's font, across and down.
constexpr int kCharWidth = 4;
constexpr int kLineHeight = 8;
// Room kept right of the last button.
constexpr int kRightMargin = 6;

// A function-local static, so the mutex exists at first use whatever the order of static
// initialisation.
std::mutex& SourceMutex() {
  static std::mutex m;
  return m;
}
std::function<bool()>& ResizeSource() {
  static std::function<bool()> source;
  return source;
}

// The low four bits select the button set; 0x23 gives set 3.
UINT ButtonsOf(UINT type) { return type & 0x0F; }
// The check box is asked for only when all bits above the low byte equal kBoxCheckOutMajor
// exactly.
bool ShowsCheckBox(UINT type) { return (type & ~0xFFu) == kBoxCheckOutMajor; }

}  // namespace

void SetResizeMessageBoxSource(std::function<bool()> source) {
  std::lock_guard<std::mutex> lock(SourceMutex());
  ResizeSource() = std::move(source);
}

// The source is copied under the lock and called outside it, so the lock is not held while it
// runs. With no source set, the box keeps its template size.
bool ResizeMessageBoxToText() {
  std::function<bool()> source;
  {
    std::lock_guard<std::mutex> lock(SourceMutex());
    source = ResizeSource();
  }
  return source ? source() : false;
}

CMessageBoxDlg::CMessageBoxDlg(UINT boxType, long messageNumber, std::wstring text, std::wstring caption,
                               bool showCheckBox)
    : type_(boxType),
      number_(messageNumber),
      text_(std::move(text)),
      caption_(std::move(caption)),
      checkBoxShown_(showCheckBox) {
  BuildDialog();
}

// The box as its template gives it: each showing starts from here, so nothing of an earlier
// showing (a tick, a box grown to its text) carries over.
void CMessageBoxDlg::BuildDialog() {
  dialog_ = std::make_unique<ui::Dialog>(IDD_MESSAGE_BOX, L"Dialog", ui::Rect{0, 0, 341, 95},
                                         ui::Font{L"MS Sans Serif", 8});
  ui::DialogStyle style;
  style.caption = true;
  style.modalFrame = true;
  style.centred = true;
  style.setForeground = true;
  style.systemModal = true;
  style.toolWindow = true;
  dialog_->SetStyle(style);
  ui::Dialog& d = *dialog_;
  d.AddPushButton(IDC_MSGBOX_BUTTON1, L"OK", {120, 75, 50, 14}, true);
  d.AddPushButton(IDC_MSGBOX_BUTTON2, L"Cancel", {175, 75, 50, 14});
  d.AddPushButton(IDC_MSGBOX_BUTTON3, L"No", {230, 75, 50, 14});
  d.AddPushButton(IDC_MSGBOX_BUTTON4, L"Yes To All", {285, 75, 50, 14});
  // Beside the others, on their line; the dialog widens to hold it when it is shown.
  d.AddPushButton(IDC_MSGBOX_BUTTON5, L"No To All", {340, 75, 50, 14});
  d.AddCheckBox(IDC_MSGBOX_CHECKOUT_MAJOR, L"Use Check Out Major", {32, 75, 84, 10}).Show(false);
  d.AddStaticText(IDC_MSGBOX_NUMBER, L"#Num", {2, 84, 30, 8});
  d.AddStaticText(IDC_MSGBOX_TEXT, L"Message", {32, 7, 300, 65});
  d.AddStaticIcon(IDC_MSGBOX_ICON, ui::Icon{}, {7, 7, 20, 20});

  d.onInit = [this](ui::Dialog& dlg) { OnInit(dlg); };
  d.onCommand = [this](ui::Dialog& dlg, int id) {
    // Only the five buttons end the dialog; any other command returns false.
    if (id < IDC_MSGBOX_BUTTON1 || id > IDC_MSGBOX_BUTTON5) return false;
    dlg.EndDialog(EndCodeFor(type_, id));
    return true;
  };
  d.onClose = [this](ui::Dialog& dlg) { OnClose(dlg); };
}

CMessageBoxDlg::~CMessageBoxDlg() = default;

// For sets 3, 4, 6 and 7, where OnInit labels the first two buttons Yes and No, they give 6 and 7;
// otherwise they give 1 and 2. The third button gives 2 for sets 3, 6 and 7 and 3 otherwise, so
// set 4's third gives 3.
int CMessageBoxDlg::EndCodeFor(UINT boxType, int id) {
  UINT buttons = ButtonsOf(boxType);
  bool yesNoFamily = buttons == 3 || buttons == 4 || buttons == 6 || buttons == 7;
  switch (id) {
    case IDC_MSGBOX_BUTTON1: return yesNoFamily ? 6 : 1;
    case IDC_MSGBOX_BUTTON2: return yesNoFamily ? 7 : 2;
    case IDC_MSGBOX_BUTTON3:
      if (buttons == 3 || buttons == 6 || buttons == 7) return 2;
      return 3;
    case IDC_MSGBOX_BUTTON4: return IDYESTOALL;
    case IDC_MSGBOX_BUTTON5: return IDNOTOALL;
    default: return id;
  }
}

int CMessageBoxDlg::DoModal(HWND owner) {
  // shown_ marks a dialog already used; rebuilding replaces dialog_, dropping any tick or growth
  // from before.
  if (shown_) BuildDialog();
  shown_ = true;
  return dialog_->DoModal(owner);
}

int CMessageBoxDlg::GetCheckState() const {
  if (!checkBoxShown_) return 0;
  // While the dialog runs, the live control is read; afterwards the value OnClose saved is used.
  if (dialog_->Running()) {
    return dialog_->Get<ui::Button>(IDC_MSGBOX_CHECKOUT_MAJOR).Checked() ? 1 : 0;
  }
  return checked_ ? 1 : 0;
}

// Estimates the text's size at kCharWidth per character and kLineHeight per line. Two lines, the
// longer of 90 characters, give 360 by 16 against the 300 by 65 control, so dx is 60 and dy is
// -49, and the dialog grows by 60 and shrinks by 49.
void CMessageBoxDlg::FitToText(ui::Dialog& d) {
  ui::Static& text = d.Get<ui::Static>(IDC_MSGBOX_TEXT);
  // Measure: the widest line across, the lines down.
  int widest = 0;
  int lines = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text_.find(L'\n', start);
    std::size_t length = (end == std::wstring::npos ? text_.size() : end) - start;
    widest = std::max(widest, static_cast<int>(length) * kCharWidth);
    ++lines;
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  int dx = widest - text.Geometry().width;
  int dy = lines * kLineHeight - text.Geometry().height;
  // Nothing changes when the text fits across and matches the height exactly.
  if (dx <= 0 && dy == 0) return;
  // A text that is shorter and no wider only shrinks the box downward.
  if (dy < 0 && dx <= 0) dx = 0;
  // Extra width beyond 100 is reduced by 100, so a dx of 250 becomes 150.
  if (dx > 100) dx -= 100;
  UINT buttons = ButtonsOf(type_);
  d.Grow(buttons == 7 ? dx + 110 : dx, dy);
  text.Grow(dx, dy);
  d.Get<ui::Static>(IDC_MSGBOX_NUMBER).Move(0, dy);
  d.Get<ui::Button>(IDC_MSGBOX_CHECKOUT_MAJOR).Move(0, dy);
  // The buttons then move further across by 165 for set 0, 110 for sets 1 and 4, and 55 for set 3.
  if (buttons == 0) dx += 165;
  else if (buttons == 1 || buttons == 4) dx += 110;
  else if (buttons == 3) dx += 55;
  for (int id = IDC_MSGBOX_BUTTON1; id <= IDC_MSGBOX_BUTTON5; ++id) d.Get<ui::Button>(id).Move(dx, dy);
}

void CMessageBoxDlg::OnInit(ui::Dialog& d) {
  d.Get<ui::Button>(IDC_MSGBOX_CHECKOUT_MAJOR).SetText(GetResourceText(kLabelCheckOutMajor));

  if (ResizeMessageBoxToText()) FitToText(d);

  // Bits 0x10 select the error icon and 0x20 the question icon; every other value, including 0 and
  // mixed bits, selects the third.
  UINT icon = type_ & 0xF0;
  int iconId = icon == 0x10 ? IDI_MSGBOX_ERROR : icon == 0x20 ? IDI_MSGBOX_QUESTION : IDI_MSGBOX_OTHER;
  // The pictures of the three icons are the system's error, question and warning icons.
  ui::Icon::Kind look = icon == 0x10 ? ui::Icon::Kind::Error : icon == 0x20 ? ui::Icon::Kind::Question : ui::Icon::Kind::Warning;
  d.Get<ui::Static>(IDC_MSGBOX_ICON).SetIcon(ui::Icon::FromResource(iconId, look));

  ui::Static& number = d.Get<ui::Static>(IDC_MSGBOX_NUMBER);
  // The number font is taken from the dialog once with height -11 and kept across showings, since
  // numberFont_ survives BuildDialog.
  if (!numberFont_) {
    numberFont_ = d.GetFont();
    numberFont_->height = -11;
  }
  number.SetFont(*numberFont_);
  number.SetText(L"#" + std::to_wstring(number_));
  d.Get<ui::Static>(IDC_MSGBOX_TEXT).SetText(text_);
  d.SetCaption(caption_);

  auto button = [&d](int id) -> ui::Button& { return d.Get<ui::Button>(id); };
  auto label = [&](int id, long textId) { button(id).SetText(GetResourceText(textId)); };
  auto hide = [&](int from) {
    for (int id = from; id <= IDC_MSGBOX_BUTTON5; ++id) button(id).Show(false);
  };
  switch (ButtonsOf(type_)) {
    case 0: {
      // A lone OK is moved to the second button's place.
      label(IDC_MSGBOX_BUTTON1, kLabelOk);
      ui::Rect r = button(IDC_MSGBOX_BUTTON1).Geometry();
      ui::Rect place = button(IDC_MSGBOX_BUTTON2).Geometry();
      r.x = place.x;
      r.y = place.y;
      button(IDC_MSGBOX_BUTTON1).SetGeometry(r);
      hide(IDC_MSGBOX_BUTTON2);
      break;
    }
    case 1:
      label(IDC_MSGBOX_BUTTON1, kLabelOk);
      label(IDC_MSGBOX_BUTTON2, kLabelCancel);
      hide(IDC_MSGBOX_BUTTON3);
      break;
    case 3:
      label(IDC_MSGBOX_BUTTON1, kLabelYes);
      label(IDC_MSGBOX_BUTTON2, kLabelNo);
      label(IDC_MSGBOX_BUTTON3, kLabelCancel);
      hide(IDC_MSGBOX_BUTTON4);
      break;
    case 4:
      label(IDC_MSGBOX_BUTTON1, kLabelYes);
      label(IDC_MSGBOX_BUTTON2, kLabelNo);
      hide(IDC_MSGBOX_BUTTON3);
      break;
    case 6:
      label(IDC_MSGBOX_BUTTON1, kLabelYes);
      label(IDC_MSGBOX_BUTTON2, kLabelNo);
      label(IDC_MSGBOX_BUTTON3, kLabelCancel);
      label(IDC_MSGBOX_BUTTON4, kLabelYesToAll);
      hide(IDC_MSGBOX_BUTTON5);
      break;
    case 7:
      label(IDC_MSGBOX_BUTTON1, kLabelYes);
      label(IDC_MSGBOX_BUTTON2, kLabelNo);
      label(IDC_MSGBOX_BUTTON3, kLabelCancel);
      label(IDC_MSGBOX_BUTTON4, kLabelYesToAll);
      label(IDC_MSGBOX_BUTTON5, kLabelNoToAll);
      break;
    default:
      break;  // the template's five buttons and labels
  }

  // Every shown button lies inside the dialog.
  ui::Rect box = d.Geometry();
  for (int id = IDC_MSGBOX_BUTTON1; id <= IDC_MSGBOX_BUTTON5; ++id) {
    const ui::Button& b = button(id);
    if (!b.Visible()) continue;
    box.width = std::max(box.width, b.Geometry().x + b.Geometry().width + kRightMargin);
  }
  d.SetGeometry(box);

  // Once a type asks for the check box, checkBoxShown_ stays set for later showings of this
  // object.
  if (ShowsCheckBox(type_)) checkBoxShown_ = true;
  if (checkBoxShown_) button(IDC_MSGBOX_CHECKOUT_MAJOR).Show(true);
}

void CMessageBoxDlg::OnClose(ui::Dialog& d) {
  // The tick is saved before the dialog ends, so GetCheckState can still report it afterwards.
  checked_ = checkBoxShown_ && d.Get<ui::Button>(IDC_MSGBOX_CHECKOUT_MAJOR).Checked();
}

}  // namespace hubrelay
