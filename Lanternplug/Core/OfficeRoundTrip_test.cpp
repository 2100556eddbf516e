// End to end inside one process: the add-in core's commands through the host over the real hub's
// classes and the PDM test server's store, the test playing the designer and its user. A Word
// document (a ".doc" holding a package) is registered and checked in, checked out, opened from the
// server, edited and checked in again; the header is read back from the reopened file and from the
// server's copy. A failed upload leaves the files writable; an Excel check-in leaves another open
// workbook alone.
#include "Lanternhost/testsupport/HostOverHubTest.h"
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/DocumentCommands.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Lanternplug/testsupport/AddinState.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"
#include "testing/officeaddin/Designers.h"

namespace {
namespace office_round_trip_test {

using addindouble::Kind;
namespace fs = std::filesystem;

class OfficeRoundTrip : public hosttest::HostOverHub {
 protected:
  void SetUp() override {
    HostOverHub::SetUp();
    ASSERT_EQ(office_->Result(), S_OK);
    fs::create_directories(local_ / "docs");  // C:\docs
    TestFolder& m = hosttest::Machine();
    const fs::path appDir = m.Native("AppData/OXAPLM/ZARoderi2000");
    fs::copy_file(OFFICE_RESOURCES_PATH, appDir / "OfficeResources.xml", fs::copy_options::overwrite_existing);
    hubtest::WriteFile(appDir / "VIXOfficeConfig.xml",
                       "<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>0</CHK_MANUAL_ID><PI_RENAME_FILE>0"
                       "</PI_RENAME_FILE></PREFRENCES></VIXOfficeConfig>");
    // The client's mapping rules (none), where the hub and the host look for them.
    hubtest::WriteFile(m.Native("AppData/OXAPLM/Config/download/MappingRules.xml"),
                       "<CONFIG><MAPPING_RULES/></CONFIG>");
    for (const wchar_t* v : {L"PLATFORM_APPDATA", L"APPDATA"})
      SetEnvironmentVariable(v, std::optional<std::wstring_view>(m.Wide(L"AppData")));
    addintest::StartAddinState(m.Wide(L"bin/libLanternplug.so"));
    mResources::InitResources();
    designers_ = std::make_unique<addindouble::ScopedDesigners>();
    ASSERT_EQ(designers_->Result(), S_OK);
    scope_ = std::make_unique<officecore::ScopedProcess>(process_);
    mApplRegistration::SetWordDesigner(designers_->Make(Kind::Word));
    // The waits after starting an application pass at once.
    lanternhost::SetHostClock({[this] { return now_; }, [this](DWORD ms) { now_ += ms / 1000.0; }});
    // The user "jdoe" logs in: the server's session names the user.
    outside::ConnectSettings connect = outside::GetConnectState();
    connect.info = L"<Session><User>jdoe</User><Ticket>T-1</Ticket></Session>";
    outside::SetConnectState(connect);
    std::wstring status;
    // The working folders as the user names them (C: is the test's local folder).
    mConnections::Connect(L"MSOffice", L"11", L"C:\\edit\\", L"C:\\view\\", false, status);
    ASSERT_EQ(status, L"OK");
  }
  void TearDown() override {
    if (process_.mobjVixOffice) {
      try {
        mConnections::Disconnect();
      } catch (const _com_error&) {
        SetErrorInfo(0, nullptr);
      }
    }
    process_.mobjVixOffice = nullptr;
    process_.wordDesigner = process_.excelDesigner = nullptr;
    lanternhost::SetHostClock({});
    scope_.reset();
    designers_.reset();
    addintest::EndAddinState();
    for (const wchar_t* v : {L"PLATFORM_APPDATA", L"APPDATA"}) SetEnvironmentVariable(v, std::nullopt);
    std::error_code ec;
    fs::remove(fs::read_symlink("/proc/self/exe").parent_path() / "Hubrelay_Preferences_MO.ini", ec);
    HostOverHub::TearDown();
  }

