// What the five applications share: the application object (main window, visibility, window
// state, status bar, command bars, the COM add-ins it loads, its documents, quitting) and the
// document object (its file, held open while the document is; saving through a temporary file;
// closing; properties; its window).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Office/Object.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/Properties.h"
#include "Platform/Win/File.h"

namespace office {

class CommandBars;
class Document;

// What owns command bars: an application, or an Outlook inspector window.
class CommandBarOwner {
 public:
  virtual class Application* OwnerApplication() = 0;
  // A bar or control was added, removed or changed (Word then marks its customization context as
  // changed).
  virtual void CommandBarsChanged() {}
  // Runs a built-in command by its control id (3: Save); false when the owner has no such command.
  virtual bool RunBuiltIn(LONG id) = 0;
  // The object the bars belong to, as their Parent answers it (the application, or the inspector
  // window), or null.
  virtual IDispatch* OwnerObject() { return nullptr; }

 protected:
  ~CommandBarOwner() = default;
};

class Application : public EventSource, public CommandBarOwner {
 public:
  AppKind Kind() const { return kind_; }
  const AppInfo& Info_() const { return InfoOf(kind_); }
  std::wstring Name() const { return InfoOf(kind_).name; }
  HWND MainWindow() const { return window_; }
  bool Ended() const { return ended_; }
  // Started by the user (the program's start), not by automation.
  bool Launched() const { return launched_; }

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  LONG WindowState() const { return windowState_; }
  void SetWindowState(LONG state);
  void Activate();
  const std::wstring& StatusBar() const { return statusBar_; }
  void SetStatusBar(std::wstring text) { statusBar_ = std::move(text); }
  ComPtr<CommandBars> Bars();

  // ---- documents ----
  const std::vector<ComPtr<Document>>& Docs() const { return docs_; }
  Document* ActiveDoc() const;
  // The document of that path (compared as the file system does), or null.
  Document* FindDoc(std::wstring_view path) const;
  // Makes a document the active one (its window comes to the front) and raises the application's
  // activation events.
  void ActivateDoc(Document* doc);
  void AddDoc(const ComPtr<Document>& doc, bool activate);
  void RemoveDoc(Document* doc);
  // Opens a file of this application, or answers the open document of that path.
  virtual ComPtr<Document> OpenPath(const std::wstring& path, bool readOnly, bool withWindow) = 0;
  // A document for a file opened through its moniker (GetObject): hidden in Word, Excel and Project.
  virtual ComPtr<Document> OpenForMoniker(const std::wstring& path) { return OpenPath(path, false, false); }

  // ---- lifecycle ----
  // Shows the main window (when visible), registers the instance in the running object table and
  // loads the COM add-ins registered for the application.
  void Start(bool visible, bool launched);
  // Ends the application: the add-ins hear of it, documents close (asking about unsaved changes
  // when `prompt` and the application is visible), the window goes. False when the user cancelled.
  bool Quit(bool prompt, std::optional<bool> saveChanges = std::nullopt);

  // CommandBarOwner
  Application* OwnerApplication() override { return this; }
  bool RunBuiltIn(LONG id) override;
  IDispatch* OwnerObject() override { return this; }
  // Every command-bar set of the application (its own; Outlook's inspectors add theirs).
  virtual std::vector<ComPtr<CommandBars>> AllBarSets();

  // The document the built-in Save command saves; it shows the Save As picker for a new one.
  // Cancelling is no failure of the command.
  virtual void SaveCommand();
  // Window-state numbers of the application (Word, Excel and PowerPoint differ).
  virtual LONG NormalState() const = 0;
  virtual LONG MaximizedState() const = 0;
  virtual LONG MinimizedState() const = 0;

  // The main window's caption: "<document> - Microsoft Word" and the like.
  virtual std::wstring Caption() const;
  void UpdateCaption();

 protected:
  explicit Application(AppKind kind);
  ~Application() override;
  std::wstring ErrorSource() const override { return Name(); }
  // Closes every document for Quit; false when the user cancelled.
  virtual bool CloseAllForQuit(bool prompt, std::optional<bool> saveChanges);
  // Raised after a document became the active one.
  virtual void OnActivated(Document*) {}

