// The mapping question of a registration end to end: two simulated Office processes attach their
// host proxies to the host program, which logs in through the hub program to the stateful PDM test
// server. While one process registers a letter whose mapped property differs from the server's
// value, the host asks its attached add-ins; only the registering process shows the question, and
// its answer decides whether the server's value is written into the letter.
#include <signal.h>

#include <chrono>

#include "Hubrelay/testsupport/HubProgramTest.h"
#include "Keelbase/DpOleVariant.h"
#include "Lanternplug/testsupport/CoreTest.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Win/ProcessEnd.h"
#include "Platform/Xml/Dom.h"
#include "testing/pdmserver/PdmServer.h"

namespace {
namespace register_question_test {

using namespace std::chrono_literals;
using addindouble::Kind;
using coretest::WriteText;
namespace fs = std::filesystem;

// The client's mapping rules: a letter's template "Report" maps its custom property Material to the
// document's MATERIAL, both ways.
constexpr const char* kRules =
    "<CONFIG><MAPPING_RULES>"
    "<R TEMPLATE=\"MS_REPORT\" CAD_FLD_ID=\"Material\" PDM_OBJECT_ID=\"DOC\" PDM_FLD_ID=\"DOC.MATERIAL\" "
    "DIRECTION=\"Both\" CAD_OBJECT_UI_LABEL=\"CUSTOM\" CAD_FLD_UI_LABEL=\"Material\"/>"
    "</MAPPING_RULES></CONFIG>";

class RegisterQuestion : public coretest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    hub_.reset();  // the real hub program this time, and the host as a program of its own
    SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::nullopt);
    root_ = Work("e2e");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "c" / "docs");
    ::setenv("TMP", (root_ / "tmp").c_str(), 1);
    SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::optional<std::wstring_view>(Utf8ToWide((root_ / "c").string())));
    rules_ = fs::path(coretest::Machine().Native("AppData/OXAPLM/Config/download/MappingRules.xml"));
    WriteText(rules_, kRules);
    // The PDM objects definition the generator types mapped values with.
    types_ = rules_.parent_path() / "ui_def.xml";
    WriteText(types_, "<UI_DEF><OBJS><OBJ ID=\"DOC\"><ATTRS><ATTR ID=\"DOC.MATERIAL\" UI_T=\"string\"/></ATTRS></OBJ>"
                      "</OBJS></UI_DEF>");

    hubprogramtest::StartHubProgramOverTestServer(root_, "Designer", server_);
    if (HasFatalFailure()) return;
  }

  void TearDown() override {
    letters_.clear();
    word_ = nullptr;
    Forget(first_);
    Forget(second_);
    if (hostPid_ != 0) {
      EXPECT_TRUE(localservertest::EndsWithin(static_cast<pid_t>(hostPid_), 20s)) << "the host outlived its add-ins";
      if (!HasProcessEnded(static_cast<pid_t>(hostPid_))) ::kill(static_cast<pid_t>(hostPid_), SIGKILL);
    }
    const std::string com = coretest::Machine().Native(run_ + "/com");
    for (const char* name : {"Lanternhost", "Hubrelay"}) {
      std::ifstream log(com + "/" + name + ".log");
      const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
    if (server_) server_->Stop();
    std::error_code ec;
    fs::remove(rules_, ec);
    fs::remove(types_, ec);
    for (const char* name : {"TMP", "PLATFORM_CONNECT_SETTINGS"}) ::unsetenv(name);
    SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::nullopt);
    CoreTest::TearDown();
  }

  // A letter made in the user's Word of this process and left open there; its template is
  // "Report".
  ComPtr<IDispatch> MakeLetter(const std::wstring& path) {
    if (!word_) {
      EXPECT_EQ(office::GetObject(L"", L"Word.Application", word_.put()), S_OK);
    }
    _variant_t docs, doc;
    EXPECT_EQ(DispatchInvoke(word_.get(), L"Documents", DISPATCH_PROPERTYGET, {}, &docs), S_OK);
    EXPECT_EQ(DispatchInvoke(docs.pdispVal, L"Add", DISPATCH_METHOD, {}, &doc), S_OK);
    if (doc.vt != VT_DISPATCH || !doc.pdispVal) return nullptr;
    ComPtr<IDispatch> letter(doc.pdispVal);
    letters_.push_back(letter);
    AddProperty(letter.get(), L"MappingTemplate", L"Report");
    EXPECT_EQ(DispatchInvoke(letter.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(path.c_str())}, nullptr), S_OK);
    return letter;
  }
  static void AddProperty(IDispatch* letter, const wchar_t* name, const wchar_t* value) {
    _variant_t props;
    ASSERT_EQ(DispatchInvoke(letter, L"CustomDocumentProperties", DISPATCH_PROPERTYGET, {}, &props), S_OK);
    ASSERT_EQ(DispatchInvoke(props.pdispVal, L"Add", DISPATCH_METHOD,
                             {_variant_t(name), _variant_t(false), _variant_t(4L), _variant_t(value)}, nullptr),
              S_OK);
  }
  // The header in the letter's document variable, as the add-in writes it, and a Material of its
  // own; saved.
  static void Prepare(IDispatch* letter, const std::wstring& header, const wchar_t* material) {
    _variant_t variables;
    ASSERT_EQ(DispatchInvoke(letter, L"Variables", DISPATCH_PROPERTYGET, {}, &variables), S_OK);
    ASSERT_EQ(DispatchInvoke(variables.pdispVal, L"Add", DISPATCH_METHOD,
                             {_variant_t(L"PdmDocHeader"), _variant_t(header.c_str())}, nullptr),
              S_OK);
    AddProperty(letter, L"Material", material);
    ASSERT_EQ(DispatchInvoke(letter, L"Save", DISPATCH_METHOD, {}, nullptr), S_OK);
  }
  static std::wstring Material(IDispatch* letter) {
    _variant_t props, property, value;
    if (FAILED(DispatchInvoke(letter, L"CustomDocumentProperties", DISPATCH_PROPERTYGET, {}, &props)) ||
        FAILED(DispatchInvoke(props.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(L"Material")}, &property)) ||
        FAILED(DispatchInvoke(property.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value)))
      return L"<none>";
    return value.vt == VT_BSTR ? BstrToWstring(value.bstrVal) : L"<not a text>";
  }

  // Word runs the add-in in the first process, Excel in the second; both attach to the host
  // program, which the first starts.
  void AttachBoth() {
    mApplRegistration::SetWordDesigner(Designers().Make(Kind::Word));
    mConnections::VixOffice();
    {
      officecore::ScopedProcess other(second_);
      mApplRegistration::SetExcelDesigner(Designers().Make(Kind::Excel));
      mConnections::VixOffice();
    }
    ASSERT_TRUE(Host(first_));
    ASSERT_EQ(Host(first_).get(), Host(second_).get());
    ASSERT_EQ(GetObjectServerProcessId(Host(first_).get(), &hostPid_), S_OK);
    ASSERT_NE(hostPid_, static_cast<DWORD>(::getpid()));
  }

  // The first process connects through the host, silently.
  void Connect() {
    BSTR tag = SysAllocString(L""), user = SysAllocString(L""), project = SysAllocString(L""),
         status = SysAllocString(L"");
    LONG role = 0;
    ASSERT_EQ(Host(first_)->IConnect(_bstr_t(L"MO"), _bstr_t(L"VixOfficeAddin"), _bstr_t(L"2000"), _bstr_t(L""),
                                     _bstr_t(L""), _bstr_t(L"False"), &tag, &user, &project, &role,
                                     _bstr_t(WorkW("open/").c_str()), _bstr_t(WorkW("view/").c_str()), VARIANT_TRUE,
                                     &status, VARIANT_FALSE),
              S_OK);
    EXPECT_EQ(BstrToWstring(status), L"OK");
    for (BSTR b : {tag, user, project, status}) SysFreeString(b);
  }

  // A registration through the proxy of `p`: its status, and the header the server gave the letter.
  std::wstring RegisterIn(officecore::OfficeProcess& p, const std::wstring& path, const std::wstring& header,
                         std::wstring* newHeader) {
    officecore::ScopedProcess scope(p);
    _variant_t files, headers;
    BSTR response = SysAllocString(L""), xml = SysAllocString(L""), status = SysAllocString(L"");
    p.mobjVixOffice->IRegisterLinkedFilesAndLinks(_bstr_t(path.c_str()), 4, VARIANT_FALSE, VARIANT_FALSE, &files,
                                                  &headers, &response, &xml, &status, _bstr_t(L"jdoe"),
                                                  _variant_t(header.c_str()), _variant_t(L""), _variant_t(L""));
    EXPECT_FALSE(p.mobjVixOffice->Registering());
    const std::wstring result = BstrToWstring(status);
    for (BSTR b : {response, xml, status}) SysFreeString(b);
    if (newHeader && (files.vt & VT_ARRAY) && (headers.vt & VT_ARRAY)) {
      CDpOleVariant names(&files.GetVARIANT()), texts(&headers.GetVARIANT());
      for (int i = 0; i < names.GetNumElements() && i < texts.GetNumElements(); ++i) {
        BSTR name = names.GetString(i), text = texts.GetString(i);
        if (BstrToWstring(name) == path) *newHeader = BstrToWstring(text);
        SysFreeString(name);
        SysFreeString(text);
      }
    }
    return result;
  }

  // The server's MATERIAL of the document a header names.
  void SetServerMaterial(const std::wstring& header, const std::string& value) {
    Xml::Document doc;
    ASSERT_TRUE(doc.loadXML(header)) << WideToUtf8(header);
    const std::string key = WideToUtf8(doc.selectSingleNode(L"//DOC/DOC_KEY").text());
    const std::string revision = WideToUtf8(doc.selectSingleNode(L"//DOC/REVISION").text());
    std::lock_guard lock(server_->StoreMutex());
    pdmserver::Object* document = server_->GetStore().Find("Document", key, revision);
    ASSERT_NE(document, nullptr) << key << " " << revision;
    document->attributes["MATERIAL"] = value;
  }

  // The server's MATERIAL of the document a header names, under either of its names ("<none>" without).
  std::string ServerMaterial(const std::wstring& header) {
    Xml::Document doc;
    if (!doc.loadXML(header)) return "<no header>";
    const std::string key = WideToUtf8(doc.selectSingleNode(L"//DOC/DOC_KEY").text());
    const std::string revision = WideToUtf8(doc.selectSingleNode(L"//DOC/REVISION").text());
    std::lock_guard lock(server_->StoreMutex());
    const pdmserver::Object* document = server_->GetStore().Find("Document", key, revision);
    if (!document) return "<no document>";
    for (const char* name : {"MATERIAL", "DOC.MATERIAL"})
      if (auto found = document->attributes.find(name); found != document->attributes.end()) return found->second;
    return "<none>";
  }

  fs::path root_, rules_, types_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  ComPtr<IDispatch> word_;
  std::vector<ComPtr<IDispatch>> letters_;
  DWORD hostPid_ = 0;
};

