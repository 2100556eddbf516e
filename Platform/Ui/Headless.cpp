/*
 * Drives every modal from a scripted list of steps and keeps a record of each modal shown. Each
 * Run method snapshots the modal into a ShownRecord through Record, counts itself as open on its
 * thread with a DepthGuard, then loops on NextStep. NextStep hands out the next step only if it
 * matches the record and fits the modal's kind, and runs callback steps on the spot. The loop
 * applies each step to the model object and pumps pending messages; it ends with Finish, or with
 * Fail, which records the message and throws ScriptFailure. The script cursor, records, failures,
 * pointer changes and depths share one mutex, and Fail takes that mutex itself, so callers release
 * it before calling Fail.
 */
#include "Platform/Ui/Headless.h"

#include <unordered_map>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/MessageBox.h"

namespace ui {

namespace {

std::wstring Quote(const std::wstring& text) { return L"'" + text + L"'"; }

std::wstring JoinInts(const std::vector<int>& values) {
  std::wstring out;
  // Puts ", " only between values: {0, 2} gives "0, 2", and an empty vector gives an empty string.
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? L", " : L"") + std::to_wstring(values[i]);
  return out;
}

// The separator goes only between texts, never before the first or after the last.
std::wstring JoinTexts(const std::vector<std::wstring>& values, const wchar_t* sep) {
  std::wstring out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? sep : L"") + values[i];
  return out;
}

// The return after the switch covers a value outside the enumerators; for those the name falls
// back to "modal".
const wchar_t* ShownName(ShownKind kind) {
  switch (kind) {
    case ShownKind::Dialog: return L"dialog";
    case ShownKind::MessageBox: return L"message box";
    case ShownKind::FileOpen: return L"file-open picker";
    case ShownKind::FileSave: return L"file-save picker";
    case ShownKind::Folder: return L"folder picker";
    case ShownKind::PopupMenu: return L"pop-up menu";
  }
  return L"modal";
}

// Callback steps fit any modal. A ChooseMenu step with a nonzero control is a context menu inside
// a dialog. With control 0 (as ChoosePopup builds it) it fits only a pop-up menu, so one step kind
// serves both without ambiguity.
bool Fits(const Step& step, ShownKind kind) {
  using K = Step::Kind;
  if (step.kind == K::Callback) return true;
  switch (kind) {
    case ShownKind::Dialog:
      return step.kind == K::Press || step.kind == K::Enter || step.kind == K::Escape || step.kind == K::CloseBox ||
             step.kind == K::CheckRows || step.kind == K::SelectRows || step.kind == K::Type ||
             step.kind == K::PickTree || step.kind == K::ChooseEntry ||
             (step.kind == K::ChooseMenu && step.control != 0);
    case ShownKind::MessageBox:
      return step.kind == K::Answer || step.kind == K::Enter || step.kind == K::Escape;
    case ShownKind::FileOpen:
    case ShownKind::FileSave:
    case ShownKind::Folder:
      return step.kind == K::PickPath || step.kind == K::Enter || step.kind == K::Cancel || step.kind == K::Escape;
    case ShownKind::PopupMenu:
      return (step.kind == K::ChooseMenu && step.control == 0) || step.kind == K::Cancel ||
             step.kind == K::Escape;
  }
  return false;
}

// Each part the expectation sets must equal the record, and unset parts always pass. A dialog id
// also demands a Dialog record, so Expect::Dialog(5) never matches a box whose dialogId happens to
// be 0 or 5.
bool Matches(const Expect& e, const ShownRecord& r) {
  if (e.caption && *e.caption != r.caption) return false;
  if (e.dialogId && (r.kind != ShownKind::Dialog || *e.dialogId != r.dialogId)) return false;
  if (e.text && *e.text != r.text) return false;
  return true;
}