  // OpenPath of Word, Excel, PowerPoint and Project: the open document of that path (given its
  // window and made the active one when `withWindow`), or else a new one from `make` that reads
  // the file, gets its window or not, joins the documents (the active one when `withWindow`) and
  // is announced through OnOpened.
  ComPtr<Document> OpenDocument(const std::wstring& path, bool readOnly, bool withWindow,
                                const std::function<ComPtr<Document>()>& make);
  // A new document, never saved, named as the next untitled one ("Document3", "Book2"), given its
  // window or not, and joining the documents (the active one when `withWindow`).
  ComPtr<Document> AddUntitled(const ComPtr<Document>& doc, bool withWindow);
  // Gives a document its window or not: Word and Excel keep a window for every document and show
  // or hide it; PowerPoint and Project give a document without a window none at all.
  virtual void ShowDocumentWindow(Document& doc, bool shown);
  // Raised after OpenDocument read a file into a new document.
  virtual void OnOpened(Document&) {}
  // The main window's procedure: what the application draws in its window (nothing but its frame
  // unless it says otherwise); it is painted again when the active document changes.
  virtual LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  std::vector<ComPtr<Document>> docs_;

 private:
  void LoadAddIns();
  void UnloadAddIns();

  AppKind kind_;
  HWND window_ = 0;
  // This application while it lives, for its window's procedure (the window may outlive it).
  std::shared_ptr<Application*> alive_ = std::make_shared<Application*>(this);
  bool visible_ = false;
  bool launched_ = false;
  bool ended_ = false;
  LONG windowState_ = 0;
  std::wstring statusBar_;
  DWORD rotCookie_ = 0;
  ComPtr<CommandBars> bars_;
  Document* active_ = nullptr;
  struct AddIn {
    std::wstring progId;
    ComPtr<IDispatch> object;
    ComPtr<IDispatch> instance;  // the COMAddIn object handed to it
  };
  std::vector<AddIn> addIns_;
  int untitled_ = 0;  // the new documents so far
};

// A document of any application: a file held open while the document is, its properties, its
// window.
class Document : public Object, public PropertyHost {
 public:
  Application* App() const { return app_; }
  Application& RequireApp() const;

  const std::wstring& FullName() const { return fullName_; }
  // The file name, or "Document1" and the like for a document never saved.
  const std::wstring& Name() const { return name_; }
  // The folder without its trailing separator; empty for a document never saved. It is kept with
  // the document and made again where the document becomes another file (Load, Save As), so that
  // reading it for every link copies nothing.
  const std::wstring& Path() const { return folder_; }
  bool HasFile() const { return !fullName_.empty(); }
  bool Saved() const { return saved_; }
  void SetSaved(bool saved) { saved_ = saved; }
  void MarkChanged() { saved_ = false; }
  bool ReadOnly() const { return readOnly_; }

  // ---- its window ----
  bool HasWindow() const { return hasWindow_; }
  void SetHasWindow(bool has) { hasWindow_ = has; }
  bool WindowVisible() const { return windowVisible_; }
  void SetWindowVisible(bool visible) { windowVisible_ = visible; }
  LONG ViewType() const { return viewType_; }
  void SetViewType(LONG type) { viewType_ = type; }
  LONG PaneViewType() const { return paneViewType_; }
  void SetPaneViewType(LONG type) { paneViewType_ = type; }
  LONG SplitSpecial() const { return splitSpecial_; }
  void SetSplitSpecial(LONG pane) { splitSpecial_ = pane; }

  // ---- files ----
  // Reads the file (holding it open with read sharing only from now on); fails for a missing or
  // unreadable file and for one that is no document of this kind.
  void Load(const std::wstring& path, bool readOnly);
  // Saves to its file; a document never saved asks for a name with the Save As picker first
  // (cancelling fails with OFFICE_E_COMMAND_FAILED). A read-only document, a missing folder or a
  // failed write fail; the file then keeps its old bytes and the document stays unsaved.
  void Save();
  // Saves under another name and becomes that file.
  void SaveAs(const std::wstring& path);
  // Asks for a name with the Save As picker; nothing when cancelled.
  std::optional<std::wstring> AskSaveAsName();
  // Leaves the application: the file is released and the object detached.
  virtual void Close();
  // The user's question about unsaved changes when closing: true to go on (after saving when the
  // user said so), false when cancelled. Asked only of a visible application.
  bool ConfirmClose(std::optional<bool> saveChanges);

