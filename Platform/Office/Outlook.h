// Outlook: the application (one per process), its mailbox (folders and items, kept in memory for
// the life of the process), inspector windows with command bars of their own (a bar's Parent is
// its window), and mail items saved as and made from message files in the format of MailFormat.md.
// Besides mail, appointments, contacts and tasks can be made: they tell their class and have a
// window, a subject, a body and user properties.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Office/Application.h"

namespace office {

class MailItem;
class MailFolder;
class Inspector;

struct UserPropertyData {
  std::wstring name;
  LONG type = 1;  // olText
  _variant_t value;
};

// Outlook's item types (CreateItem) besides mail: olAppointmentItem 1, olContactItem 2, olTaskItem 3.
constexpr LONG kMailItemType = 0;
// The item's class (its Class property) for an item type: 43 mail, 26 appointment, 40 contact, 48 task.
LONG ItemClassOf(LONG itemType);

// What an item holds. Items other than mail use the subject, the body and the user properties.
struct MailData {
  LONG itemType = kMailItemType;
  std::wstring subject, to, body, htmlBody;
  LONG bodyFormat = 2;  // olFormatHTML
  bool sent = false;
  DATE sentOn = 0;
  std::vector<UserPropertyData> userProperties;
};

class OutlookApplication : public Application {
 public:
  OutlookApplication();
  const ClassInfo& Info() const override;
  LONG NormalState() const override { return 0; }
  LONG MaximizedState() const override { return 1; }
  LONG MinimizedState() const override { return 2; }
  ComPtr<Document> OpenPath(const std::wstring& path, bool, bool) override;
  std::vector<ComPtr<CommandBars>> AllBarSets() override;

  std::vector<ComPtr<Inspector>>& Inspectors() { return inspectors_; }
  // The inspector of an item, made (raising NewInspector) when it has none.
  ComPtr<Inspector> InspectorOf(MailItem& item);
  Inspector* ActiveInspector() const { return active_; }
  void SetActiveInspector(Inspector* inspector) { active_ = inspector; }
  void RemoveInspector(Inspector* inspector);
  ComPtr<IDispatch> InspectorsObject();
  ComPtr<MailItem> CreateItemFromFile(const std::wstring& path);

 protected:
  bool CloseAllForQuit(bool prompt, std::optional<bool> saveChanges) override;

 private:
  std::vector<ComPtr<Inspector>> inspectors_;
  Inspector* active_ = nullptr;
  ComPtr<IDispatch> inspectorsObject_;
};

class MailFolder : public Object {
 public:
  MailFolder(std::wstring name, MailFolder* parent) : name_(std::move(name)), parent_(parent) {}
  const ClassInfo& Info() const override;
  const std::wstring& Name() const { return name_; }
  MailFolder* Parent() const { return parent_; }
  std::vector<ComPtr<MailFolder>>& Folders() { return folders_; }
  std::vector<ComPtr<MailItem>>& Items() { return items_; }
  MailFolder* Find(std::wstring_view name) const;

 private:
  std::wstring name_;
  MailFolder* parent_;
  std::vector<ComPtr<MailFolder>> folders_;
  std::vector<ComPtr<MailItem>> items_;
};

class MailItem : public Object {
 public:
  explicit MailItem(MailData data, MailFolder* folder);
  const ClassInfo& Info() const override;
  MailData& Data() { return data_; }
  bool IsMail() const { return data_.itemType == kMailItemType; }
  MailFolder* Folder() const { return folder_; }
  bool Saved() const { return saved_; }
  void Save();
  // Back to what was saved last (an item never saved leaves its folder's list).
  void Discard();
  ComPtr<MailItem> MoveTo(MailFolder& target);
  void Delete();
  void SaveAsFile(const std::wstring& path, LONG type);
  ComPtr<Inspector> InspectorOf();
  void SetInspector(Inspector* inspector) { inspector_ = inspector; }
  Inspector* CurrentInspector() const { return inspector_; }
  void Changed() { saved_ = false; }
  long FormPages() const { return formPages_; }
  void SetFormPages(long count) { formPages_ = count; }

 private:
  MailData data_;
  MailData savedData_;
  MailFolder* folder_;  // where it lives (Drafts for a new item until it is saved or moved)
  bool inFolder_ = false;
  bool saved_ = false;
  Inspector* inspector_ = nullptr;
  long formPages_ = 0;
};

class Inspector : public Object, public CommandBarOwner {
 public:
  Inspector(OutlookApplication& app, MailItem& item);
  const ClassInfo& Info() const override;
  MailItem* Item() const { return item_.get(); }
  ComPtr<CommandBars> Bars();
  void Close(LONG saveMode);
  void Show();
  bool Visible() const { return visible_; }
  // Outlook's editor for the item: 4 when mail is written in Word, else by the body format.
  LONG EditorType() const;
  void Detach() override;

  // CommandBarOwner
  Application* OwnerApplication() override { return app_; }
  bool RunBuiltIn(LONG id) override;
  IDispatch* OwnerObject() override { return Detached() ? nullptr : this; }

 private:
  OutlookApplication* app_;
  ComPtr<MailItem> item_;
  ComPtr<CommandBars> bars_;
  bool visible_ = false;
};

// The mailbox of the process: its root folder, with the default folders under it.
MailFolder& MailboxRoot();
// 3 Deleted Items, 4 Outbox, 5 Sent Items, 6 Inbox, 9 Calendar, 10 Contacts, 13 Tasks, 16 Drafts
MailFolder& DefaultFolder(LONG which);
// Empties the mailbox (tests).
void ResetMailbox();
// Settings a test or the user changes in Outlook's options: mail written in Word (editor type 4),
// and the customised form pages an item's inspector reports (-1: the count cannot be read).
void SetWordAsMailEditor(bool word);
void SetModifiedFormPages(MailItem& item, long count);
// A mail that arrived: a sent item in the Inbox, sent at `sentOn` (local time).
ComPtr<MailItem> ReceiveMail(const std::wstring& subject, DATE sentOn);

}  // namespace office