// Captures the dialog as it stands when first shown; later changes are not reflected. Every
// control lands in controls, and list views and trees are also copied into lists and trees. The
// dynamic_cast chain stops at the first class that matches.
ShownRecord SnapshotDialog(const Dialog& d) {
  ShownRecord r;
  r.kind = ShownKind::Dialog;
  r.caption = d.Caption();
  r.dialogId = d.Id();
  r.geometry = d.Geometry();
  r.twips = d.InTwips();
  r.font = d.GetFont();
  r.background = d.BackgroundPicture();
  for (const auto& c : d.Controls()) {
    ControlRecord cr;
    cr.id = c->Id();
    cr.kind = c->Kind();
    cr.text = c->Text();
    cr.enabled = c->Enabled();
    cr.visible = c->Visible();
    cr.focused = c->HasFocus();
    cr.geometry = c->Geometry();
    if (auto* b = dynamic_cast<const Button*>(c.get())) {
      cr.checked = b->Checked();
      cr.isDefault = b->IsDefault();
    } else if (auto* s = dynamic_cast<const Static*>(c.get())) {
      cr.icon = s->GetIcon();
      cr.etched = s->Etched();
      cr.picture = s->IsPicture();
    } else if (auto* e = dynamic_cast<const Edit*>(c.get())) {
      // Replaces the raw text with what the edit displays, so a password edit is recorded as
      // shown.
      cr.text = e->DisplayText();
    } else if (auto* l = dynamic_cast<const ListBox*>(c.get())) {
      cr.entries = l->Entries();
      cr.curSel = l->CurSel();
      // A list box's text becomes its selected entry; with no selection (CurSel -1) the control's
      // own text stays.
      if (l->CurSel() >= 0) cr.text = l->Entry(l->CurSel());
    } else if (auto* lv = dynamic_cast<const ListView*>(c.get())) {
      ListRecord lr;
      lr.id = lv->Id();
      lr.columns = lv->Columns();
      for (int i = 0; i < lv->RowCount(); ++i) {
        const ListRow& row = lv->Row(i);
        lr.rows.push_back(
            ListRowRecord{row.texts, row.image, row.stateImage, row.stateImage == 2, row.selected, row.textColour});
      }
      r.lists.push_back(std::move(lr));
    } else if (auto* tv = dynamic_cast<const TreeView*>(c.get())) {
      TreeRecord tr;
      tr.id = tv->Id();
      tr.columns = tv->Columns();
      tr.headerHeight = tv->HeaderHeight();
      // The walk lists a row after its parent: a row's depth is its parent's and one, found without
      // climbing to the top from every row.
      std::unordered_map<TreeItem, int> depths;
      for (TreeItem item : tv->Walk()) {
        const TreeNode& n = tv->Node(item);
        // depths.at throws std::out_of_range if a parent has not been seen yet. For example, a
        // top-level row gets depth 0, its child 1, and a grandchild 2.
        const int depth = n.parent == TVI_ROOT ? 0 : depths.at(n.parent) + 1;
        depths.emplace(item, depth);
        TreeRowDisplay shown = tv->Display(item);
        tr.items.push_back(TreeItemRecord{depth, std::move(shown.text), shown.image, n.expanded, n.selectedState});
      }
      r.trees.push_back(std::move(tr));
    }
    r.controls.push_back(std::move(cr));
  }
  return r;
}

}  // namespace

// what() carries the UTF-8 form for std::exception users, while Message() keeps the wide text
// unchanged.
ScriptFailure::ScriptFailure(const std::wstring& message)
    : std::runtime_error(Utf8(message)), message_(message) {}

// Dialog id 201 with caption "Opts" gives "dialog 201 'Opts'". A text alone, "Hi", gives "text
// 'Hi'". With nothing set the result is "anything".
std::wstring Expect::Describe() const {
  std::wstring out;
  if (dialogId) out += L"dialog " + std::to_wstring(*dialogId);
  if (caption) out += (out.empty() ? L"caption " : L" ") + Quote(*caption);
  if (text) out += (out.empty() ? L"text " : L" saying ") + Quote(*text);
  return out.empty() ? L"anything" : out;
}

// ---- Steps ---------------------------------------------------------------------------------------

namespace {
// Only kind and expectation are set; every other field keeps the Step defaults (control 0, target
// -1, filter -1, check true, item 0).
Step Make(Step::Kind kind, Expect e) {
  Step s;
  s.kind = kind;
  s.expect = std::move(e);
  return s;
}
}  // namespace

