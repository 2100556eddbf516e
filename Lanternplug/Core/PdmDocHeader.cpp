/*
 * Writes PDM document headers into Office documents through the designer of each document's
 * application. Write walks parallel lists of files and headers and treats each file in turn: it
 * skips files that are not Office files and any open non-root file with unsaved changes, clears
 * the read-only flag, opens the document, and has a designer store the header. It then saves the
 * file, closes it unless it is the root to be kept open, and restores the read-only state.
 * bInPdmProcess stays set for the whole walk so that the designers ignore the document events it
 * causes. SetAtoumaticUpdateLinks records Excel's AskToUpdateLinks in bAskToUpdateLinks_, and
 * ResetLinks writes that recorded value back, so the two must run in that order.
 */
#include "Lanternplug/Core/PdmDocHeader.h"

#include <filesystem>
#include <optional>

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/Texts.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Rot.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace officecore {

namespace {

namespace fs = std::filesystem;
using late::Call;
using late::Get;
using late::Put;
using late::Step;

// The name under which Write's entry, exit and errors are logged.
constexpr wchar_t kWrite[] = L"VixOfficeAddin:CPdmDocHeader.WritePdmDocHeaderToDoc";

// Reads an optional text argument, unwrapping one by-reference VARIANT level. A null pointer,
// VT_ERROR, VT_EMPTY or a value that cannot convert to text all give an empty string.
std::wstring ArgText(const VARIANT* v) {
  if (!v) return L"";
  const VARIANT* d = v->vt == (VT_BYREF | VT_VARIANT) ? v->pvarVal : v;
  if (d->vt == VT_ERROR || d->vt == VT_EMPTY) return L"";
  try {
    return late::Text(*d);
  } catch (const _com_error&) {
    return L"";
  }
}

// Reads a flag argument as given, with no by-reference unwrapping; a null pointer or a failed
// conversion gives false.
bool ArgBool(const VARIANT* v) {
  if (!v) return false;
  try {
    return late::Bool(*v);
  } catch (const _com_error&) {
    return false;
  }
}

// The permission bits of a file, to give back whole after the read-only attribute was cleared.
std::optional<fs::perms> PermissionsOf(const std::wstring& file) {
  std::error_code ec;
  // Returns nullopt when the file's status cannot be read; Write then falls back to setting the
  // read-only attribute.
  const fs::file_status st = fs::status(WideToUtf8(ResolvePath(file)), ec);
  if (ec) return std::nullopt;
  return st.permissions();
}

// Replaces all permission bits at once; any error is ignored, so the file may keep the permissions
// it had.
void GiveBack(const std::wstring& file, fs::perms perms) {
  std::error_code ec;
  fs::permissions(WideToUtf8(ResolvePath(file)), perms, fs::perm_options::replace, ec);
}

// The running application of `kind` that holds the document named `name` in `collection`.
ComPtr<IDispatch> ApplicationHolding(office::AppKind kind, const wchar_t* collection, const std::wstring& name) {
  // The first application whose collection lookup by name succeeds is the one returned; it is null
  // when none holds the document.
  for (const ComPtr<IDispatch>& app : office::RunningApplications(kind)) {
    bool found = Step(
        [&] { late::GetObject(late::GetObject(app.get(), collection).get(), L"Item", {_variant_t(name.c_str())}); });
    if (found) return app;
  }
  return nullptr;
}

// Picks the designer class to create when none is registered. Any extension not listed, "mpp"
// among them, falls to the Project designer.
CLSID DesignerClass(const std::wstring& ext) {
  if (ext == L"doc" || ext == L"dot") return CLSID_dsrWord;
  if (ext == L"xls" || ext == L"xlt") return CLSID_dsrExcel;
  if (ext == L"ppt" || ext == L"pps" || ext == L"pot") return CLSID_dsrPowerPoint;
  if (ext == L"msg") return CLSID_dsrOutlook;
  return CLSID_dsrProject;
}

// Unlike DesignerClass, this gives null for an extension it does not list, so an unknown extension
// has no registered designer.
ComPtr<IDispatch> RegisteredDesigner(const std::wstring& ext) {
  if (ext == L"doc" || ext == L"dot") return mApplRegistration::GetWordDesigner();
  if (ext == L"xls" || ext == L"xlt") return mApplRegistration::GetExcelDesigner();
  if (ext == L"ppt" || ext == L"pps" || ext == L"pot") return mApplRegistration::GetPowerPointDesigner();
  if (ext == L"msg") return mApplRegistration::GetOutlookDesigner();
  if (ext == L"mpp") return mApplRegistration::GetProjectDesigner();
  return nullptr;
}

// A designer member with arguments the caller made; the failure's description is left on the thread.
HRESULT InvokeDesigner(IDispatch* designer, const wchar_t* name, std::span<const VARIANT> args) {
  // A null designer fails with E_POINTER and a description. Otherwise the designer's own failure
  // text is set as the thread's error info, but only when it is not empty.
  if (!designer) return FailWithError(E_POINTER, L"Object variable not set (designer)");
  DispatchFailure failure;
  HRESULT hr = DispatchInvoke(designer, name, DISPATCH_METHOD, args, nullptr, &failure);
  if (FAILED(hr) && !failure.description.empty()) FailWithError(hr, failure.description);
  return hr;
}

// Word collections count from 1. Headers and footers that do not exist are skipped rather than
// updated.
void UpdateWordHeaderFooterFields(IDispatch* doc) {
  ComPtr<IDispatch> sections = late::GetObject(doc, L"Sections");
  const long count = late::Long(Get(sections.get(), L"Count"));
  for (long s = 1; s <= count; ++s) {
    ComPtr<IDispatch> section = late::GetObject(sections.get(), L"Item", {_variant_t(s)});
    for (const wchar_t* part : {L"Headers", L"Footers"}) {
      ComPtr<IDispatch> list = late::GetObject(section.get(), part);
      const long n = late::Long(Get(list.get(), L"Count"));
      for (long i = 1; i <= n; ++i) {
        ComPtr<IDispatch> hf = late::GetObject(list.get(), L"Item", {_variant_t(i)});
        if (!late::Bool(Get(hf.get(), L"Exists"))) continue;
        ComPtr<IDispatch> range = late::GetObject(hf.get(), L"Range");
        Call(late::GetObject(range.get(), L"Fields").get(), L"Update");
      }
    }
  }
}

}  // namespace

void CPdmDocHeader::Write(const VARIANT& files, const VARIANT& headers, bool bCloseFile, bool bUpdateLink,
                          const std::wstring& root, std::wstring& strReturn, bool newRoot) {
  CVixOfficeLog& log = TheLog();
  OfficeProcess& process = Process();
  // Per call, only the two flags are logged; the file and header lists are not.
  log.In(kWrite);
  log.CallSub(L"bCloseFile = ", late::BoolText(bCloseFile), L", bUpdateLink = ", late::BoolText(bUpdateLink));
  // Set before the first document is touched, so every event raised while the files are opened,
  // written, saved and closed is ignored by the designers.
  process.bInPdmProcess = true;
  std::wstring firstError;
  long lower = 0, upper = -1;
  // When the file list has no readable bounds, upper becomes lower - 1 and the loop runs zero
  // times. Bounds 0..2 walk three files.
  if (!late::ListBounds(files, &lower, &upper)) upper = lower - 1;
  const bool projectBuild = IsProjectBuild();
  for (long i = lower; i <= upper; ++i) {
    std::wstring f, h;
    // A file item that cannot be read skips its entry. A header item that cannot be read leaves h
    // empty, and that empty header is still written.
    if (!Step([&] { f = late::ListItem(files, i); })) continue;
    Step([&] { h = late::ListItem(headers, i); });
    if (!mGlobals::IsOfficeFile(f)) continue;
    const std::wstring ext = Lower(mGlobals::GetFileExtension(f));
    const std::wstring name = mGlobals::GetFileName(f);
    const bool word = ext == L"doc" || ext == L"dot";
    const bool excel = ext == L"xls" || ext == L"xlt";
    const bool mail = ext == L"msg";
    const bool project = ext == L"mpp" && projectBuild;
    // The root is matched by exact string comparison, so the same path written with a different
    // case or different separators counts as a non-root file.
    const bool isRoot = f == root;

    // A listed file other than the root that the user has open with unsaved changes is left alone.
    if (!isRoot) {
      ComPtr<IUnknown> open;
      // The file is looked up among the running objects by its path. A document whose Saved state
      // cannot be read counts as saved.
      if (SUCCEEDED(GetActiveObjectByName(f, open.put())) && open) {
        ComPtr<IDispatch> openDoc;
        open->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(openDoc.put()));
        bool saved = true;
        if (openDoc) Step([&] { saved = late::Bool(Get(openDoc.get(), L"Saved")); });
        if (!saved) {
          log.Err(kWrite, L": has unsaved changes, left as it was: ", f);
          // Only the first failing file is reported; it replaces strReturn at the end, whatever
          // later files return.
          if (firstError.empty()) firstError = L"Error: " + f;
          continue;
        }
      }
      // Clears the error info that a failed running-object lookup leaves on the thread.
      SetErrorInfo(0, nullptr);
    }

    std::optional<fs::perms> keptPermissions;
    bool wasReadOnly = false;
    if (mGlobals::IsReadOnly(f)) {
      wasReadOnly = true;
      // The permissions are taken before the attribute is cleared, so that the exact original bits
      // can be put back at the end.
      keptPermissions = PermissionsOf(f);
      SetFileAttributes(f, FILE_ATTRIBUTE_NORMAL);
    }
    if (excel && bUpdateLink) {
      log.CallSub(L"SetAtoumaticUpdateLinks");
      // Records the current AskToUpdateLinks setting and turns it on; the setting is given back
      // after this file is done.
      SetAtoumaticUpdateLinks();
    }
    if (word && wasReadOnly) {
      // Closes, without saving, the first read-only Word copy with the same name. The return ends
      // the search in every running Word.
      Step([&] {
        for (const ComPtr<IDispatch>& app : office::RunningApplications(office::AppKind::Word)) {
          ComPtr<IDispatch> docs = late::GetObject(app.get(), L"Documents");
          const long n = late::Long(Get(docs.get(), L"Count"));
          for (long d = 1; d <= n; ++d) {
            ComPtr<IDispatch> doc = late::GetObject(docs.get(), L"Item", {_variant_t(d)});
            if (late::Text(Get(doc.get(), L"Name")) != name) continue;
            if (!late::Bool(Get(doc.get(), L"ReadOnly"))) continue;
            Call(doc.get(), L"Activate");
            Put(doc.get(), L"Saved", _variant_t(true));
            Call(doc.get(), L"Close", {_variant_t(false)});
            return;
          }
        }
      });
    }

    log.CallSub(L"VixOfficeAddin:CPdmDocHeader - GetObject ", f);
    ComPtr<IDispatch> doc;
    // When the document cannot be got, doc stays null; every later call on it fails inside its
    // Step, and the header counts as not stored.
    if (FAILED(office::GetObject(f.c_str(), nullptr, doc.put()))) {
      SetErrorInfo(0, nullptr);
      doc = nullptr;
    }
    // A copy opened read-only while the file was read-only (the host's scan of the links opens the
    // linked files so) cannot be saved with the header: when it holds no changes it is closed and the
    // file, writable now, is opened again. One with changes is left as it is (its save fails).
    if (doc && wasReadOnly && !mail && !project) {
      bool readOnlyCopy = false;
      Step([&] { readOnlyCopy = late::Bool(Get(doc.get(), L"ReadOnly")) && late::Bool(Get(doc.get(), L"Saved")); });
      if (readOnlyCopy) {
        log.CallSub(L"VixOfficeAddin:CPdmDocHeader - reopened writable ", f);
        Step([&] {
          Put(doc.get(), L"Saved", _variant_t(true));
          Call(doc.get(), L"Close");
        });
        doc = nullptr;
        if (FAILED(office::GetObject(f.c_str(), nullptr, doc.put()))) {
          SetErrorInfo(0, nullptr);
          doc = nullptr;
        }
      }
    }

    // The application holding the workbook, known before the workbook may close: its link question
    // is given back at the end.
    ComPtr<IDispatch> excelApplication;
    // Found now because the workbook may be closed later, and the application is still needed to
    // reset its link question.
    if (excel && bUpdateLink) excelApplication = ApplicationHolding(office::AppKind::Excel, L"Workbooks", name);

    ComPtr<IDispatch> designer = RegisteredDesigner(ext);
    if (!designer) {
      log.CallSub(L"VixOfficeAddin:CPdmDocHeader - objDsr Is Nothing");
      // Falls back to a designer created by class for this extension; if creation fails, designer
      // stays null and InvokeDesigner reports E_POINTER.
      if (FAILED(CoCreateInstance(DesignerClass(ext), nullptr, CLSCTX_INPROC_SERVER, designer.put()))) {
        SetErrorInfo(0, nullptr);
        designer = nullptr;
      }
    }

    ComPtr<IDispatch> projectApp;
    if (project) {
      // Uses the first running Project. A window whose caption equals the file name activates the
      // document; if none matches, the file is opened in a new window.
      Step([&] {
        std::vector<ComPtr<IDispatch>> apps = office::RunningApplications(office::AppKind::Project);
        if (apps.empty()) return;
        projectApp = apps.front();
        bool found = false;
        ComPtr<IDispatch> windows = late::GetObject(projectApp.get(), L"Windows");
        const long n = late::Long(Get(windows.get(), L"Count"));
        for (long w = 1; w <= n && !found; ++w) {
          ComPtr<IDispatch> window = late::GetObject(windows.get(), L"Item", {_variant_t(w)});
          if (late::Text(Get(window.get(), L"Caption")) == name) {
            found = true;
            if (doc) Call(doc.get(), L"Activate");
          }
        }
        if (!found) Call(projectApp.get(), L"WindowNewWindow", {_variant_t(f.c_str())});
      });
    }

    // Starts true so that mail files, which never set it, do not count as failures.
    bool headerStored = true;
    if (!mail) {
      log.CallSub(L"VixOfficeAddin:objDsr.SetPdmDocHeader", f);
      // Cleared so that the status read back is the designer's own; the header counts as stored
      // only when the call succeeds and that status is exactly "OK".
      strReturn.clear();
      headerStored = Step([&] {
                       BSTR raw = SysAllocString(L"");
                       VARIANT args[3];
                       // Detach hands the document reference and the header string to args, which
                       // VariantClear releases below. raw is passed by reference and freed
                       // separately after its text is read.
                       args[0] = _variant_t(static_cast<IDispatch*>(doc.get())).Detach();
                       args[1] = _variant_t(h.c_str()).Detach();
                       args[2] = ByRef(&raw);
                       HRESULT hr =
                           InvokeDesigner(designer.get(), L"SetPdmDocHeader", std::span<const VARIANT>(args, 3));
                       VariantClear(&args[0]);
                       VariantClear(&args[1]);
                       strReturn = BstrToWstring(raw);
                       SysFreeString(raw);
                       late::Check(hr);
                     }) &&
                     strReturn == L"OK";
      // Only the root file of a new root gets true here.
      Step([&] { mConnections::SyncMappingProperties(doc.get(), h, newRoot && isRoot); });
      // Layout is set only for a Word document that stays open.
      if (!bCloseFile && word) {
        log.CallSub(L"VixOfficeAddin:objDsr.SetLayout", f);
        Step([&] { Call(designer.get(), L"SetLayout"); });
      }
      if (bUpdateLink) {
        log.CallSub(L"objDsr.UpdateLinkPath", f);
        // UpdateLinkPath gets the status so far through raw and replaces strReturn with its own.
        // docArg borrows doc's pointer without a reference of its own, so it is not cleared.
        Step([&] {
          BSTR raw = SysAllocString(strReturn.c_str());
          VARIANT args[2];
          VARIANT docArg;
          VariantInit(&docArg);
          docArg.vt = VT_DISPATCH;
          docArg.pdispVal = doc.get();
          args[0] = ByRef(&docArg);
          args[1] = ByRef(&raw);
          HRESULT hr = InvokeDesigner(designer.get(), L"UpdateLinkPath", std::span<const VARIANT>(args, 2));
          strReturn = BstrToWstring(raw);
          SysFreeString(raw);
          late::Check(hr);
        });
      }
    } else {
      // A mail file gets no document argument, only the header and a status seeded with the
      // current strReturn. Its outcome does not affect headerStored.
      log.CallSub(L"VixOfficeAddin:objDsr.SetPdmDocHeader", f);
      Step([&] {
        BSTR raw = SysAllocString(strReturn.c_str());
        VARIANT args[2];
        args[0] = _variant_t(h.c_str()).Detach();
        args[1] = ByRef(&raw);
        HRESULT hr = InvokeDesigner(designer.get(), L"SetPdmDocHeader", std::span<const VARIANT>(args, 2));
        VariantClear(&args[0]);
        strReturn = BstrToWstring(raw);
        SysFreeString(raw);
        late::Check(hr);
      });
    }

    if (excel) {
      // Makes the workbook's window visible in whichever Excel holds it now.
      Step([&] {
        ComPtr<IDispatch> app = ApplicationHolding(office::AppKind::Excel, L"Workbooks", name);
        if (app)
          Put(late::GetObject(app.get(), L"Windows", {_variant_t(name.c_str())}).get(), L"Visible", _variant_t(true));
      });
    }

    // For Word, fields in the body and then in every existing header and footer are updated before
    // saving. A failure in the headers or footers alone does not fail the save.
    bool savedOk = Step([&] {
      if (project) {
        Call(projectApp.get(), L"FileSave");
      } else if (word) {
        Call(doc.get(), L"Activate");
        Call(late::GetObject(doc.get(), L"Fields").get(), L"Update");
        Step([&] { UpdateWordHeaderFooterFields(doc.get()); });
        Call(doc.get(), L"Save");
      } else {
        Call(doc.get(), L"Save");
      }
    });

    // For mail files, neither the header result nor the save result is checked; only the choice of
    // whether to close is made.
    if (!mail && (!headerStored || !savedOk)) {
      // Left open with its changes, so that nothing is uploaded without its header.
      log.Err(kWrite, L": the header was not written into ", f);
      if (firstError.empty()) firstError = L"Error: " + f;
    } else if (!isRoot || bCloseFile) {
      Step([&] {
        Put(doc.get(), L"Saved", _variant_t(true));
        if (project)
          Call(projectApp.get(), L"FileClose", {_variant_t(0L)});
        else
          Call(doc.get(), L"Close");
      });
    }

    // Runs whether or not the header was written, so the file's read-only state is restored even
    // when the document was left open.
    if (wasReadOnly) {
      if (keptPermissions)
        GiveBack(f, *keptPermissions);
      else
        SetFileAttributes(f, FILE_ATTRIBUTE_READONLY);
    }
    if (excel && bUpdateLink) {
      log.CallSub(L"ResetAtoumaticUpdateLinks");
      // Gives the recorded AskToUpdateLinks back to the application found before the workbook may
      // have closed; any failure is swallowed by Step.
      Step([&] { ResetLinks(excelApplication.get()); });
    }
  }
  // With three files where the second has unsaved changes, strReturn ends as "Error: " followed by
  // the second path.
  if (!firstError.empty()) strReturn = firstError;
  // Cleared only after every file has been treated.
  process.bInPdmProcess = false;
  log.Out(kWrite);
}