TEST_F(RegisterQuestion, OnlyTheRegisteringProcessAnswersTheHostProgramsMappingQuestion) {
  WriteText(appDir_ / "OfficeResources.xml",
            "<RESOURCES><LABELS><LBL_OFFICE_INTEG_NAME>Oxa</LBL_OFFICE_INTEG_NAME></LABELS><MESSAGES>"
            "<MSG_MAPPING_SYNC>%1 differs from %2vbCrin %3</MSG_MAPPING_SYNC>"
            "<MSG_MAPPING_SYNC_TITLE>Mapping</MSG_MAPPING_SYNC_TITLE></MESSAGES></RESOURCES>");
  mResources::InitResources();
  const std::wstring letterPath = L"C:\\docs\\letter.doc", memoPath = L"C:\\docs\\memo.doc";
  ComPtr<IDispatch> letter = MakeLetter(letterPath), memo = MakeLetter(memoPath);
  ASSERT_TRUE(letter && memo);
  ASSERT_NO_FATAL_FAILURE(AttachBoth());
  ASSERT_NO_FATAL_FAILURE(Connect());

  // The first process registers both new letters; the server makes their documents. They have no
  // Material yet, so nothing is asked.
  std::wstring letterHeader, memoHeader;
  ASSERT_EQ(RegisterIn(first_, letterPath, L"", &letterHeader), L"OK");
  ASSERT_EQ(RegisterIn(first_, memoPath, L"", &memoHeader), L"OK");
  ASSERT_FALSE(letterHeader.empty());
  ASSERT_FALSE(memoHeader.empty());
  EXPECT_TRUE(Script().Shown().empty());

  // Each letter now carries its header and a Material of its own; the server's documents another.
  ASSERT_NO_FATAL_FAILURE(Prepare(letter.get(), letterHeader, L"Steel"));
  ASSERT_NO_FATAL_FAILURE(Prepare(memo.get(), memoHeader, L"Steel"));
  SetServerMaterial(letterHeader, "Brass");
  SetServerMaterial(memoHeader, "Bronze");

  // The second process registers the letter: it alone shows the question, and its Yes has the host
  // write the server's value into the letter.
  Script().Then(ui::Step::Answer(
      ui::Expect::Box(L"Oxa - Mapping", L"Material=Steel differs from DOC.MATERIAL=Brass\rin letter.doc"), IDYES));
  EXPECT_EQ(RegisterIn(second_, letterPath, letterHeader, nullptr), L"OK");
  EXPECT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().empty() ? L"" : Script().Failures()[0]);
  EXPECT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Material(letter.get()), L"Brass");

  // The first registers the memo and says No: the memo keeps its value.
  Script().Then(ui::Step::Answer(
      ui::Expect::Box(L"Oxa - Mapping", L"Material=Steel differs from DOC.MATERIAL=Bronze\rin memo.doc"), IDNO));
  EXPECT_EQ(RegisterIn(first_, memoPath, memoHeader, nullptr), L"OK");
  EXPECT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().empty() ? L"" : Script().Failures()[0]);
  EXPECT_EQ(Script().Shown().size(), 2u);
  EXPECT_EQ(Material(memo.get()), L"Steel");
  letter = nullptr;
  memo = nullptr;

  EXPECT_EQ(Host(first_)->IDisconnect(), S_OK);
}