Step Step::Press(Expect e, int buttonId) {
  Step s = Make(Kind::Press, std::move(e));
  s.control = buttonId;
  return s;
}
Step Step::Enter(Expect e) { return Make(Kind::Enter, std::move(e)); }
Step Step::Escape(Expect e) { return Make(Kind::Escape, std::move(e)); }
Step Step::CloseBox(Expect e) { return Make(Kind::CloseBox, std::move(e)); }
Step Step::CheckRows(Expect e, int listId, std::vector<int> rows, bool checked) {
  Step s = Make(Kind::CheckRows, std::move(e));
  s.control = listId;
  s.rows = std::move(rows);
  s.check = checked;
  return s;
}
Step Step::SelectRows(Expect e, int listId, std::vector<int> rows) {
  Step s = Make(Kind::SelectRows, std::move(e));
  s.control = listId;
  s.rows = std::move(rows);
  return s;
}
Step Step::Type(Expect e, int editId, std::wstring text) {
  Step s = Make(Kind::Type, std::move(e));
  s.control = editId;
  s.text = std::move(text);
  return s;
}
Step Step::PickTree(Expect e, int treeId, std::vector<std::wstring> path) {
  Step s = Make(Kind::PickTree, std::move(e));
  s.control = treeId;
  s.path = std::move(path);
  return s;
}
// Shares the PickTree kind with PickTree. A nonzero item wins over the path both in RunDialog and
// in Describe.
Step Step::PickTreeItem(Expect e, int treeId, TreeItem item) {
  Step s = Make(Kind::PickTree, std::move(e));
  s.control = treeId;
  s.item = item;
  return s;
}
Step Step::ChooseMenu(Expect e, int controlId, int target, std::wstring entryText) {
  Step s = Make(Kind::ChooseMenu, std::move(e));
  s.control = controlId;
  s.target = target;
  s.text = std::move(entryText);
  return s;
}
// Leaves control at 0, which is how Fits and Describe tell a pop-up menu choice from a
// context-menu one.
Step Step::ChoosePopup(Expect e, std::wstring entryText) {
  Step s = Make(Kind::ChooseMenu, std::move(e));
  s.text = std::move(entryText);
  return s;
}
Step Step::ChooseEntry(Expect e, int controlId, std::wstring text) {
  Step s = Make(Kind::ChooseEntry, std::move(e));
  s.control = controlId;
  s.text = std::move(text);
  return s;
}
Step Step::Answer(Expect e, int answer) {
  Step s = Make(Kind::Answer, std::move(e));
  s.answer = answer;
  return s;
}
Step Step::PickFile(Expect e, std::vector<std::wstring> paths, int filterIndex) {
  Step s = Make(Kind::PickPath, std::move(e));
  s.path = std::move(paths);
  s.filter = filterIndex;
  return s;
}
// Stored as a one-element path list, so the folder loop reads it with front().
Step Step::PickFolder(Expect e, std::wstring path) {
  Step s = Make(Kind::PickPath, std::move(e));
  s.path = {std::move(path)};
  return s;
}
Step Step::Cancel(Expect e) { return Make(Kind::Cancel, std::move(e)); }
Step Step::Run(Expect e, std::function<void(Modal&)> callback) {
  Step s = Make(Kind::Callback, std::move(e));
  s.callback = std::move(callback);
  return s;
}

// For example, CheckRows with rows {0, 2} of list 201 and Expect::Dialog(201) reads "check rows 0,
// 2 of list 201 (expecting dialog 201)".
std::wstring Step::Describe() const {
  std::wstring d;
  switch (kind) {
    case Kind::Press: d = L"press button " + std::to_wstring(control); break;
    case Kind::Enter: d = L"press Enter"; break;
    case Kind::Escape: d = L"press Escape"; break;
    case Kind::CloseBox: d = L"click the close box"; break;
    case Kind::CheckRows:
      d = std::wstring(check ? L"check" : L"uncheck") + L" rows " + JoinInts(rows) + L" of list " +
          std::to_wstring(control);
      break;
    case Kind::SelectRows: d = L"select rows " + JoinInts(rows) + L" of list " + std::to_wstring(control); break;
    case Kind::Type: d = L"type " + Quote(text) + L" into edit " + std::to_wstring(control); break;
    case Kind::PickTree:
      d = L"pick " + (item != 0 ? L"item " + std::to_wstring(item) : Quote(JoinTexts(path, L" / "))) +
          L" in tree " + std::to_wstring(control);
      break;
    case Kind::ChooseMenu:
      d = control != 0 ? L"choose context-menu entry " + Quote(text) + L" of control " + std::to_wstring(control)
                       : L"choose pop-up menu entry " + Quote(text);
      break;
    case Kind::ChooseEntry: d = L"choose entry " + Quote(text) + L" of control " + std::to_wstring(control); break;
    case Kind::Answer: d = L"answer " + AnswerName(answer); break;
    case Kind::PickPath: d = L"pick " + Quote(JoinTexts(path, L"; ")); break;
    case Kind::Cancel: d = L"cancel"; break;
    case Kind::Callback: d = L"run a callback"; break;
  }
  return d + L" (expecting " + expect.Describe() + L")";
}

