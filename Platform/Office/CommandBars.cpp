/*
 * Models an application's menus and toolbars as a tree: a CommandBars set belongs to a
 * CommandBarOwner and holds bars, each bar holds its top-level controls, and a pop-up control
 * holds child controls. Every edit calls Changed(), which climbs from control to bar to set and
 * ends in the owner's CommandBarsChanged(). Deleting or detaching works downward, clearing each
 * object's back pointers, so a detached control or bar no longer reaches its owner. Scripting
 * members come from per-class ClassInfo tables, and the Controls collections are views over a
 * vector owned by a bar or a pop-up.
 */
#include "Platform/Office/CommandBars.h"

#include "Platform/Office/Application.h"
#include "Platform/Office/Events.h"
#include "Platform/OleAuto/Strings.h"

namespace office {

namespace {

// A caption without its accelerator marks ("&File" is "File").
std::wstring Plain(const std::wstring& caption) {
  // Drops each single & and keeps one & from a doubled pair: "&File" gives "File", and for "Save
  // && Exit" the first & sees a second one next, appends it and skips past, giving "Save & Exit".
  std::wstring out;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == L'&') {
      if (i + 1 < caption.size() && caption[i + 1] == L'&') out += caption[++i];
      continue;
    }
    out += caption[i];
  }
  return out;
}

// Pairs a built-in control id with its caption; Controls.Add consults this table whenever it gets
// an id other than 1.
struct BuiltInControl {
  LONG id;
  const wchar_t* caption;
};
// The built-in controls the stand-in knows; only Save runs a command of its own.
const BuiltInControl kBuiltInControls[] = {
    {kSaveControlId, L"&Save"},
};

// Linear lookup returning nullptr for an unknown id, which Controls.Add turns into E_INVALIDARG.
const wchar_t* BuiltInCaption(LONG id) {
  for (const BuiltInControl& b : kBuiltInControls)
    if (b.id == id) return b.caption;
  return nullptr;
}

}  // namespace

// ---- CommandBarControl -------------------------------------------------------------------------------

CommandBarControl::CommandBarControl(LONG type, LONG id, std::wstring caption, bool builtIn)
    : type_(type), id_(id), caption_(std::move(caption)), builtIn_(builtIn) {
  // Only buttons get the button-events connection point; Click refuses any other type before
  // firing events.
  if (type_ == kControlButton) AddConnectionPoint(kCommandBarButtonEventsIid);
}

CommandBar* CommandBarControl::Bar() const { return bar_; }

// Null when the control or its bar is detached, so callers such as Click must handle a missing
// owner.
CommandBarOwner* CommandBarControl::Owner() const {
  return bar_ && bar_->Set() ? bar_->Set()->Owner() : nullptr;
}

void CommandBarControl::Changed() {
  if (bar_) bar_->Changed();
}

std::wstring CommandBarControl::Describe() const { return L"the control \"" + Plain(caption_) + L"\""; }

// Children are detached first, then the back pointers are cleared, so Owner() and Changed() do
// nothing on a detached control.
void CommandBarControl::Detach() {
  for (auto& c : children_) c->Detach();
  children_.clear();
  bar_ = nullptr;
  popup_ = nullptr;
  Object::Detach();
}

// The control sits in its pop-up's children when it has a pop-up, else in the bar's top-level
// list. The self reference keeps this alive after erase drops the list's reference, and bar is
// saved first because Detach clears bar_.
void CommandBarControl::Delete() {
  auto& list = popup_ ? popup_->Children() : bar_->Controls();
  CommandBar* bar = bar_;
  ComPtr<CommandBarControl> self(this);
  std::erase_if(list, [this](const ComPtr<CommandBarControl>& c) { return c.get() == this; });
  Detach();
  if (bar) bar->Changed();
}

// The type check comes first; when the clipboard holds no picture the old face is kept and the
// call fails.
void CommandBarControl::PasteFace() {
  if (type_ != kControlButton) Fail(E_FAIL, L"Only a button has a face.");
  std::optional<ui::Picture> picture = ui::clipboard::GetPicture();
  if (!picture) Fail(E_FAIL, L"PasteFace failed: the clipboard holds no picture.");
  face_ = std::move(picture);
  Changed();
}