  // A new document of the application its extension names, saved and closed.
  static void MakeDocument(const std::wstring& path) {
    using namespace officetest;
    const bool excel = path.ends_with(L".xls");
    CLSID clsid{};
    ComPtr<IDispatch> app;
    ASSERT_EQ(CLSIDFromProgID(excel ? L"Excel.Application" : L"Word.Application", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(app.put())), S_OK);
    ComPtr<IDispatch> doc = Obj(Call(GetObj(app, excel ? L"Workbooks" : L"Documents"), L"Add"));
    Call(doc, L"SaveAs", {path.c_str()});
    Call(doc, L"Close");
  }
  // The open document of that path, or the file opened.
  static ComPtr<IDispatch> Open(const std::wstring& path) {
    ComPtr<IDispatch> doc;
    EXPECT_EQ(office::GetObject(path.c_str(), nullptr, doc.put()), S_OK) << WideToUtf8(path);
    return doc;
  }
  // A Word document variable of the saved file (empty when it has none); the file is closed after.
  static std::wstring Variable(const std::wstring& path, const wchar_t* name) {
    using namespace officetest;
    ComPtr<IDispatch> doc = Open(path);
    if (!doc) return L"<cannot open>";
    std::wstring value;
    _variant_t var;
    if (SUCCEEDED(DispatchInvoke(GetObj(doc, L"Variables").get(), L"Item", DISPATCH_PROPERTYGET, {_variant_t(name)},
                                 &var)) &&
        var.vt == VT_DISPATCH)
      value = BstrToWstring(Get(ComPtr<IDispatch>(var.pdispVal), L"Value").bstrVal);
    Call(doc, L"Close");
    return value;
  }
  static std::wstring Field(const std::wstring& header, const wchar_t* path) {
    Xml::Document doc;
    if (!doc.loadXML(header)) return L"<no header>";
    Xml::Node node = doc.selectSingleNode(path);
    return node ? node.text() : L"<none>";
  }
  static bool ReadOnly(const std::wstring& path) { return IsReadOnly(fs::path(WideToUtf8(ResolvePath(path)))); }

  officecore::OfficeProcess process_;
  std::unique_ptr<officecore::ScopedProcess> scope_;
  std::unique_ptr<addindouble::ScopedDesigners> designers_;
  double now_ = 100.0;
};

TEST_F(OfficeRoundTrip, AWordDocumentIsCheckedInCheckedOutEditedAndCheckedInAgain) {
  const std::wstring path = L"C:\\docs\\report.doc";
  MakeDocument(path);

  // Check in a new document: registered, its header written into the package, sent, checked in.
  std::wstring status;
  mConnections::Register(path, L"", true, true, status, Open(path).get(), nullptr, nullptr);
  ASSERT_EQ(status, L"OK");
  EXPECT_TRUE(ReadOnly(path));
  std::wstring header = Variable(path, L"PdmDocHeader");
  const std::wstring docKey = Field(header, L"//DOC/DOC_KEY");
  EXPECT_EQ(Field(header, L"//DOC/REVISION"), L"A") << WideToUtf8(header);
  EXPECT_EQ(Field(header, L"//DOC/STATUS"), L"RELEASED") << WideToUtf8(header);
  EXPECT_EQ(Field(header, L"//EDITABLE"), L"0") << WideToUtf8(header);
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object* doc = server_.GetStore().Find("Document", WideToUtf8(docKey), "A");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->status, "RELEASED");
  }

  // Check out: the server makes the minor revision A.1; the header follows.
  mConnections::CheckOut(L"report.doc", header, status);
  ASSERT_EQ(status, L"OK");
  EXPECT_EQ(Field(header, L"//DOC/REVISION"), L"A.1") << WideToUtf8(header);
  const std::wstring datasetKey = Field(header, L"//DATASET/DSET_KEY");
  const std::wstring datasetRevision = Field(header, L"//DATASET/REVISION");

  // Open the checked-out document: the user picks its file; it lands in the edit folder with the
  // editable header and opens in Word.
  outside::StandinClass& browser = outside::Standin(outside::kFileBrowserProgId);
  browser.SetResult(L"GetSelectedFileValues", outside::MakeList({datasetKey, datasetRevision}));
  browser.SetResultFor(L"GetAttributeValue", L"FILE.ORIGINATING_APP", _variant_t(L"OFFICE"));
  browser.SetResult(L"GetSelectedFileName", _variant_t(L"report.doc"));
  mConnections::OpenCheckedOut(header);
  const std::wstring edited = L"C:\\edit\\REPORT.DOC";
  // The file keeps the name the server gave its data set.
  ASSERT_TRUE(fs::exists(edit_ / "REPORT.DOC"));
  ComPtr<IDispatch> doc = Open(edited);
  ASSERT_TRUE(doc);
  {
    using namespace officetest;
    header = BstrToWstring(Get(Obj(Get(GetObj(doc, L"Variables"), L"Item", {L"PdmDocHeader"})), L"Value").bstrVal);
    EXPECT_EQ(Field(header, L"//EDITABLE"), L"1") << WideToUtf8(header);
    // The user edits the document.
    Call(GetObj(doc, L"Variables"), L"Add", {L"Note", L"edited"});
  }

  // Check in the edited document: the header goes into the package before it is sent.
  mConnections::Register(edited, header, true, true, status, doc.get(), nullptr, nullptr);
  ASSERT_EQ(status, L"OK");
  doc = nullptr;
  EXPECT_TRUE(ReadOnly(edited));
  header = Variable(edited, L"PdmDocHeader");
  EXPECT_EQ(Variable(edited, L"Note"), L"edited");
  EXPECT_EQ(Field(header, L"//DOC/REVISION"), L"A.1") << WideToUtf8(header);
  EXPECT_EQ(Field(header, L"//DOC/STATUS"), L"RELEASED") << WideToUtf8(header);
  EXPECT_EQ(Field(header, L"//EDITABLE"), L"0") << WideToUtf8(header);