// Always returns S_OK; any failure inside, including in Quit, is swallowed by Step, and
// bAskToUpdateLinks_ then keeps its earlier value.
HRESULT CPdmDocHeader::SetAtoumaticUpdateLinks() {
  CVixOfficeLog& log = TheLog();
  log.In(L"CPdmDocHeader.SetAtoumaticUpdateLinks");
  Step([&] {
    ComPtr<IDispatch> excel;
    late::Check(office::GetObject(L"", L"Excel.Application", excel.put()));
    log.CallSub(L"CPdmDocHeader.AskToUpdateLinks = True");
    bAskToUpdateLinks_ = late::Bool(Get(excel.get(), L"AskToUpdateLinks"));
    log.CallSub(L"CPdmDocHeader.AskToUpdateLinks was: ", late::BoolText(bAskToUpdateLinks_));
    Put(excel.get(), L"AskToUpdateLinks", _variant_t(true));
    if (log.bLogFile())
      log.CallSub(L"CPdmDocHeader.AskToUpdateLinks Has been set to: ",
                  late::BoolText(late::Bool(Get(excel.get(), L"AskToUpdateLinks"))));
    Step([&] { Call(excel.get(), L"Quit"); });
  });
  log.Out(L"CPdmDocHeader.SetAtoumaticUpdateLinks");
  return S_OK;
}