void CommandBarControl::Click() {
  CheckAlive();
  // Visibility is reported before enabled state: a control that is both hidden and disabled is
  // called hidden.
  if (!visible_ || !enabled_) Fail(E_FAIL, Describe() + L" cannot be clicked: it is " + (visible_ ? L"disabled." : L"hidden."));
  if (type_ != kControlButton) Fail(E_FAIL, Describe() + L" is a menu, not a command.");
  // A built-in button runs its owner's command by id and fires no Click events; it fails when
  // detached from an owner or when the owner does not know the id.
  if (builtIn_) {
    CommandBarOwner* owner = Owner();
    if (!owner || !owner->RunBuiltIn(id_)) Fail(E_FAIL, Describe() + L" has no command here.");
    return;
  }
  // Every button of the application with this tag hears of the click (this one alone when it has
  // no tag), each through its own sinks.
  std::vector<ComPtr<CommandBarControl>> targets;
  CommandBarOwner* owner = Owner();
  // Tagged buttons are gathered from every bar set of the owning application; without a tag or an
  // owner application only this control is a target.
  if (!tag_.empty() && owner && owner->OwnerApplication()) {
    for (const ComPtr<CommandBars>& set : owner->OwnerApplication()->AllBarSets()) set->CollectTagged(tag_, targets);
  }
  bool self = false;
  for (const auto& t : targets) self = self || t.get() == this;
  // Puts this control first when the collection did not already hold it, so it hears the click
  // exactly once.
  if (!self) targets.insert(targets.begin(), ComPtr<CommandBarControl>(this));
  // Holds a reference for the whole loop, because a sink may delete this control.
  ComPtr<CommandBarControl> keep(this);
  for (const ComPtr<CommandBarControl>& target : targets) {
    // Skips a target that an earlier sink deleted.
    if (target->Detached()) continue;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // Each target gets the clicked control itself as the first argument and its own fresh cancel
    // flag by reference; the flag is not read after firing.
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = static_cast<IDispatch*>(this);
    VariantInit(&args[1]);
    args[1].vt = VT_BOOL | VT_BYREF;
    args[1].pboolVal = &cancel;
    target->FireEvent(kCommandBarButtonEventsIid, kCommandBarButtonClick, std::span<const VARIANT>(args, 2));
  }
}

// Only enabled state is checked here; visibility is forced on so Click's check passes, then
// restored both after success and when Click throws.
void CommandBarControl::Execute() {
  if (!enabled_) Fail(E_FAIL, Describe() + L" is disabled.");
  bool wasVisible = visible_;
  visible_ = true;  // Execute runs a hidden control's command too
  try {
    Click();
  } catch (...) {
    visible_ = wasVisible;
    throw;
  }
  visible_ = wasVisible;
}