// ---- Records -------------------------------------------------------------------------------------

const ControlRecord* ShownRecord::Control(int id) const {
  // Linear search. If two controls share an id, the first in dialog order is returned; an absent
  // id gives null. List and Tree behave the same way.
  for (const ControlRecord& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

const ListRecord* ShownRecord::List(int id) const {
  for (const ListRecord& l : lists)
    if (l.id == id) return &l;
  return nullptr;
}

const TreeRecord* ShownRecord::Tree(int id) const {
  for (const TreeRecord& t : trees)
    if (t.id == id) return &t;
  return nullptr;
}

// A dialog lists only visible controls with nonempty text, for example "dialog 201 'Opts' showing
// [1 'OK']". The "showing" part is left out when no control qualifies.
std::wstring ShownRecord::Describe() const {
  std::wstring d = ShownName(kind);
  switch (kind) {
    case ShownKind::Dialog: {
      d += L" " + std::to_wstring(dialogId) + L" " + Quote(caption);
      std::vector<std::wstring> texts;
      for (const ControlRecord& c : controls)
        if (c.visible && !c.text.empty()) texts.push_back(std::to_wstring(c.id) + L" " + Quote(c.text));
      if (!texts.empty()) d += L" showing [" + JoinTexts(texts, L", ") + L"]";
      break;
    }
    case ShownKind::MessageBox:
      d += L" " + Quote(caption) + L" saying " + Quote(text) + L" with buttons " +
           JoinTexts(buttonLabels, L", ");
      break;
    case ShownKind::PopupMenu: {
      d += L" " + Quote(caption);
      std::vector<std::wstring> texts;
      for (const MenuEntry& e : menuEntries)
        if (!e.separator) texts.push_back(Quote(e.text));
      d += L" with entries " + JoinTexts(texts, L", ");
      break;
    }
    default: d += L" " + Quote(caption); break;
  }
  // The owner's caption was read when the modal was recorded, so a later caption change does not
  // alter this text.
  if (owner != 0) d += L", owned by " + Quote(ownerCaption);
  return d;
}

// ---- The backend ---------------------------------------------------------------------------------

HeadlessBackend& HeadlessBackend::Then(Step step) {
  // Appends and returns the backend so calls chain. A step appended while a modal waits is taken
  // by that modal's next NextStep.
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back(std::move(step));
  return *this;
}

// Replaces the steps and restarts at the first one. Records and failures are kept; only Reset
// clears those.
void HeadlessBackend::SetScript(std::vector<Step> steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_ = std::move(steps);
  nextStep_ = 0;
}

std::size_t HeadlessBackend::PendingSteps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Steps not yet taken. Callback steps count as taken once NextStep has run them.
  return steps_.size() - nextStep_;
}

std::vector<std::wstring> HeadlessBackend::PendingDescriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::wstring> out;
  for (std::size_t i = nextStep_; i < steps_.size(); ++i) out.push_back(steps_[i].Describe());
  return out;
}

const ShownRecord* HeadlessBackend::Last(ShownKind kind) const {
  // Searches from the newest record, so a nested modal shown after its parent is found first.
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
    if (it->kind == kind) return &*it;
  return nullptr;
}

// depths_ is left as is: it counts modals still running, and their DepthGuards remove their own
// counts. Such a modal's next NextStep throws, because its index is now beyond shown_.
void HeadlessBackend::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.clear();
  nextStep_ = 0;
  shown_.clear();
  failures_.clear();
  pointers_.clear();
}