  // PropertyHost
  PropertyStore& Properties() override { return props_; }
  void PropertiesChanged() override { MarkChanged(); }
  Object& HostObject() override { return *this; }

  // The number in a new document's name ("Document3").
  void SetUntitledName(std::wstring name) { name_ = std::move(name); }

  void Detach() override;

 protected:
  explicit Document(Application& app);
  ~Document() override;
  std::wstring ErrorSource() const override { return app_ ? app_->Name() : L"Microsoft Office"; }

  // The format: the document from a file's bytes, and the bytes that a save writes.
  virtual void Parse(const std::string& bytes, const std::wstring& path) = 0;
  virtual std::string Serialize() = 0;
  // The same bytes handed to `sink` a piece at a time (a package is written as it is made); false
  // when the sink refused a piece.
  virtual bool SerializeTo(const std::function<bool(std::string_view)>& sink) { return sink(Serialize()); }
  // What a save changes besides the content (last save time, author); called before Serialize.
  virtual void BeforeSave();
  // Raised after every completed save.
  virtual void AfterSave() {}
  // The extension the Save As picker proposes (".doc").
  virtual std::wstring DefaultExtension() const = 0;
  // Whether what Parse read may only be read (a file the application reads but does not write in
  // its own format): the document then opens read-only.
  virtual bool ParsedReadOnly() const { return false; }
  // While Serialize runs: the file being written (the new name of a Save As).
  const std::wstring& SaveTarget() const { return saveTarget_; }

  PropertyStore props_;

 private:
  void WriteFile(const std::wstring& path);
  // The document becomes the file of that full path: its name and folder follow.
  void SetFullName(const std::wstring& full);
  void Hold(const std::wstring& path);
  void ReleaseFile();
  void Register();
  void Revoke();

  Application* app_;
  std::wstring fullName_;
  std::wstring name_;
  std::wstring folder_;  // of fullName_
  bool saved_ = true;
  bool readOnly_ = false;
  bool hasWindow_ = true;
  bool windowVisible_ = true;
  LONG viewType_ = 3;      // print layout
  LONG paneViewType_ = 3;
  LONG splitSpecial_ = 0;  // no special pane
  File held_;
  DWORD rotCookie_ = 0;
  std::wstring saveTarget_;
};

// ---- the process's applications --------------------------------------------------------------------

// Every live instance, the earliest first.
std::vector<ComPtr<Application>> LiveApplications(AppKind kind);
// Makes a new instance of an application (not yet started).
ComPtr<Application> NewApplication(AppKind kind);
// The instance that documents of a path open in: the earliest running one, or a new hidden one.
ComPtr<Application> InstanceForOpening(AppKind kind);
void Enroll(const ComPtr<Application>& app);
void Withdraw(Application* app);

// The window and the windows of an application, as objects.
ComPtr<IDispatch> MakeWindow(Document& doc);
ComPtr<IDispatch> MakeWindows(Application& app);
// The application's file search (Application.FileSearch).
ComPtr<IDispatch> MakeFileSearch(Application& app);

// The name a document gets for being the n-th new one ("Document1", "Book1", ...).
std::wstring UntitledName(AppKind kind, int n);
// The bytes of the template a new document is made from; a file that cannot be read fails with
// the file system's code.
std::string ReadTemplate(const std::wstring& path);
// The bytes of a file inserted into a document (an embedded object or picture), read before the
// document changes so that a file that cannot be read changes nothing; such a file fails with the
// file system's code.
std::string ReadInsertedFile(const std::wstring& path);
// Paths compared as the file system compares them (through the layer's lookup, letter case ignored).
bool SamePath(std::wstring_view a, std::wstring_view b);

}  // namespace office