  // The server's copy carries the same header and the edit.
  fs::path stored;
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Store& store = server_.GetStore();
    pdmserver::Object* released = store.Find("Document", WideToUtf8(docKey), "A.1");
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released->status, "RELEASED");
    pdmserver::Object* dataset = store.Find("Dataset", WideToUtf8(datasetKey), WideToUtf8(datasetRevision));
    ASSERT_NE(dataset, nullptr);
    std::optional<fs::path> bytes = pdmserver::ResolveRemotePath(server_.DataDir(), dataset->remotePath);
    ASSERT_TRUE(bytes);
    stored = *bytes;
  }
  fs::create_directories(local_ / "server");
  fs::copy_file(stored, local_ / "server" / "copy.doc");
  const std::wstring copy = L"C:\\server\\copy.doc";
  EXPECT_EQ(Variable(copy, L"PdmDocHeader"), header);
  EXPECT_EQ(Variable(copy, L"Note"), L"edited");
}

TEST_F(OfficeRoundTrip, AFailedUploadIsNoSuccessAndLeavesTheFilesWritable) {
  const std::wstring path = L"C:\\docs\\cut.doc";
  MakeDocument(path);
  server_.CutUploadsAfter(0);
  // The hub reports the failed upload in its own box.
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  std::wstring status;
  mConnections::Register(path, L"", true, true, status, Open(path).get(), nullptr, nullptr);
  EXPECT_TRUE(status.starts_with(L"Error: ")) << WideToUtf8(status);
  EXPECT_NE(status, L"Error: ");
  EXPECT_FALSE(ReadOnly(path));
  EXPECT_NE(Field(Variable(path, L"PdmDocHeader"), L"//DOC/DOC_KEY"), L"<no header>");
  EXPECT_TRUE(Posts("HalvoCheckIn").empty());
}

TEST_F(OfficeRoundTrip, AnExcelRegistrationSavesOnlyItsOwnWorkbook) {
  using namespace officetest;
  const std::wstring book = L"C:\\docs\\book.xls", other = L"C:\\docs\\other.xls";
  MakeDocument(book);
  MakeDocument(other);
  ComPtr<IDispatch> excelDesigner = designers_->Make(Kind::Excel);
  mApplRegistration::SetExcelDesigner(excelDesigner);
  ComPtr<IDispatch> excel = GetObj(excelDesigner, L"objExcelApplication");
  ComPtr<IDispatch> registered = Obj(Call(GetObj(excel, L"Workbooks"), L"Open", {book.c_str()}));
  ComPtr<IDispatch> active = Obj(Call(GetObj(excel, L"Workbooks"), L"Open", {other.c_str()}));
  Call(active, L"Activate");
  Put(active, L"Saved", _variant_t(false));  // the user's unsaved change
  const auto otherWritten = fs::last_write_time(local_ / "docs" / "other.xls");

  // Registered without check-in, the workbook stays open: it is recalculated and saved.
  std::wstring status;
  mConnections::Register(book, L"", false, false, status, registered.get(), nullptr, excelDesigner.get());
  ASSERT_EQ(status, L"OK");
  EXPECT_FALSE(Bool(Get(active, L"Saved")));
  EXPECT_EQ(fs::last_write_time(local_ / "docs" / "other.xls"), otherWritten);
  EXPECT_FALSE(ReadOnly(book));

  // Checked in, the workbook is closed by the header's writing; the other stays open and unsaved.
  std::wstring header;
  {
    ComPtr<IDispatch> properties = GetObj(registered, L"CustomDocumentProperties");
    for (int n = 1;; ++n) {
      _variant_t p;
      const std::wstring name = L"PdmDocHeader_" + std::to_wstring(n);
      if (FAILED(DispatchInvoke(properties.get(), L"Item", DISPATCH_PROPERTYGET, {_variant_t(name.c_str())}, &p)) ||
          p.vt != VT_DISPATCH)
        break;
      header += Text(Get(p.pdispVal, L"Value"));
    }
  }
  EXPECT_NE(header, L"");
  mConnections::Register(book, header, true, true, status, registered.get(), nullptr, excelDesigner.get());
  EXPECT_EQ(status, L"OK");
  EXPECT_TRUE(ReadOnly(book));
  EXPECT_FALSE(Bool(Get(active, L"Saved")));
  EXPECT_EQ(fs::last_write_time(local_ / "docs" / "other.xls"), otherWritten);
}

}  // namespace office_round_trip_test
}  // namespace