std::vector<int> HeadlessBackend::MousePointers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pointers_;
}

void HeadlessBackend::MousePointerChanged(int pointer) {
  std::lock_guard<std::mutex> lock(mutex_);
  pointers_.push_back(pointer);
}

// The owner's caption is read before the lock is taken. Depth counts the modals already open on
// this thread: Run methods build their DepthGuard after Record, so the first modal gets 0 and one
// opened inside it gets 1. The returned index names this record in later calls.
std::size_t HeadlessBackend::Record(ShownRecord record, HWND owner) {
  record.owner = owner;
  if (owner != 0) record.ownerCaption = GetWindowCaption(owner);
  std::lock_guard<std::mutex> lock(mutex_);
  auto open = depths_.find(GetCurrentThreadId());
  record.depth = open == depths_.end() ? 0 : open->second;
  shown_.push_back(std::move(record));
  return shown_.size() - 1;
}

std::wstring HeadlessBackend::ShownText(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index beyond the records, possible after Reset, describes itself only as "modal".
  return index < shown_.size() ? shown_[index].Describe() : std::wstring(L"modal");
}

// The lock is scoped to the braces so it is released before the throw. Callers must not hold
// mutex_ here because std::mutex is not recursive; that is why NextStep unlocks before every Fail.
void HeadlessBackend::Fail(std::size_t index, const std::wstring& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(message);
    if (index < shown_.size()) shown_[index].failure = message;
  }
  throw ScriptFailure(message);
}

// An index beyond the records, which happens after a Reset during the modal, is silently ignored.
void HeadlessBackend::Finish(std::size_t index, int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < shown_.size()) {
    shown_[index].ended = true;
    shown_[index].result = result;
  }
}

// Loops so that callback steps are consumed in place: each is checked, counted, run, and then the
// following step is fetched. The step is copied under the lock and run without it, so a callback
// may open nested modals. nextStep_ is advanced first, so those nested modals take the steps that
// come after.
std::optional<Step> HeadlessBackend::NextStep(std::size_t index, Modal& modal) {
  for (;;) {
    Step step;
    std::size_t number = 0;
    std::wstring shown;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (index >= shown_.size()) throw ScriptFailure(L"the script was reset while a modal was open");
      shown = shown_[index].Describe();
      // Fail never returns, so after any of these failure branches the code below is not reached.
      if (nextStep_ >= steps_.size()) {
        lock.unlock();
        Fail(index, L"no scripted answer for the " + shown);
      }
      number = nextStep_ + 1;
      step = steps_[nextStep_];
      if (!Matches(step.expect, shown_[index])) {
        lock.unlock();
        Fail(index, L"script step " + std::to_wstring(number) + L" (" + step.Describe() +
                        L") does not match the " + shown);
      }
      if (!Fits(step, modal.kind)) {
        lock.unlock();
        Fail(index, L"script step " + std::to_wstring(number) + L" (" + step.Describe() +
                        L") cannot be done in the " + shown);
      }
      ++nextStep_;
    }
    if (step.kind != Step::Kind::Callback) return step;
    // A callback step without a function is still consumed and still pumps messages.
    if (step.callback) step.callback(modal);
    PumpPendingMessages();
    // Only a dialog can end from a callback; for other modals the loop simply fetches the next
    // step.
    if (modal.dialog != nullptr && modal.dialog->Ended()) return std::nullopt;
  }
}

namespace {

// Counts a modal open on the calling thread while it runs.
struct DepthGuard {
  std::mutex& mutex;
  std::map<DWORD, int>& depths;
  // The thread id is captured at construction, so the destructor decrements the same entry even if
  // other threads change the map.
  const DWORD thread = GetCurrentThreadId();
  DepthGuard(std::mutex& m, std::map<DWORD, int>& d) : mutex(m), depths(d) {
    std::lock_guard<std::mutex> lock(mutex);
    ++depths[thread];
  }
  ~DepthGuard() {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = depths.find(thread);
    // The entry is erased at zero, so Record on a thread with no open modal finds nothing and
    // gives depth 0.
    if (it != depths.end() && --it->second <= 0) depths.erase(it);
  }
};

}  // namespace