// The question as the shipped resources word it names the property with the letter's value, the
// attribute with the server's, and the letter.
TEST_F(RegisterQuestion, TheShippedQuestionNamesThePropertyBothValuesAndTheDocument) {
  const std::wstring letterPath = L"C:\\docs\\letter.doc";
  ComPtr<IDispatch> letter = MakeLetter(letterPath);
  ASSERT_TRUE(letter);
  ASSERT_NO_FATAL_FAILURE(AttachBoth());
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::wstring letterHeader;
  ASSERT_EQ(RegisterIn(first_, letterPath, L"", &letterHeader), L"OK");
  ASSERT_NO_FATAL_FAILURE(Prepare(letter.get(), letterHeader, L"Steel"));
  SetServerMaterial(letterHeader, "Brass");

  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDNO));
  EXPECT_EQ(RegisterIn(first_, letterPath, letterHeader, nullptr), L"OK");
  ASSERT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Script().Shown()[0].caption, L"Oxa PLM Integration - Mapping");
  EXPECT_EQ(Script().Shown()[0].text,
            L"In letter.doc the document property Material=Steel differs from the PDM attribute DOC.MATERIAL=Brass."
            L"\r\rDo you want to write the PDM value into the document?");
  EXPECT_EQ(Material(letter.get()), L"Steel");
  letter = nullptr;
  EXPECT_EQ(Host(first_)->IDisconnect(), S_OK);
}

// A letter registered for the first time sends its Material: the server's new document holds it,
// nothing is asked, and the letter keeps its value.
TEST_F(RegisterQuestion, AFirstRegistrationSendsTheDocumentsMappedValues) {
  const std::wstring letterPath = L"C:\\docs\\letter.doc";
  ComPtr<IDispatch> letter = MakeLetter(letterPath);
  ASSERT_TRUE(letter);
  AddProperty(letter.get(), L"Material", L"Steel");
  ASSERT_EQ(DispatchInvoke(letter.get(), L"Save", DISPATCH_METHOD, {}, nullptr), S_OK);
  ASSERT_NO_FATAL_FAILURE(AttachBoth());
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::wstring letterHeader;
  ASSERT_EQ(RegisterIn(first_, letterPath, L"", &letterHeader), L"OK");
  EXPECT_TRUE(Script().Shown().empty());
  EXPECT_EQ(ServerMaterial(letterHeader), "Steel");
  EXPECT_EQ(Material(letter.get()), L"Steel");
  letter = nullptr;
  EXPECT_EQ(Host(first_)->IDisconnect(), S_OK);
}

}  // namespace register_question_test
}  // namespace