// Built once per process; every setter calls Changed, so the owner hears of each edit, and Style
// alone refuses non-buttons.
const ClassInfo& CommandBarControl::Info() const {
  using C = CommandBarControl;
  static const ClassInfo& info =
      Members<C>(L"CommandBarControl")
          .Prop(L"Caption", [](C& o, Call& c) { c.result = o.caption_.c_str(); },
                [](C& o, Call& c) {
                  o.caption_ = c.Text(0);
                  o.Changed();
                })
          .Prop(L"TooltipText", [](C& o, Call& c) { c.result = o.tooltip_.c_str(); },
                [](C& o, Call& c) {
                  o.tooltip_ = c.Text(0);
                  o.Changed();
                })
          .Prop(L"Tag", [](C& o, Call& c) { c.result = o.tag_.c_str(); },
                [](C& o, Call& c) {
                  o.tag_ = c.Text(0);
                  o.Changed();
                })
          .Prop(L"OnAction", [](C& o, Call& c) { c.result = o.onAction_.c_str(); },
                [](C& o, Call& c) {
                  o.onAction_ = c.Text(0);
                  o.Changed();
                })
          .Prop(L"Parameter", [](C& o, Call& c) { c.result = o.parameter_.c_str(); },
                [](C& o, Call& c) {
                  o.parameter_ = c.Text(0);
                  o.Changed();
                })
          .Prop(L"Style", [](C& o, Call& c) { c.result = static_cast<long>(o.style_); },
                [](C& o, Call& c) {
                  if (o.type_ != kControlButton) Fail(E_FAIL, L"Only a button has a style.");
                  o.style_ = c.Long(0);
                  o.Changed();
                })
          .Prop(L"BeginGroup", [](C& o, Call& c) { c.result = o.beginGroup_; },
                [](C& o, Call& c) {
                  o.beginGroup_ = c.Bool(0);
                  o.Changed();
                })
          .Prop(L"Visible", [](C& o, Call& c) { c.result = o.visible_; },
                [](C& o, Call& c) {
                  o.visible_ = c.Bool(0);
                  o.Changed();
                })
          .Prop(L"Enabled", [](C& o, Call& c) { c.result = o.enabled_; },
                [](C& o, Call& c) {
                  o.enabled_ = c.Bool(0);
                  o.Changed();
                })
          .Get(L"Id", [](C& o, Call& c) { c.result = static_cast<long>(o.id_); })
          .Get(L"Type", [](C& o, Call& c) { c.result = static_cast<long>(o.type_); })
          .Get(L"BuiltIn", [](C& o, Call& c) { c.result = o.builtIn_; })
          .Get(L"Index",
               [](C& o, Call& c) {
                 // Index is one-based within the pop-up's children or the bar's top-level list; a
                 // control not found there leaves the result unset.
                 auto& list = o.popup_ ? o.popup_->Children() : o.bar_->Controls();
                 for (std::size_t i = 0; i < list.size(); ++i)
                   if (list[i].get() == &o) c.result = static_cast<long>(i + 1);
               })
          .Get(L"Parent",
               [](C& o, Call& c) {
                 if (o.popup_)
                   c.result = Dispatch(static_cast<IDispatch*>(o.popup_));
                 else
                   c.result = Dispatch(static_cast<IDispatch*>(o.bar_));
               })
          .Get(L"Controls",
               [](C& o, Call& c) {
                 if (o.type_ != kControlPopup) Fail(E_FAIL, L"Only a pop-up menu has controls.");
                 // The control itself is the holder, so the returned view keeps the pop-up and its
                 // children list alive.
                 c.result = Dispatch(MakeControls(o, o.children_, o.bar_, &o));
               })
          .Method(L"Delete", [](C& o, Call&) { o.Delete(); }, {L"Temporary"})
          .Method(L"Execute", [](C& o, Call&) { o.Execute(); })
          .Method(L"PasteFace", [](C& o, Call&) { o.PasteFace(); })
          .Done();
  return info;
}

// ---- Controls -----------------------------------------------------------------------------------------

namespace {

// A view over a control vector owned by holder_; the holder reference keeps that vector in
// existence, and each member checks the holder is alive before touching the list, since Detach
// empties it. bar_ and popup_ become the parents of controls added here.
class Controls : public Object {
 public:
  Controls(Object& holder, std::vector<ComPtr<CommandBarControl>>& list, CommandBar* bar, CommandBarControl* popup)
      : holder_(&holder), list_(&list), bar_(bar), popup_(popup) {}