// Record comes before the DepthGuard so this dialog's depth excludes itself. Messages are pumped
// before the first step and after each one, so posted work completes before Ended() is checked
// again.
void HeadlessBackend::RunDialog(Dialog& dialog, HWND owner) {
  std::size_t index = Record(SnapshotDialog(dialog), owner);
  DepthGuard depth(mutex_, depths_);
  Modal modal;
  modal.kind = ShownKind::Dialog;
  modal.dialog = &dialog;
  modal.owner = owner;
  PumpPendingMessages();
  while (!dialog.Ended()) {
    std::optional<Step> step = NextStep(index, modal);
    if (!step) break;
    try {
      switch (step->kind) {
        case Step::Kind::Press: dialog.Click(step->control); break;
        case Step::Kind::Enter: dialog.PressEnter(); break;
        case Step::Kind::Escape: dialog.PressEscape(); break;
        case Step::Kind::CloseBox: dialog.CloseBox(); break;
        case Step::Kind::CheckRows: dialog.CheckRows(step->control, step->rows, step->check); break;
        case Step::Kind::SelectRows: dialog.SelectRows(step->control, step->rows); break;
        case Step::Kind::Type: dialog.TypeText(step->control, step->text); break;
        case Step::Kind::PickTree: {
          // If the control is not a TreeView, tree is null and the item, possibly 0, is passed to
          // PickTreeItem unchanged for the dialog to refuse.
          auto* tree = dynamic_cast<TreeView*>(dialog.Find(step->control));
          TreeItem item = step->item;
          if (item == 0 && tree != nullptr) item = tree->FindPath(step->path);
          if (tree != nullptr && item == 0)
            throw ActionRefused("the tree has no item at '" + Utf8(JoinTexts(step->path, L" / ")) + "'");
          dialog.PickTreeItem(step->control, item);
          break;
        }
        case Step::Kind::ChooseMenu: dialog.ChooseMenuEntry(step->control, step->target, step->text); break;
        case Step::Kind::ChooseEntry: dialog.ChooseEntry(step->control, step->text); break;
        // Fits keeps Answer, PickPath and Cancel away from dialogs, and NextStep consumes Callback
        // steps, so no other kind arrives here.
        default: break;
      }
    } catch (const ActionRefused& e) {
      // An ActionRefused from the dialog becomes a recorded failure that names the step and what
      // was shown; Fail then throws ScriptFailure out of the loop.
      Fail(index, L"script step (" + step->Describe() + L") could not be done: " + FromUtf8(e.what()) +
                      L"; shown: the " + ShownText(index));
    }
    PumpPendingMessages();
  }
  Finish(index, dialog.EndCode());
}

// An answer of 0 means the box is still open. For example, Escape in a box whose EscapeAnswer is 0
// consumes the step, and the loop asks for another one.
int HeadlessBackend::RunMessageBox(const MessageBoxModel& box, HWND owner) {
  ShownRecord r;
  r.kind = ShownKind::MessageBox;
  r.caption = box.caption;
  r.text = box.text;
  r.type = box.type;
  r.icon = box.IconKind();
  r.buttons = box.Buttons();
  r.buttonLabels = box.ButtonLabels();
  r.defaultAnswer = box.DefaultAnswer();
  r.modality = box.GetModality();
  std::size_t index = Record(std::move(r), owner);
  DepthGuard depth(mutex_, depths_);
  Modal modal;
  modal.kind = ShownKind::MessageBox;
  modal.box = &box;
  modal.owner = owner;
  PumpPendingMessages();
  for (;;) {
    std::optional<Step> step = NextStep(index, modal);
    // NextStep returns nothing only when a dialog has ended, and modal.dialog is null here, so
    // this simply retries.
    if (!step) continue;
    int answer = 0;
    if (step->kind == Step::Kind::Answer) {
      if (!box.Offers(step->answer))
        Fail(index, L"script step (" + step->Describe() + L") names a button that the " +
                        ShownText(index) + L" does not have");
      answer = step->answer;
    } else if (step->kind == Step::Kind::Enter) {
      // Enter gives the box's default button, for example IDYES for a Yes/No box whose default is
      // Yes.
      answer = box.DefaultAnswer();
    } else if (step->kind == Step::Kind::Escape) {
      answer = box.EscapeAnswer();  // 0: Escape does nothing in this box
    }
    PumpPendingMessages();
    if (answer != 0) {
      Finish(index, answer);
      return answer;
    }
  }
}

