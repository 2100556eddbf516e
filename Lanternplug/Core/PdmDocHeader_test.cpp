// Writing headers into documents: read back from the saved packages, per kind of file and flag; the
// root file's fate, read-only files, failures that must not pass for success, a dirty document.
#include "Lanternplug/Core/PdmDocHeader.h"

#include "Lanternplug/testsupport/CoreTest.h"
#include "Platform/Com/Rot.h"
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"

namespace {
namespace core_pdm_doc_header_test {

using addindouble::Kind;
using coretest::CoreTest;
using coretest::List;
using Names = std::vector<std::wstring>;
namespace fs = std::filesystem;

// Fixture helpers on top of CoreTest: open a document as a user would, read back the header a
// saved file holds, ask whether a path is live in the running object table, and call the free
// writer with headers made from the file names.
class HeaderWriting : public CoreTest {
 protected:
  // Opens the document read-only in Word, as a user does; `word` gets the application.
  static void OpenReadOnlyInWord(const std::wstring& doc, ComPtr<IDispatch>& word) {
    ASSERT_EQ(office::GetObject(L"", L"Word.Application", word.put()), S_OK);
    _variant_t docs, open;
    ASSERT_EQ(DispatchInvoke(word.get(), L"Documents", DISPATCH_PROPERTYGET, {}, &docs), S_OK);
    // The positional arguments follow Word's Documents.Open: FileName, ConfirmConversions false,
    // ReadOnly true. The returned document is not kept; the caller reaches it through the path.
    ASSERT_EQ(DispatchInvoke(docs.pdispVal, L"Open", DISPATCH_METHOD,
                             {_variant_t(doc.c_str()), _variant_t(false), _variant_t(true)}, &open),
              S_OK);
  }
  // The header stored in a saved document, as the host's scanners read it.
  std::wstring StoredHeader(const std::wstring& path) {
    ComPtr<IDispatch> doc;
    // "<cannot open>" never equals a header, so a file that cannot be opened fails the comparison
    // instead of passing as empty.
    if (FAILED(office::GetObject(path.c_str(), nullptr, doc.put()))) return L"<cannot open>";
    std::wstring header;
    _variant_t v;
    // A .doc keeps the header in the single document variable PdmDocHeader. Other kinds split it
    // over custom properties PdmDocHeader_1, _2, and so on, joined in order. Example: _1 and _2
    // exist and _3 does not, so the header is value1 + value2 and the loop stops at n = 3. The
    // suffix test is case-sensitive.
    if (path.ends_with(L".doc")) {
      _variant_t vars, var;
      if (SUCCEEDED(DispatchInvoke(doc.get(), L"Variables", DISPATCH_PROPERTYGET, {}, &vars)) &&
          SUCCEEDED(
              DispatchInvoke(vars.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(L"PdmDocHeader")}, &var)) &&
          SUCCEEDED(DispatchInvoke(var.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &v)))
        header = BstrToWstring(v.bstrVal);
    } else {
      _variant_t props;
      DispatchInvoke(doc.get(), L"CustomDocumentProperties", DISPATCH_PROPERTYGET, {}, &props);
      for (int n = 1;; ++n) {
        _variant_t p, value;
        const std::wstring name = L"PdmDocHeader_" + std::to_wstring(n);
        if (FAILED(DispatchInvoke(props.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(name.c_str())}, &p)) ||
            FAILED(DispatchInvoke(p.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value)))
          break;
        header += BstrToWstring(value.bstrVal);
      }
    }
    // Closing here leaves no copy behind that IsOpen or a later open would find.
    DispatchInvoke(doc.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
    return header;
  }
  static bool IsOpen(const std::wstring& path) {
    ComPtr<IUnknown> open;
    // The path is looked up in the running object table; only a success that also yields an object
    // counts as open.
    const bool found = SUCCEEDED(GetActiveObjectByName(path, open.put())) && open;
    // Clears the error info the lookup may have left on the thread, so that a later call reporting
    // an error does not pick it up.
    SetErrorInfo(0, nullptr);
    return found;
  }
  void Write(const std::vector<std::wstring>& files, bool close, bool updateLink, const std::wstring& root,
             std::wstring& status) {
    std::vector<std::wstring> headers;
    // Each header is made from the bare file name after the last slash or backslash. Example:
    // "C:\\w\\f0\\report.doc" gives Header(L"report.doc"). With no separator, npos + 1 wraps to 0
    // and the whole string is used.
    for (const std::wstring& f : files) headers.push_back(Header(f.substr(f.find_last_of(L"/\\") + 1)));
    officecore::WritePdmDocHeaderToDoc(List(files), List(headers), close, updateLink, root, status);
  }
};

TEST_F(HeaderWriting, EachKindOfDocumentCarriesItsHeaderUnderEachFlag) {
  // Only Word gets a registered designer; the check on each call's fresh field relies on this.
  mApplRegistration::SetWordDesigner(Designers().Make(Kind::Word));  // Excel and PowerPoint get fresh designers
  // Bit 0 is the close flag and bit 1 the link-update flag, so flags = 2 means keep open and
  // update links. Each run uses its own subfolder f0 to f3, so its files do not collide with
  // another run's.
  for (int flags = 0; flags < 4; ++flags) {
    const bool close = flags & 1, update = flags & 2;
    SCOPED_TRACE(std::to_string(flags));
    const std::string sub = "f" + std::to_string(flags) + "/";
    const std::wstring doc = MakeDocument(sub + "report.doc"), xls = MakeDocument(sub + "sheet.xls"),
                       ppt = MakeDocument(sub + "slides.ppt"), mpp = WorkW(sub + "plan.mpp"),
                       txt = WorkW(sub + "notes.txt"), msg = WorkW(sub + "mail.msg");
    coretest::WriteText(Work(sub + "notes.txt"), "text");
    // The plan holds one Design task, so the check further down can show that writing properties
    // keeps the rest of the plan.
    coretest::WriteText(Work(sub + "plan.mpp"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProjectPlan "
                        "xmlns=\"urn:pdmsuite:office:project-plan\" version=\"1\"><Properties/><Tasks><Task "
                        "id=\"1\">Design</Task></Tasks></ProjectPlan>\n");
    // Clears the record, so the names compared below come from this Write alone.
    Designers().ClearCalls();
    std::wstring status;
    // doc is the root in every run, so it stays open exactly when close is false; every other file
    // ends closed.
    Write({doc, xls, ppt, mpp, txt, msg}, close, update, doc, status);
    EXPECT_FALSE(first_.bInPdmProcess);
    EXPECT_EQ(IsOpen(doc), !close);
    EXPECT_FALSE(IsOpen(xls));
    EXPECT_FALSE(IsOpen(ppt));
    EXPECT_FALSE(IsOpen(mpp));
    // Closes the root left open, reached through the running object table by its path, so that
    // StoredHeader reads the saved file.
    if (!close) {
      ComPtr<IUnknown> open;
      ASSERT_EQ(GetActiveObjectByName(doc, open.put()), S_OK);
      ComPtr<IDispatch> d;
      open->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(d.put()));
      DispatchInvoke(d.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
    }
    EXPECT_EQ(StoredHeader(doc), Header(L"report.doc"));
    EXPECT_EQ(StoredHeader(xls), Header(L"sheet.xls"));
    EXPECT_EQ(StoredHeader(ppt), Header(L"slides.ppt"));
    EXPECT_EQ(StoredHeader(mpp), Header(L"plan.mpp"));
    // What the plan holds beside its properties is kept.
    EXPECT_NE(coretest::ReadText(Work(sub + "plan.mpp")).find("<Task id=\"1\">Design</Task>"), std::string::npos);
    EXPECT_EQ(coretest::ReadText(Work(sub + "notes.txt")), "text");
    EXPECT_EQ(Designers().KeptOutlookHeader(), Header(L"mail.msg"));
    // The expected calls follow the file order. SetLayout is expected only when close is false,
    // and UpdateLinkPath only for Word, Excel and PowerPoint when links are updated. Example:
    // flags = 3 gives 8 calls (Set and UpdateLinkPath for each of the three, then Project and
    // Outlook); flags = 0 gives 6.
    Names expected = {L"Word.SetPdmDocHeader"};
    if (!close) expected.push_back(L"Word.SetLayout");
    if (update) expected.push_back(L"Word.UpdateLinkPath");
    expected.push_back(L"Excel.SetPdmDocHeader");
    if (update) expected.push_back(L"Excel.UpdateLinkPath");
    expected.push_back(L"PowerPoint.SetPdmDocHeader");
    if (update) expected.push_back(L"PowerPoint.UpdateLinkPath");
    expected.push_back(L"Project.SetPdmDocHeader");  // a plan has no link paths to repair
    expected.push_back(L"Outlook.SetPdmDocHeader");
    EXPECT_EQ(Designers().Names(), expected);
    // fresh is expected for every call except Word's, the only kind with a registered designer.
    for (const addindouble::DesignerCall& c : Designers().Calls()) EXPECT_EQ(c.fresh, c.kind != Kind::Word);
  }
}

TEST_F(HeaderWriting, AReadOnlyFileIsWrittenAndGetsItsPermissionsBack) {
  const std::wstring doc = MakeDocument("locked.doc");
  const std::string native = Work("locked.doc").string();
  // Leaves only read bits. After Write the exact same bits must be back and the status must be
  // "OK"; the empty root means nothing stays open.
  fs::permissions(native, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
  std::wstring status;
  Write({doc}, true, false, L"", status);
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(fs::status(native).permissions(), fs::perms::owner_read | fs::perms::group_read);
  // Made writable again before the header is read back.
  fs::permissions(native, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  EXPECT_EQ(StoredHeader(doc), Header(L"locked.doc"));
}

// The user has a read-only document open read-only in Word: that copy is closed, the file is
// written through a writable one, and it is read-only again afterwards.
TEST_F(HeaderWriting, AReadOnlyDocumentOpenReadOnlyInWordIsClosedThereAndWritten) {
  // With close the root ends closed. Without it, the root stays open, and the check on its
  // ReadOnly property shows that the copy left open is a writable one, not the user's read-only
  // copy.
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "closed after writing" : "the root stays open");
    const std::string file = close ? "shown-closed.doc" : "shown-open.doc";
    const std::wstring doc = MakeDocument(file);
    const std::string native = Work(file).string();
    fs::permissions(native, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
    ComPtr<IDispatch> word;
    // The helper asserts inside a function, which only returns from that function, so a failure in
    // it must stop the test here.
    ASSERT_NO_FATAL_FAILURE(OpenReadOnlyInWord(doc, word));
    std::wstring status;
    Write({doc}, close, false, doc, status);
    EXPECT_EQ(status, L"OK");
    EXPECT_FALSE(first_.bInPdmProcess);
    EXPECT_EQ(fs::status(native).permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(IsOpen(doc), !close);
    if (!close) {
      // The copy that stays open is the writable one.
      ComPtr<IUnknown> open;
      ASSERT_EQ(GetActiveObjectByName(doc, open.put()), S_OK);
      ComPtr<IDispatch> d;
      open->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(d.put()));
      _variant_t readOnly;
      ASSERT_EQ(DispatchInvoke(d.get(), L"ReadOnly", DISPATCH_PROPERTYGET, {}, &readOnly), S_OK);
      EXPECT_EQ(readOnly.boolVal, VARIANT_FALSE);
      DispatchInvoke(d.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
    }
    fs::permissions(native, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    EXPECT_EQ(StoredHeader(doc), Header(Utf8ToWide(file)));
    // Quits the Word that held the read-only copy before the next run.
    DispatchInvoke(word.get(), L"Quit", DISPATCH_METHOD, {}, nullptr);
  }
}

// Two plans in one call that the user has open in Project, the other one active: each is found by
// its own window and made active, so each is saved with its own header and the root stays open.
TEST_F(HeaderWriting, TwoProjectPlansEachGetTheirOwnWindowAndHeader) {
  const std::string plan =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProjectPlan xmlns=\"urn:pdmsuite:office:project-plan\" "
      "version=\"1\"><Properties/><Tasks/></ProjectPlan>\n";
  coretest::WriteText(Work("plans/first.mpp"), plan);
  coretest::WriteText(Work("plans/second.mpp"), plan);
  const std::wstring first = WorkW("plans/first.mpp"), second = WorkW("plans/second.mpp");
  ComPtr<IDispatch> project;
  ASSERT_EQ(office::GetObject(L"", L"MSProject.Application", project.put()), S_OK);
  // Both plans are open in one Project before Write, so the writer has to tell them apart instead
  // of using whichever window Project has current.
  for (const std::wstring& p : {second, first})
    ASSERT_EQ(DispatchInvoke(project.get(), L"FileOpen", DISPATCH_METHOD, {_variant_t(p.c_str())}, nullptr), S_OK);
  std::wstring status;
  // first is the root and close is false: first stays open and second is closed.
  Write({first, second}, false, false, first, status);
  EXPECT_EQ(status, L"OK");
  EXPECT_TRUE(IsOpen(first));
  EXPECT_FALSE(IsOpen(second));
  // Quitting Project closes the plan left open before both are read back.
  DispatchInvoke(project.get(), L"Quit", DISPATCH_METHOD, {_variant_t(0L)}, nullptr);
  EXPECT_EQ(StoredHeader(first), Header(L"first.mpp"));
  EXPECT_EQ(StoredHeader(second), Header(L"second.mpp"));
}

TEST_F(HeaderWriting, AHeaderNotStoredLeavesTheDocumentOpenAndUnsavedAndReportsIt) {
  const std::wstring doc = MakeDocument("a.doc"), xls = MakeDocument("b.xls");
  // Only Excel's SetPdmDocHeader fails. The .doc before it is still written and closed, the .xls
  // stays open, the status names the .xls, and bInPdmProcess is still reset.
  Designers().Fail(Kind::Excel, L"SetPdmDocHeader");
  std::wstring status;
  Write({doc, xls}, true, false, L"", status);
  EXPECT_EQ(status, L"Error: " + xls);
  EXPECT_FALSE(IsOpen(doc));
  EXPECT_TRUE(IsOpen(xls));
  EXPECT_EQ(StoredHeader(doc), Header(L"a.doc"));
  EXPECT_FALSE(first_.bInPdmProcess);
}

TEST_F(HeaderWriting, AFailedSaveIsNotPassedOffAsSuccess) {
  const std::wstring doc = MakeDocument("a.doc");
  // The user has the document open read-only in Word: it cannot be saved there.
  ComPtr<IDispatch> word;
  // Word holds the file read-only, so the save fails. The status must report it and the document
  // stays open.
  ASSERT_NO_FATAL_FAILURE(OpenReadOnlyInWord(doc, word));
  std::wstring status;
  Write({doc}, true, false, L"", status);
  EXPECT_EQ(status, L"Error: " + doc);
  EXPECT_TRUE(IsOpen(doc));
  DispatchInvoke(word.get(), L"Quit", DISPATCH_METHOD, {}, nullptr);
}

TEST_F(HeaderWriting, ADirtyListedDocumentIsLeftAsItWas) {
  const std::wstring root = MakeDocument("root.doc"), linked = MakeDocument("linked.doc");
  ComPtr<IDispatch> open;
  ASSERT_EQ(office::GetObject(linked.c_str(), nullptr, open.put()), S_OK);
  // Marks the linked document unsaved. The writer must leave it dirty and open, report it, and
  // make designer calls only for the root (Set, plus SetLayout because close is false).
  ASSERT_EQ(DispatchInvoke(open.get(), L"Saved", DISPATCH_PROPERTYPUT, {_variant_t(false)}, nullptr), S_OK);
  std::wstring status;
  Write({root, linked}, false, false, root, status);
  EXPECT_EQ(status, L"Error: " + linked);
  EXPECT_TRUE(IsOpen(linked));
  _variant_t saved;
  DispatchInvoke(open.get(), L"Saved", DISPATCH_PROPERTYGET, {}, &saved);
  EXPECT_EQ(saved.boolVal, VARIANT_FALSE);
  EXPECT_EQ(Designers().Names(), (Names{L"Word.SetPdmDocHeader", L"Word.SetLayout"}));
}

// The link question is switched through an Excel of the writer's own around each workbook written
// with link updating: the user's running Excel, with a workbook not saved yet, goes on as it was and
// gets its setting back, whether the written workbook stays open or closes.
TEST_F(HeaderWriting, TheUsersExcelKeepsItsUnsavedWorkAndItsLinkQuestion) {
  // The user's own Excel, with a workbook that has a Notes sheet, is unsaved and has
  // AskToUpdateLinks off. The test checks that all of this survives each Write.
  ComPtr<IDispatch> excel = office::StartApplication(office::AppKind::Excel);
  _variant_t books, book;
  ASSERT_EQ(DispatchInvoke(excel.get(), L"Workbooks", DISPATCH_PROPERTYGET, {}, &books), S_OK);
  ASSERT_EQ(DispatchInvoke(books.pdispVal, L"Add", DISPATCH_METHOD, {}, &book), S_OK);
  ASSERT_EQ(office::user::AddExcelSheet(book.pdispVal, L"Notes", false), S_OK);
  ASSERT_EQ(DispatchInvoke(excel.get(), L"AskToUpdateLinks", DISPATCH_PROPERTYPUT, {_variant_t(false)}, nullptr),
            S_OK);
  auto boolOf = [](IDispatch* object, const wchar_t* name) {
    _variant_t v;
    EXPECT_EQ(DispatchInvoke(object, name, DISPATCH_PROPERTYGET, {}, &v), S_OK);
    // Any result that is not a VT_BOOL reads as false.
    return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
  };
  auto userExcelRuns = [&] {
    for (const ComPtr<IDispatch>& app : office::RunningApplications(office::AppKind::Excel))
      if (app.get() == excel.get()) return true;
    return false;
  };
  // After each Write the count must be back to this value, so the Excel the writer used for itself
  // is gone.
  const std::size_t running = office::RunningApplications(office::AppKind::Excel).size();
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed after writing" : "left open");
    const std::wstring xls = MakeDocument(close ? "closed.xls" : "open.xls");
    std::wstring status;
    // The workbook is the root only when it stays open; when it is closed the root is empty.
    Write({xls}, close, true, close ? L"" : xls, status);
    EXPECT_EQ(status, L"OK");
    EXPECT_EQ(IsOpen(xls), !close);
    EXPECT_TRUE(userExcelRuns());
    EXPECT_EQ(office::RunningApplications(office::AppKind::Excel).size(), running);  // its own one is gone
    EXPECT_FALSE(boolOf(book.pdispVal, L"Saved"));
    EXPECT_FALSE(boolOf(excel.get(), L"AskToUpdateLinks"));
    if (!close) {
      ComPtr<IUnknown> open;
      ASSERT_EQ(GetActiveObjectByName(xls, open.put()), S_OK);
      ComPtr<IDispatch> d;
      open->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(d.put()));
      DispatchInvoke(d.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
    }
    EXPECT_EQ(StoredHeader(xls), Header(close ? L"closed.xls" : L"open.xls"));
  }
  // Through the interface: switched on, then given back to the application named.
  ComPtr<officecore::CPdmDocHeader> writer = CreateInstance<officecore::CPdmDocHeader>();
  ASSERT_EQ(writer->SetAtoumaticUpdateLinks(), S_OK);
  EXPECT_TRUE(userExcelRuns());
  EXPECT_TRUE(boolOf(excel.get(), L"AskToUpdateLinks"));
  _variant_t application(excel.get());
  ASSERT_EQ(writer->ResetAtoumaticUpdateLinks(&application), S_OK);
  EXPECT_FALSE(boolOf(excel.get(), L"AskToUpdateLinks"));
  EXPECT_FALSE(boolOf(book.pdispVal, L"Saved"));
  EXPECT_EQ(office::RunningApplications(office::AppKind::Excel).size(), running);
}

TEST_F(HeaderWriting, ThroughItsDispatchInterface) {
  const std::wstring doc = MakeDocument("a.doc");
  ComPtr<officecore::CPdmDocHeader> writer = CreateInstance<officecore::CPdmDocHeader>();
  _variant_t files = List({doc}), headers = List({Header(L"a.doc")}), close(true), update(false), root(L"");
  // The status is passed by reference as a BSTR and the call sets it to "OK"; it is freed once
  // checked.
  BSTR status = SysAllocString(L"");
  ASSERT_EQ(DispatchInvoke(
                static_cast<_CPdmDocHeader*>(writer.get()), L"WritePdmDocHeaderToDoc", DISPATCH_METHOD,
                {ByRef(&files), ByRef(&headers), ByRef(&close), ByRef(&update), ByRef(&root), ByRef(&status)}, nullptr),
            S_OK);
  EXPECT_EQ(BstrToWstring(status), L"OK");
  SysFreeString(status);
  EXPECT_EQ(StoredHeader(doc), Header(L"a.doc"));
}


// A late-bound caller that passes only the two lists: the document is written, laid out (the close
// flag counts as false) and closed (no root file stays open), and nothing is asked of link paths.
TEST_F(HeaderWriting, ThroughItsDispatchInterfaceWithTheOptionalArgumentsLeftOut) {
  // Registers a Word designer, so that the calls made through a late-bound call with only two
  // arguments are recorded.
  mApplRegistration::SetWordDesigner(Designers().Make(Kind::Word));
  const std::wstring doc = MakeDocument("b.doc");
  ComPtr<officecore::CPdmDocHeader> writer = CreateInstance<officecore::CPdmDocHeader>();
  _variant_t files = List({doc}), headers = List({Header(L"b.doc")});
  Designers().ClearCalls();
  ASSERT_EQ(DispatchInvoke(static_cast<_CPdmDocHeader*>(writer.get()), L"WritePdmDocHeaderToDoc", DISPATCH_METHOD,
                           {ByRef(&files), ByRef(&headers)}, nullptr),
            S_OK);
  EXPECT_FALSE(IsOpen(doc));
  EXPECT_EQ(Designers().Names(), (Names{L"Word.SetPdmDocHeader", L"Word.SetLayout"}));
  EXPECT_EQ(StoredHeader(doc), Header(L"b.doc"));
}

}  // namespace core_pdm_doc_header_test
}  // namespace