void CPdmDocHeader::ResetLinks(IDispatch* application) {
  CVixOfficeLog& log = TheLog();
  log.In(L"CPdmDocHeader.ResetAtoumaticUpdateLinks");
  log.CallSub(L"CPdmDocHeader.AskToUpdateLinks = ", late::BoolText(bAskToUpdateLinks_));
  // Failures here throw _com_error, which the callers catch.
  late::Put(application, L"AskToUpdateLinks", _variant_t(bAskToUpdateLinks_));
  log.Out(L"CPdmDocHeader.ResetAtoumaticUpdateLinks");
}

// A null argument passes a null application to ResetLinks; any thrown COM error becomes the
// returned HRESULT.
HRESULT CPdmDocHeader::ResetAtoumaticUpdateLinks(VARIANT* objExcelApplication) {
  try {
    ResetLinks(objExcelApplication ? late::Object(*objExcelApplication).get() : nullptr);
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

HRESULT CPdmDocHeader::WritePdmDocHeaderToDoc(VARIANT* ArrRegFiles, VARIANT* arrPdmDocHeader, VARIANT* bCloseFile,
                                              VARIANT* bUpdateLink, VARIANT* strRootFileFullPath, VARIANT* strReturn) {
  // Only the two lists are required; every other argument may be null.
  if (!ArrRegFiles || !arrPdmDocHeader) return E_POINTER;
  // The incoming status seeds strReturn, which a mail file's designer receives as its starting
  // status.
  std::wstring status = ArgText(strReturn);
  Write(*ArrRegFiles, *arrPdmDocHeader, ArgBool(bCloseFile), ArgBool(bUpdateLink), ArgText(strRootFileFullPath),
        status);
  if (strReturn) {
    // A by-reference BSTR has its string replaced and a plain VARIANT is cleared and set to a
    // BSTR. A by-reference argument of any other type is left unchanged.
    VARIANT* target = strReturn->vt == (VT_BYREF | VT_VARIANT) ? strReturn->pvarVal : strReturn;
    if (target->vt == (VT_BYREF | VT_BSTR)) {
      SysFreeString(*target->pbstrVal);
      *target->pbstrVal = SysAllocString(status.c_str());
    } else if (!(target->vt & VT_BYREF)) {
      VariantClear(target);
      target->vt = VT_BSTR;
      target->bstrVal = SysAllocString(status.c_str());
    }
  }
  // Returns S_OK even when files failed; the failure is reported only through the status text.
  return S_OK;
}

void WritePdmDocHeaderToDoc(const VARIANT& files, const VARIANT& headers, bool bCloseFile, bool bUpdateLink,
                            const std::wstring& root, std::wstring& strReturn, bool newRoot) {
  // A new writer for each call, so the recorded AskToUpdateLinks value lasts only for this one
  // write.
  ComPtr<CPdmDocHeader> writer = CreateInstance<CPdmDocHeader>();
  writer->Write(files, headers, bCloseFile, bUpdateLink, root, strReturn, newRoot);
}

HRESULT RegisterCoreClasses(DWORD* cookie) {
  // Each class-factory request creates a new CPdmDocHeader and returns the interface asked for.
  ComPtr<IClassFactory> factory = MakeClassFactory([](REFIID riid, void** ppv) {
    ComPtr<CPdmDocHeader> made = CreateInstance<CPdmDocHeader>();
    return made->QueryInterface(riid, ppv);
  });
  // The returned cookie identifies this registration, which stays open to multiple uses, for
  // revoking later.
  return CoRegisterClassObject(CLSID_CPdmDocHeader, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace officecore