  const ClassInfo& Info() const override {
    static const ClassInfo& info =
        Members<Controls>(L"CommandBarControls")
            .Get(L"Item",
                 [](Controls& o, Call& c) {
                   o.holder_->CheckAlive();
                   // PickIndex is given accelerator-free captions, so an item can be picked by a
                   // caption without its & marks.
                   std::size_t i = PickIndex(c.Arg(0), o.list_->size(),
                                             [&o](std::size_t k) { return Plain((*o.list_)[k]->Caption()); },
                                             L"control");
                   c.result = Dispatch((*o.list_)[i].get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count",
                 [](Controls& o, Call& c) {
                   o.holder_->CheckAlive();
                   c.result = static_cast<long>(o.list_->size());
                 })
            .Method(L"Add", [](Controls& o, Call& c) { c.result = Dispatch(o.Add(c)); },
                    {L"Type", L"Id", L"Parameter", L"Before", L"Temporary"})
            .Get(L"_NewEnum",
                 [](Controls& o, Call& c) {
                   o.holder_->CheckAlive();
                   std::vector<_variant_t> items;
                   for (auto& ctl : *o.list_) items.push_back(Dispatch(ctl.get()));
                   // The enumerator is built from the list as it stands at this call.
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&o));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  // Type defaults to a button and id to 1, which means a custom control with an empty caption;
  // Parameter and Temporary are not read.
  IDispatch* Add(Call& c) {
    holder_->CheckAlive();
    LONG type = c.Long(0, kControlButton);
    LONG id = c.Long(1, 1);
    if (type != kControlButton && type != kControlPopup)
      Fail(E_INVALIDARG, L"Only buttons (1) and pop-up menus (10) can be added, not type " + std::to_wstring(type) + L".");
    std::wstring caption;
    bool builtIn = false;
    if (id != 1) {
      // A built-in id is accepted only for buttons, so a pop-up with any id but 1 fails.
      const wchar_t* known = type == kControlButton ? BuiltInCaption(id) : nullptr;
      if (!known) Fail(E_INVALIDARG, L"There is no built-in control of id " + std::to_wstring(id) + L".");
      caption = known;
      builtIn = true;
    }
    ComPtr<CommandBarControl> ctl = Make<CommandBarControl>(type, id, caption, builtIn);
    ctl->SetParent(bar_, popup_);
    std::size_t at = list_->size();
    // Before must be 1 to size+1: with 2 controls, Before 3 appends and 4 fails; without it the
    // control is appended. A bad Before fails before insertion, so the list is unchanged.
    if (c.Has(3)) {
      LONG before = c.Long(3);
      if (before < 1 || static_cast<std::size_t>(before) > list_->size() + 1)
        Fail(DISP_E_BADINDEX, L"There is no control at position " + std::to_wstring(before) + L".");
      at = static_cast<std::size_t>(before - 1);
    }
    list_->insert(list_->begin() + static_cast<std::ptrdiff_t>(at), ctl);
    // The owner hears of the new control only through the bar.
    if (bar_) bar_->Changed();
    return ctl.get();
  }

  // Keeps the holder alive for as long as this view exists.
  ComPtr<Object> holder_;
  // Points into the holder's own vector, so edits through the view change the holder's controls.
  std::vector<ComPtr<CommandBarControl>>* list_;
  CommandBar* bar_;
  CommandBarControl* popup_;
};

}  // namespace

// Returns a new view on each call; views over the same list share the same controls.
ComPtr<IDispatch> MakeControls(Object& holder, std::vector<ComPtr<CommandBarControl>>& list, CommandBar* bar,
                               CommandBarControl* popup) {
  return ComPtr<IDispatch>(Make<Controls>(holder, list, bar, popup).get());
}

// ---- CommandBar ------------------------------------------------------------------------------------------

CommandBar::CommandBar(CommandBars& set, std::wstring name, LONG type, bool builtIn)
    : set_(&set), name_(std::move(name)), type_(type), builtIn_(builtIn) {}

// A detached bar or an ownerless set reports nothing.
void CommandBar::Changed() {
  if (set_ && set_->Owner()) set_->Owner()->CommandBarsChanged();
}

// Detaches every control, which detaches their children in turn, before clearing the set pointer.
void CommandBar::Detach() {
  for (auto& c : controls_) c->Detach();
  controls_.clear();
  set_ = nullptr;
  Object::Detach();
}

// A value outside 0 to 6 fails and leaves the position unchanged.
void CommandBar::SetPosition(LONG position) {
  if (position < 0 || position > 6) Fail(E_INVALIDARG, L"A bar's position is 0 to 6.");
  position_ = position;
}

// Built-in bars refuse deletion. The self reference survives the erase, and owner is read before
// Detach clears set_, so the owner still hears of the deletion.
void CommandBar::Delete() {
  if (builtIn_) Fail(E_FAIL, L"The built-in bar \"" + name_ + L"\" cannot be deleted.");
  CommandBars* set = set_;
  ComPtr<CommandBar> self(this);
  std::erase_if(set->Bars(), [this](const ComPtr<CommandBar>& b) { return b.get() == this; });
  CommandBarOwner* owner = set->Owner();
  Detach();
  if (owner) owner->CommandBarsChanged();
}

// Built once per process; Name and NameLocal both return the same name, and the Position setter
// validates before Changed, so a bad value sends no change.
const ClassInfo& CommandBar::Info() const {
  using B = CommandBar;
  static const ClassInfo& info =
      Members<B>(L"CommandBar")
          .Get(L"Name", [](B& b, Call& c) { c.result = b.name_.c_str(); })
          .Get(L"NameLocal", [](B& b, Call& c) { c.result = b.name_.c_str(); })
          .Get(L"Type", [](B& b, Call& c) { c.result = static_cast<long>(b.type_); })
          .Get(L"BuiltIn", [](B& b, Call& c) { c.result = b.builtIn_; })
          .Get(L"Controls", [](B& b, Call& c) { c.result = Dispatch(MakeControls(b, b.controls_, &b, nullptr)); })
          .Prop(L"Visible", [](B& b, Call& c) { c.result = b.visible_; },
                [](B& b, Call& c) {
                  b.visible_ = c.Bool(0);
                  b.Changed();
                })
          .Prop(L"Enabled", [](B& b, Call& c) { c.result = b.enabled_; },
                [](B& b, Call& c) {
                  b.enabled_ = c.Bool(0);
                  b.Changed();
                })
          .Prop(L"Position", [](B& b, Call& c) { c.result = static_cast<long>(b.position_); },
                [](B& b, Call& c) {
                  b.SetPosition(c.Long(0));
                  b.Changed();
                })
          .Get(L"Parent",
               [](B& b, Call& c) {
                 // The bar's owner: the application, or the inspector window whose bar it is.
                 b.CheckAlive();
                 // The Parent comes from the owner at the time of the call; a detached set or an
                 // owner without an object fails with OFFICE_E_DELETED.
                 CommandBarOwner* owner = b.set_ ? b.set_->Owner() : nullptr;
                 IDispatch* parent = owner ? owner->OwnerObject() : nullptr;
                 if (!parent) Fail(OFFICE_E_DELETED, L"The command bar \"" + b.name_ + L"\" has no window any more.");
                 c.result = Dispatch(parent);
               })
          .Method(L"Delete", [](B& b, Call&) { b.Delete(); })
          .Done();
  return info;
}

// ---- CommandBars -----------------------------------------------------------------------------------------

CommandBars::CommandBars(CommandBarOwner& owner, const std::vector<std::wstring>& menus) : owner_(&owner) {
  // The menu bar is type 1 and built in; each menu becomes a built-in pop-up with id 30000 plus
  // its position, so the third menu gets 30002.
  ComPtr<CommandBar> menuBar = Make<CommandBar>(*this, L"Menu Bar", 1, true);
  for (const std::wstring& menu : menus) {
    ComPtr<CommandBarControl> popup = Make<CommandBarControl>(kControlPopup, 30000 + menuBar->Controls().size(), menu, true);
    popup->SetParent(menuBar.get(), nullptr);
    // Only the menu whose plain caption is "File" gets a Save child; it is parented to both the
    // bar and the pop-up, so it reaches the owner and Delete finds it in the pop-up's children.
    if (Plain(menu) == L"File") {
      ComPtr<CommandBarControl> save = Make<CommandBarControl>(kControlButton, kSaveControlId, L"&Save", true);
      save->SetParent(menuBar.get(), popup.get());
      popup->Children().push_back(save);
    }
    menuBar->Controls().push_back(popup);
  }
  bars_.push_back(menuBar);
  // The Standard bar holds a separate Save control with the same id, so top-level lookups by that
  // id find this one before the File menu's.
  ComPtr<CommandBar> standard = Make<CommandBar>(*this, L"Standard", 0, true);
  ComPtr<CommandBarControl> save = Make<CommandBarControl>(kControlButton, kSaveControlId, L"&Save", true);
  save->SetParent(standard.get(), nullptr);
  standard->Controls().push_back(save);
  bars_.push_back(standard);
}

// Returns the first bar of type 1; the built-in menu bar comes first and cannot be deleted, so a
// custom menu bar added later is never returned.
CommandBar* CommandBars::ActiveMenuBar() const {
  for (const auto& b : bars_)
    if (b->BarType() == 1) return b.get();
  return nullptr;
}

// Names compare without regard to case, so Add refuses "standard" as a duplicate of "Standard".
CommandBar* CommandBars::FindBar(std::wstring_view name) const {
  for (const auto& b : bars_)
    if (EqualsNoCase(b->Name(), name)) return b.get();
  return nullptr;
}

// An absent type or id and an empty tag match anything. Top-level controls of all bars are tried
// first; only then, and only when recursive, is every tree walked depth-first, so FindControl by
// the Save id returns the Standard bar's Save over the File menu's.
CommandBarControl* CommandBars::FindControl(std::optional<LONG> type, std::optional<LONG> id, const std::wstring& tag,
                                            bool visibleOnly, bool recursive) const {
  auto matches = [&](const CommandBarControl& c) {
    if (type && c.Type() != *type) return false;
    if (id && c.Id() != *id) return false;
    if (!tag.empty() && c.Tag() != tag) return false;
    if (visibleOnly && !c.Visible()) return false;
    return true;
  };
  for (const auto& b : bars_)
    for (const auto& c : b->Controls())
      if (matches(*c)) return c.get();
  if (recursive) {
    std::function<CommandBarControl*(const std::vector<ComPtr<CommandBarControl>>&)> walk =
        [&](const std::vector<ComPtr<CommandBarControl>>& list) -> CommandBarControl* {
      for (const auto& c : list) {
        if (matches(*c)) return c.get();
        if (CommandBarControl* found = walk(c->Children())) return found;
      }
      return nullptr;
    };
    for (const auto& b : bars_)
      if (CommandBarControl* found = walk(b->Controls())) return found;
  }
  return nullptr;
}

// Walks every level depth-first; only buttons are collected, but a pop-up's children are still
// walked.
void CommandBars::CollectTagged(const std::wstring& tag, std::vector<ComPtr<CommandBarControl>>& out) const {
  std::function<void(const std::vector<ComPtr<CommandBarControl>>&)> walk =
      [&](const std::vector<ComPtr<CommandBarControl>>& list) {
        for (const auto& c : list) {
          if (c->Type() == kControlButton && c->Tag() == tag) out.push_back(c);
          walk(c->Children());
        }
      };
  for (const auto& b : bars_) walk(b->Controls());
}

// Clears the owner after detaching every bar, so Parent fails from then on.
void CommandBars::Detach() {
  for (auto& b : bars_) b->Detach();
  bars_.clear();
  owner_ = nullptr;
  Object::Detach();
}

const ClassInfo& CommandBars::Info() const {
  using S = CommandBars;
  // Built once per process; Item takes a position or a bar name as PickIndex resolves it.
  static const ClassInfo& info =
      Members<S>(L"CommandBars")
          .Get(L"Item",
               [](S& s, Call& c) {
                 std::size_t i = PickIndex(c.Arg(0), s.bars_.size(), [&s](std::size_t k) { return s.bars_[k]->Name(); },
                                           L"command bar");
                 c.result = Dispatch(s.bars_[i].get());
               },
               {L"Index"}, DISPID_VALUE)
          .Get(L"Count", [](S& s, Call& c) { c.result = static_cast<long>(s.bars_.size()); })
          .Get(L"ActiveMenuBar",
               [](S& s, Call& c) {
                 CommandBar* bar = s.ActiveMenuBar();
                 if (!bar) Fail(E_FAIL, L"There is no menu bar.");
                 c.result = Dispatch(bar);
               })
          .Method(L"Add",
                  [](S& s, Call& c) {
                    std::wstring name = c.Text(0, L"");
                    // An unnamed bar is called "Custom " plus the bar count plus one: with the two
                    // built-in bars it is "Custom 3"; if that name is taken the call fails.
                    if (name.empty()) name = L"Custom " + std::to_wstring(s.bars_.size() + 1);
                    if (s.FindBar(name)) Fail(E_INVALIDARG, L"A command bar named \"" + name + L"\" exists already.");
                    // MenuBar true makes a type-1 bar; a bad Position throws before the bar joins
                    // the set, leaving it unchanged.
                    ComPtr<CommandBar> bar = Make<CommandBar>(s, name, c.Bool(2, false) ? 1 : 0, false);
                    if (c.Has(1)) bar->SetPosition(c.Long(1));
                    s.bars_.push_back(bar);
                    if (s.owner_) s.owner_->CommandBarsChanged();
                    c.result = Dispatch(bar.get());
                  },
                  {L"Name", L"Position", L"MenuBar", L"Temporary"})
          .Method(L"FindControl",
                  [](S& s, Call& c) {
                    std::optional<LONG> type, id;
                    if (c.Has(0)) type = c.Long(0);
                    if (c.Has(1)) id = c.Long(1);
                    // Tag, Visible and Recursive default to empty, false and false.
                    CommandBarControl* found = s.FindControl(type, id, c.Text(2, L""), c.Bool(3, false), c.Bool(4, false));
                    c.result = Dispatch(found);
                  },
                  {L"Type", L"Id", L"Tag", L"Visible", L"Recursive"})
          .Get(L"_NewEnum",
               [](S& s, Call& c) {
                 std::vector<_variant_t> items;
                 for (auto& b : s.bars_) items.push_back(Dispatch(b.get()));
                 ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&s));
               },
               {}, DISPID_NEWENUM)
          .Get(L"Parent",
               [](S& s, Call& c) {
                 s.CheckAlive();
                 IDispatch* parent = s.owner_ ? s.owner_->OwnerObject() : nullptr;
                 if (!parent) Fail(OFFICE_E_DELETED, L"The command bars have no window any more.");
                 c.result = Dispatch(parent);
               })
          .Done();
  return info;
}

}  // namespace office
