// Command bars: the menu bar, toolbars and their controls (buttons and pop-up menus) of an
// application or an Outlook inspector. Bars live as long as their application runs; nothing of
// them is kept in a file. A click on a button (the user's, or Execute) raises Click on every
// button of the application that carries the same tag, each to its own sinks, with the clicked
// control as the first argument.
// A control's Parent is its bar (or its pop-up menu, whose Parent is the bar); a bar's Parent, and
// that of the bars, is what owns them: the application, or the Outlook inspector window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Office/Object.h"
#include "Platform/Ui/Clipboard.h"

namespace office {

class CommandBarOwner;
class CommandBar;
class CommandBars;

// Control types (msoControl...) and bar positions (msoBar...).
constexpr LONG kControlButton = 1;
constexpr LONG kControlPopup = 10;
constexpr LONG kBarTop = 1;
// The built-in Save control.
constexpr LONG kSaveControlId = 3;

class CommandBarControl : public EventSource {
 public:
  CommandBarControl(LONG type, LONG id, std::wstring caption, bool builtIn);
  const ClassInfo& Info() const override;

  LONG Type() const { return type_; }
  LONG Id() const { return id_; }
  const std::wstring& Caption() const { return caption_; }
  const std::wstring& Tag() const { return tag_; }
  bool Visible() const { return visible_; }
  bool Enabled() const { return enabled_; }
  bool BeginGroup() const { return beginGroup_; }
  LONG Style() const { return style_; }
  const std::wstring& TooltipText() const { return tooltip_; }
  const std::wstring& OnAction() const { return onAction_; }
  const std::optional<ui::Picture>& Face() const { return face_; }
  std::vector<ComPtr<CommandBarControl>>& Children() { return children_; }

  // The bar that holds the control (for a control in a pop-up menu, the pop-up's bar).
  CommandBar* Bar() const;
  CommandBarOwner* Owner() const;
  // What the user's click does: for a button, Click to every button of the tag; for a built-in
  // control, its command. Fails for a control that is hidden or disabled, or a pop-up.
  void Click();
  void Execute();

  void SetParent(CommandBar* bar, CommandBarControl* popup) {
    bar_ = bar;
    popup_ = popup;
  }
  // Detaches the control and everything under it.
  void Detach() override;

 private:
  void Changed();
  void Delete();
  void PasteFace();
  std::wstring Describe() const;

  LONG type_;
  LONG id_;
  std::wstring caption_;
  bool builtIn_;
  std::wstring tooltip_, tag_, onAction_, parameter_;
  LONG style_ = 0;
  bool beginGroup_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  std::optional<ui::Picture> face_;
  std::vector<ComPtr<CommandBarControl>> children_;  // a pop-up's controls
  CommandBar* bar_ = nullptr;
  CommandBarControl* popup_ = nullptr;
};

class CommandBar : public Object {
 public:
  CommandBar(CommandBars& set, std::wstring name, LONG type, bool builtIn);
  const ClassInfo& Info() const override;

  const std::wstring& Name() const { return name_; }
  LONG BarType() const { return type_; }
  bool Visible() const { return visible_; }
  LONG Position() const { return position_; }
  std::vector<ComPtr<CommandBarControl>>& Controls() { return controls_; }
  CommandBars* Set() const { return set_; }
  void Detach() override;
  void Delete();
  void Changed();
  void SetPosition(LONG position);

 private:
  CommandBars* set_;
  std::wstring name_;
  LONG type_;  // 0 a toolbar, 1 the menu bar, 2 a pop-up
  bool builtIn_;
  bool visible_ = false;
  bool enabled_ = true;
  LONG position_ = kBarTop;
  std::vector<ComPtr<CommandBarControl>> controls_;
};

class CommandBars : public Object {
 public:
  // The built-in bars of an application: the menu bar with its menus (File holding Save) and the
  // Standard toolbar (with Save, id 3).
  CommandBars(CommandBarOwner& owner, const std::vector<std::wstring>& menus);
  const ClassInfo& Info() const override;

  CommandBarOwner* Owner() const { return owner_; }
  std::vector<ComPtr<CommandBar>>& Bars() { return bars_; }
  CommandBar* ActiveMenuBar() const;
  CommandBar* FindBar(std::wstring_view name) const;
  // The first control of that id (and tag, when given), searching every bar's controls and, when
  // `recursive`, the pop-up menus too.
  CommandBarControl* FindControl(std::optional<LONG> type, std::optional<LONG> id, const std::wstring& tag,
                                 bool visibleOnly, bool recursive) const;
  // Every button of the set, pop-up menus included, that carries `tag`.
  void CollectTagged(const std::wstring& tag, std::vector<ComPtr<CommandBarControl>>& out) const;
  void Detach() override;

 private:
  CommandBarOwner* owner_;
  std::vector<ComPtr<CommandBar>> bars_;
};

// The Controls collection of a bar or of a pop-up menu.
ComPtr<IDispatch> MakeControls(Object& holder, std::vector<ComPtr<CommandBarControl>>& list, CommandBar* bar,
                               CommandBarControl* popup);

}  // namespace office