// accept answers with a reason for refusal, or nothing when the picker takes the choice. Enter
// passes the offered file name with filter -1.
bool HeadlessBackend::RunFileDialog(FileDialog& dialog, HWND owner) {
  ShownRecord r;
  r.kind = dialog.mode == FileDialog::Mode::Save ? ShownKind::FileSave : ShownKind::FileOpen;
  r.caption = dialog.title;
  r.text = dialog.fileName;
  r.initialFolder = dialog.initialFolder;
  r.filters = dialog.filters;
  std::size_t index = Record(std::move(r), owner);
  DepthGuard depth(mutex_, depths_);
  Modal modal;
  modal.kind = dialog.mode == FileDialog::Mode::Save ? ShownKind::FileSave : ShownKind::FileOpen;
  modal.file = &dialog;
  modal.owner = owner;
  // Enter keeps the name the picker offers, as Return in a picker does.
  return RunPathPicker(index, modal, [&dialog](const Step& step) {
    return step.kind == Step::Kind::Enter ? dialog.Accept({dialog.fileName}, -1) : dialog.Accept(step.path, step.filter);
  });
}

bool HeadlessBackend::RunFolderDialog(FolderDialog& dialog, HWND owner) {
  ShownRecord r;
  r.kind = ShownKind::Folder;
  r.caption = dialog.title;
  r.initialFolder = dialog.initialFolder;
  std::size_t index = Record(std::move(r), owner);
  DepthGuard depth(mutex_, depths_);
  Modal modal;
  modal.kind = ShownKind::Folder;
  modal.folder = &dialog;
  modal.owner = owner;
  return RunPathPicker(index, modal, [&dialog](const Step& step) {
    // Enter accepts the initial folder. A PickPath step with an empty path list passes an empty
    // string to Accept.
    if (step.kind == Step::Kind::Enter) return dialog.Accept(dialog.initialFolder);
    return dialog.Accept(step.path.empty() ? std::wstring() : step.path.front());
  });
}

// Cancel and Escape are the only other kinds Fits lets reach a picker; both end it with 0 and
// false. A refused choice fails rather than letting the script retry.
bool HeadlessBackend::RunPathPicker(std::size_t index, Modal& modal,
                                    const std::function<std::optional<std::wstring>(const Step&)>& accept) {
  PumpPendingMessages();
  for (;;) {
    std::optional<Step> step = NextStep(index, modal);
    if (!step) continue;
    if (step->kind == Step::Kind::PickPath || step->kind == Step::Kind::Enter) {
      if (std::optional<std::wstring> refused = accept(*step))
        Fail(index, L"script step (" + step->Describe() + L") refused by the " + ShownText(index) +
                        L": " + *refused);
      Finish(index, 1);
      return true;
    }
    Finish(index, 0);
    return false;
  }
}

// The result is the chosen entry's id, or 0 for Cancel or Escape. The entry is found by its text,
// and a missing or disabled entry fails before entry is dereferenced.
int HeadlessBackend::RunPopupMenu(const Menu& menu, HWND owner) {
  ShownRecord r;
  r.kind = ShownKind::PopupMenu;
  r.caption = menu.title;
  r.menuEntries = menu.entries;
  std::size_t index = Record(std::move(r), owner);
  DepthGuard depth(mutex_, depths_);
  Modal modal;
  modal.kind = ShownKind::PopupMenu;
  modal.menu = &menu;
  modal.owner = owner;
  PumpPendingMessages();
  for (;;) {
    std::optional<Step> step = NextStep(index, modal);
    if (!step) continue;
    int command = 0;
    if (step->kind == Step::Kind::ChooseMenu) {
      const MenuEntry* entry = menu.Find(step->text);
      if (entry == nullptr || !entry->enabled)
        Fail(index, L"script step (" + step->Describe() + L") names an entry that the " +
                        ShownText(index) + (entry == nullptr ? L" does not have" : L" has disabled"));
      command = entry->id;
    }
    Finish(index, command);
    return command;
  }
}

}  // namespace ui
