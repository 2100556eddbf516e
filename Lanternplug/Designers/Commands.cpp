// The commands of the menu that run the add-in core's document commands: register, register and
// unlock, check in, check out (per application), change owner, open in workspace, the updates and
// about (shared).
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/DocumentCommands.h"
#include "Lanternplug/Core/Scoped.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Lanternplug/Designers/Excel.h"
#include "Lanternplug/Designers/FolderLink.h"
#include "Lanternplug/Designers/Word.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/MousePointer.h"
#include "Platform/Xml/Dom.h"

namespace designers {

namespace late = officecore::late;

namespace {

// The View Type value that OnLink and Word's register and check-in commands compare against to
// refuse running in print preview.
constexpr LONG kPrintPreview = 4;

// A document that is to be registered must be stored as it stands: a save that was cancelled or
// failed ends the command before anything is sent.
bool Stored(IDispatch* doc) {
  // True only when the document has a file path (it has been saved at least once) and no unsaved
  // changes. A new document therefore fails even when Saved is true, because its Path is empty.
  return !late::Text(late::Get(doc, L"Path")).empty() && late::Bool(late::Get(doc, L"Saved"));
}

}  // namespace

// Reads the document and folder keys and revisions from the chosen XML and passes them to
// ICreateLink as one RELATED_FLDR link. Returns false after a box when either key is missing.
// Otherwise returns the core's answer.
bool CreateFolderLink(const std::wstring& xml) {
  Xml::Document doc;
  std::wstring docKey, docRev, folderKey, folderRev;
  // A document that does not parse leaves all four strings empty, so it ends in the failure box
  // below.
  if (doc.loadXML(xml)) {
    auto text = [&](const wchar_t* path) {
      Xml::Node n = doc.selectSingleNode(path);
      // A missing node yields an empty string rather than a failure, so only the key checks below
      // decide.
      return n ? n.text() : std::wstring();
    };
    docKey = text(L"//DOC/DOC_KEY");
    docRev = text(L"//DOC/REVISION");
    folderKey = text(L"//FOLDER/FOLDER_KEY");
    folderRev = text(L"//FOLDER/REVISION");
  }
  // Only the keys are required. An empty revision is still passed on.
  if (docKey.empty() || folderKey.empty()) {
    ::MessageBox(0, L"create link failed", officecore::DefaultTitle(), MB_OK);
    return false;
  }
  _bstr_t name(L"RELATED_FLDR"), type1(L"DOC"), key1(docKey.c_str()), rev1(docRev.c_str()), type2(L"FOLDER"),
      key2(folderKey.c_str()), rev2(folderRev.c_str());
  // Separate copies are handed to the call by pointer and freed on both paths below. The _bstr_t
  // objects release their own strings.
  BSTR b[7] = {name.copy(), type1.copy(), key1.copy(), rev1.copy(), type2.copy(), key2.copy(), rev2.copy()};
  _variant_t linkFields, fields1, fields2, out;
  bool ok = false;
  // If the call throws, the copies are freed before rethrowing, so they are not leaked.
  try {
    // The arguments are grouped as the link name and its fields, then the DOC type, key, revision
    // and fields, then the FOLDER ones, then the output. All the field variants are passed empty.
    ok = mConnections::VixOffice().ICreateLink(&b[0], &linkFields, &b[1], &b[2], &b[3], &fields1, &b[4], &b[5], &b[6],
                                               &fields2, &out);
  } catch (...) {
    for (BSTR x : b) SysFreeString(x);
    throw;
  }
  for (BSTR x : b) SysFreeString(x);
  return ok;
}

// ---- shared ----

void Designer::OnLink(bool keepView, IDispatch* excelDesigner) {
  // With keepView, Word's view type and window state are recorded first. A print-preview view ends
  // the command before the status bar changes. Excel passes false and skips this.
  ComPtr<IDispatch> doc = ActiveDocument();
  const std::wstring fullName = late::Text(late::Get(doc.get(), L"FullName"));
  if (keepView) {
    m_lViewType =
        late::Long(late::Get(late::GetObject(late::GetObject(application_.get(), L"ActiveWindow").get(), L"View").get(),
                             L"Type"));
    m_lWindowState = late::Long(late::Get(application_.get(), L"WindowState"));
    if (m_lViewType == kPrintPreview) {
      Inform(L"MSG_INVALID_IN_PRINTPRIVIEW");
      return;
    }
  }
  SetStatus(L"SBAR_LINK_INPROG");
  const std::wstring header = ReadHeader(doc.get());
  // The status bar tells of a link only when one was made: the registration with the item went
  // through, or the folder link was created.
  bool linked = false;
  if (header.empty()) {
    Inform(L"MSG_LINK_NOT_REGISTERED");
  } else {
    std::wstring xml = header;
    // Starting at false means a call that never sets it counts as nothing chosen, and nothing is
    // linked.
    SHORT chosen = VARIANT_FALSE;
    LogCall(L"mConnections.LinkToObject");
    mConnections::LinkToObject(fullName, xml, chosen);
    if (!xml.empty() && chosen) {
      Xml::Document parsed;
      // XML that fails to parse, or has no FOLDER node, is treated as an item to register with.
      const bool folder = parsed.loadXML(xml) && parsed.selectSingleNode(L"//FOLDER");
      if (!folder) {
        // Works on a copy, so the header read above stays as read.
        std::wstring synced = header, status;
        LogCall(L"mConnections.SyncHeaderInfo");
        // The header is synced under the document's name with mode 2. Only "OK" continues, and
        // "NOT_IN_PDM" informs the user. Any other status ends silently with the idle status bar.
        mConnections::SyncHeaderInfo(synced, late::Text(late::Get(doc.get(), L"Name")), 2, status);
        if (status == L"OK") {
          // The document is saved before its full name is handed to RegisterSingleFile.
          late::Call(doc.get(), L"Save");
          std::wstring registered;
          LogCall(L"mConnections.RegisterSingleFile");
          mConnections::RegisterSingleFile(fullName, xml, registered, doc.get(), nullptr, excelDesigner);
          linked = registered == L"OK";
        } else if (status == L"NOT_IN_PDM") {
          Inform(L"MSG_LINK_NOT_REGISTERED");
        }
      } else if (CreateFolderLink(xml)) {
        linked = true;
      } else {
        Inform(L"MSG_LINK_FAILED");
      }
    }
  }
  SetStatus(linked ? L"SBAR_LINK_DONE" : L"SBAR_IDLE");
}

std::wstring Designer::DocumentName(IDispatch* doc) { return late::Text(late::Get(doc, L"Name")); }

// Runs SetStatus through Step, the wrapper whose result the Excel branch reads as whether its body
// finished.
void Designer::SetStatusQuietly(const wchar_t* key) { Step([&] { SetStatus(key); }); }

void Designer::OnChangeOwner() {
  ComPtr<IDispatch> doc = ActiveDocument();
  SetStatus(L"SBAR_CHANGE_OWNER_INPROG");
  std::wstring header = ReadHeader(doc.get());
  std::wstring status;
  LogCall(L"mConnections.ChangeOner");
  // The header is passed in and may come back changed. Only an "OK" status writes it back to the
  // document.
  mConnections::ChangeOner(DocumentName(doc.get()), header, status);
  if (status == L"OK") {
    std::wstring stored;
    // The output of StoreHeader is not read here.
    StoreHeader(doc.get(), header, stored);
    SetStatus(L"SBAR_CHANGE_OWNER_DONE");
  } else {
    SetStatus(L"SBAR_IDLE");
  }
}

void Designer::OnOpenInWS() {
  ComPtr<IDispatch> doc = ActiveDocument();
  SetStatus(L"SBAR_OPEN_IN_WS_INPROG");
  std::wstring header = ReadHeader(doc.get()), status;
  LogCall(L"mConnections.OpenInWS");
  mConnections::OpenInWS(DocumentName(doc.get()), header, status);
  // The document itself is never changed. Only the status bar reflects the outcome.
  SetStatus(status == L"OK" ? L"SBAR_OPEN_IN_WS_DONE" : L"SBAR_IDLE");
}

void Designer::OnUpdate(const wchar_t* objectType, bool recalculate) {
  ComPtr<IDispatch> doc = ActiveDocument();
  const std::wstring header = ReadHeader(doc.get());
  // A document without a header, or one UpdateVixObject answers false for, ends silently. The
  // status bar is not touched on any path.
  if (header.empty()) return;
  LogCall(L"mConnections.UpdateVixObject");
  if (!late::Bool(mConnections::VixOffice().UpdateVixObject(_variant_t(objectType), _variant_t(header.c_str()))))
    return;
  LogCall(L"mConnections.SyncMappingProperties");
  mConnections::SyncMappingProperties(doc.get(), header);
  // Only Excel asks for this, so that a workbook's formulas pick up the synced properties.
  if (recalculate) late::Call(application_.get(), L"CalculateFull");
}

void Designer::OnAbout() {
  LogCall(L"mConnections.About");
  mConnections::About();
}

// ---- Word ----

bool WordDesigner::InPrintPreview() {
  // With no active document there is no window view to read, so the answer is false.
  if (!ActiveDocument()) return false;
  return late::Long(late::Get(late::GetObject(late::GetObject(application_.get(), L"ActiveWindow").get(), L"View").get(),
                              L"Type")) == kPrintPreview;
}

void WordDesigner::RunDocumentCommand(Command command) {
  switch (command) {
    case Command::Register:
    case Command::RegisterUnlock:
    case Command::Checkin: {
      const bool checkin = command == Command::Checkin;
      // The window state is restored after the command, but only when it reaches the end. The
      // early returns below leave it as it is.
      m_lWindowState = late::Long(late::Get(application_.get(), L"WindowState"));
      // The view type is recorded for register only, not check-in.
      if (!checkin && ActiveDocument())
        m_lViewType = late::Long(
            late::Get(late::GetObject(late::GetObject(application_.get(), L"ActiveWindow").get(), L"View").get(), L"Type"));
      if (InPrintPreview()) {
        Inform(L"MSG_INVALID_IN_PRINTPRIVIEW");
        return;
      }
      ComPtr<IDispatch> doc = ActiveDocument();
      if (doc) {
        std::wstring status;
        {
          // The busy pointer lasts only for this block. It is also reset on the returns inside it.
          officecore::Hourglass pointer;
          std::wstring fullName = late::Text(late::Get(doc.get(), L"FullName"));
          // Saves first only when needed. For a new document, Save asks for a name. If that dialog
          // is cancelled, Stored fails and the command ends before anything is sent.
          if (late::Text(late::Get(doc.get(), L"Path")).empty() || !late::Bool(late::Get(doc.get(), L"Saved")))
            late::Call(doc.get(), L"Save");  // a new document asks for its name
          if (!Stored(doc.get())) return;
          SetStatus(checkin ? L"SBAR_CHECKIN_INPROG" : L"SBAR_REG_INPROG");
          // Re-read because that first save may have named or renamed the file.
          fullName = late::Text(late::Get(doc.get(), L"FullName"));
          late::Call(doc.get(), L"Save");
          if (!Stored(doc.get())) return;
          LogCall(L"mConnections.Register");
          // Check-in both checks in and unlocks. RegisterUnlock only unlocks. Plain Register does
          // neither.
          mConnections::Register(fullName, ReadHeader(doc.get()), checkin, checkin || command == Command::RegisterUnlock,
                                 status, doc.get(), nullptr, nullptr);
          // After a check-in the document may no longer be open, so doc is not used again on this
          // path.
          if (checkin) {
            SetStatusQuietly(status == L"OK" ? L"SBAR_CHECKIN_DONE" : L"SBAR_IDLE");
            // Word told nobody of the document the core closed (its events keep quiet meanwhile):
            // the bars follow the documents left open.
            Step([&] { DocumentChange(); });
          } else if (status == L"OK") {
            // On success the document is activated and saved again. It is then marked Saved so
            // that Word does not report the save as a pending change.
            late::Call(doc.get(), L"Activate");
            late::Call(doc.get(), L"Save");
            SetStatus(L"SBAR_REG_DONE");
            late::Put(doc.get(), L"Saved", _variant_t(true));
          } else {
            SetStatus(L"SBAR_IDLE");
          }
        }
      }
      Step([&] { late::Put(application_.get(), L"WindowState", _variant_t(static_cast<long>(m_lWindowState))); });
      return;
    }
    case Command::Checkout: {
      if (InPrintPreview()) {
        ::MessageBox(0, L"This action cannot be done in Print Preview mode.", officecore::DefaultTitle(),
                     MB_OK | MB_ICONINFORMATION);
        return;
      }
      ComPtr<IDispatch> doc = ActiveDocument();
      std::wstring header = ReadHeader(doc.get());
      SetStatus(L"SBAR_CHECKOUT_INPROG");
      // The callback closes the document without saving. Whether check-out and reopen succeeded
      // picks the final status text.
      const bool done =
          CheckOutAndReopen(doc.get(), header, [&] { late::Call(doc.get(), L"Close", {_variant_t(false)}); });
      SetStatus(done ? L"SBAR_CHECKOUT_DONE" : L"SBAR_IDLE");
      return;
    }
    case Command::ChangeOwner: OnChangeOwner(); return;
    case Command::OpenInWS: OnOpenInWS(); return;
    // Word's updates never ask for recalculation.
    case Command::UpdateDoc: OnUpdate(L"DOC", false); return;
    case Command::UpdateFile: OnUpdate(L"FILE", false); return;
    case Command::UpdateItem: OnUpdate(L"ITEM", false); return;
    case Command::About: OnAbout(); return;
    // Word records its view and passes no Excel designer.
    case Command::Link: OnLink(true, nullptr); return;
    default: return;
  }
}

// ---- Excel ----

void ExcelDesigner::RunDocumentCommand(Command command) {
  switch (command) {
    case Command::Register:
    case Command::RegisterUnlock:
    case Command::Checkin: {
      const bool checkin = command == Command::Checkin;
      std::wstring status;
      // Set only for a check-in that failed. The box is shown after the busy pointer is gone.
      bool failed = false;  // Check in's box
      {
        officecore::Hourglass pointer;
        m_lWindowState = late::Long(late::Get(application_.get(), L"WindowState"));
        ComPtr<IDispatch> book = ActiveDocument();
        if (book) {
          bool cancelled = false;  // the Save As picker ran and left the workbook unstored
          // Step returns false when its body raises. Raising below is how an unstored workbook
          // skips the status change and the final save.
          const bool stored = Step([&] {
            // A workbook without a path goes through Excel's own Save control, so the user gets
            // the Save As picker.
            const bool asked = late::Text(late::Get(book.get(), L"Path")).empty();
            if (asked) {
              // Excel's own Save: the Save As picker for a new workbook.
              ComPtr<IDispatch> save = late::GetObject(late::GetObject(application_.get(), L"CommandBars").get(),
                                                       L"FindControl", {late::Missing(), _variant_t(kSaveControlId)});
              late::Call(save.get(), L"Execute");
            } else if (!late::Bool(late::Get(book.get(), L"Saved"))) {
              late::Call(book.get(), L"Save");
            }
            if (!Stored(book.get())) {
              // Only a workbook that went through the picker counts as cancelled. A stored
              // workbook whose Save failed does not.
              cancelled = asked;
              late::Raise(E_ABORT, L"The workbook was not saved.");
            }
            SetStatus(checkin ? L"SBAR_CHECKIN_INPROG" : L"SBAR_REG_INPROG");
            // Runs only after Stored held, so the workbook is saved once more before its name is
            // read.
            late::Call(book.get(), L"Save");
          });
          if (!stored) {
            // Nothing is registered or uploaded from a workbook that is not stored as it stands. A
            // save the user cancelled ends the command there; one that failed fails the check-in.
            failed = checkin && !cancelled;
            SetStatusQuietly(L"SBAR_IDLE");
          } else {
            const std::wstring fullName = late::Text(late::Get(book.get(), L"FullName"));
            LogCall(L"mConnections.Register");
            if (checkin) {
              Step([&] {
                // Run inside Step so that a raised error ends only this call. status then stays
                // empty, which is neither "OK" nor kCancelled, so failed becomes true.
                mConnections::Register(fullName, ReadHeader(book.get()), true, true, status, book.get(), nullptr,
                                       static_cast<office::Object*>(this));
              });
              // A check-in the core reports as cancelled shows no box.
              failed = status != L"OK" && status != mConnections::kCancelled;
              SetStatusQuietly(status == L"OK" ? L"SBAR_CHECKIN_DONE" : L"SBAR_IDLE");
              // The window Excel activated while the core closed the workbook went unheard: the
              // bars follow the workbook now active (with none left, closing it showed the
              // no-document masks).
              Step([&] {
                // With no workbook left, nothing is activated.
                if (ComPtr<IDispatch> active = ActiveDocument()) WindowActivate(active.get());
              });
            } else {
              // Unlike check-in, this call runs outside Step, so its errors leave the command.
              mConnections::Register(fullName, ReadHeader(book.get()), false, command == Command::RegisterUnlock,
                                     status, book.get(), nullptr, static_cast<office::Object*>(this));
              if (status == L"OK") {
                SetStatus(L"SBAR_REG_DONE");
                // Marking the workbook saved is done through Step, so a failure there does not end
                // the command.
                Step([&] { late::Put(book.get(), L"Saved", _variant_t(true)); });
              } else {
                SetStatus(L"SBAR_IDLE");
              }
            }
          }
        }
      }
      if (failed) Inform(L"MSG_CHECKIN_FAILED");
      // Every path of the Excel branch reaches here, so the recorded window state is always put
      // back.
      Step([&] { late::Put(application_.get(), L"WindowState", _variant_t(static_cast<long>(m_lWindowState))); });
      return;
    }
    // Unlike Word, Excel's check-out does not check for print preview.
    case Command::Checkout: {
      ComPtr<IDispatch> book = ActiveDocument();
      SetStatus(L"SBAR_CHECKOUT_INPROG");
      std::wstring header = ReadHeader(book.get());
      const bool done =
          CheckOutAndReopen(book.get(), header, [&] { late::Call(book.get(), L"Close", {_variant_t(false)}); });
      SetStatus(done ? L"SBAR_CHECKOUT_DONE" : L"SBAR_IDLE");
      return;
    }
    case Command::ChangeOwner: OnChangeOwner(); return;
    case Command::OpenInWS: OnOpenInWS(); return;
    // Excel's updates recalculate the application fully once the mapping properties are synced.
    case Command::UpdateDoc: OnUpdate(L"DOC", true); return;
    case Command::UpdateFile: OnUpdate(L"FILE", true); return;
    case Command::UpdateItem: OnUpdate(L"ITEM", true); return;
    case Command::About: OnAbout(); return;
    // Excel skips the view checks and passes itself as the designer for RegisterSingleFile.
    case Command::Link: OnLink(false, static_cast<office::Object*>(this)); return;
    default: return;
  }
}

}  // namespace designers
