// What the generator's tests share: a registry folder of the program's own with the HTTP adapter,
// the header library and the generator registered, the outside stand-ins (the connection component
// logged in for the test server), the CAD stand-in, a stateful PDM test server, a temporary folder (TMP) and the CAD
// working folder, the properties file beside the library, and a scripted headless backend.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HttpAdapter.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Process.h"
#include "Platform/Win/testsupport/ScopedVariable.h"
#include "Treesmith/GenerateTree.h"
#include "testing/cadstandin/CadStandin.h"
#include "testing/pdmserver/LoggedIn.h"
#include "testing/pdmserver/PdmServer.h"

namespace treesmith_test {

namespace fs = std::filesystem;

// The properties every test uses: one file beside the library (in the test's own program folder),
// written whole (the cases of one run write the same bytes).
inline constexpr const char* kProperties =
    "SW=CadStandin.IntegrationApi\r\nUg=CadStandin.IntegrationApi\r\nug=CadStandin.IntegrationApi\r\n"
    "UG=CadStandin.IntegrationApi\r\nEMPTY=Treesmith.IntegrationApi\r\n";

inline void WritePropertiesFile() {
  const std::string folder = WideToUtf8(treesmith::LibraryFolder());
  const std::string target = folder + "TopDown.properties";
  std::ifstream existing(target, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
  if (bytes == kProperties) return;
  WriteFileBytes(Utf8ToWide(target), kProperties, true);
}

// The registry key whose default value is the class id that a ProgID names (through its current
// version, when it has one).
inline std::wstring ClassIdKeyOf(std::wstring progId) {
  std::wstring current;
  while (RegGetString(HKEY_CLASSES_ROOT, progId + L"\\CurVer", L"", &current) == ERROR_SUCCESS && !current.empty() &&
         current != progId)
    progId = current;
  return progId + L"\\CLSID";
}

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One registry folder for the whole test program, with the HTTP adapter, the header library and the
// generator registered once (registering writes many keys).
class RegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "treesmith-registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetRegistryFolder(dir_.string());
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&CreateHttpAdapter), &info), 0);
    ASSERT_EQ(RegisterServerLibrary(info.dli_fname, true), S_OK);
    ASSERT_EQ(RegisterServerLibrary(LINKWEAVE_LIBRARY_PATH, true), S_OK) << WideToUtf8(GetLastActivationError());
    // The generator library this program loaded: the copy beside the program, so that the files it
    // keeps beside itself ("TopDown.properties") are this case's alone.
    const std::wstring program = GetModuleFileName(nullptr);
    ASSERT_EQ(treesmith::LibraryFolder(), program.substr(0, program.find_last_of(L'/') + 1));
    const std::string generator = WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&treesmith::LibraryFolder)));
    ASSERT_EQ(RegisterServerLibrary(generator, true), S_OK) << WideToUtf8(GetLastActivationError());
  }
  void TearDown() override {
    SetRegistryFolder("");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
};

inline ::testing::Environment* const kRegistryEnvironment =
    ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

class TreesmithTest : public ui::HeadlessTest {
 protected:
  void SetUp() override {
    ui::HeadlessTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "treesmith-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "work");
    tmp_.emplace(L"TMP", Utf8ToWide((dir_ / "tmp").string()));
    WritePropertiesFile();

    outside::ResetStandins();
    standins_.emplace();
    ASSERT_EQ(standins_->Result(), S_OK);

    pdmserver::Options options;
    options.mode = pdmserver::Mode::Stateful;
    server_ = std::make_unique<pdmserver::PdmServer>(options);
    server_->Start();
    LogIn(server_->Port());

    cad_.emplace();
    cad_->GetScript().workingFolder = Utf8ToWide((dir_ / "work").string()) + L"/";
    interceptor_.emplace([this](const StartRequest& r) {
      started_.push_back(r);
      return StartResult{};
    });
  }

  void TearDown() override {
    interceptor_.reset();
    cad_.reset();
    server_.reset();
    outside::ForgetConnectState();
    standins_.reset();
    outside::ResetStandins();
    tmp_.reset();
    // Nothing was made when the case's folder could not be made.
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::permissions(dir_ / "work", fs::perms::owner_all, ignored);
      for (auto& entry : fs::recursive_directory_iterator(dir_, ignored))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ignored);
      fs::remove_all(dir_, ignored);
    }
    ui::HeadlessTest::TearDown();
  }

  void LogIn(int port, const std::wstring& user = L"ann") {
    pdmserver::LogInTo(port, L"QK", user);
  }

  // ---- the store ------------------------------------------------------------------------------
  void Item(const std::string& key, std::map<std::string, std::string> attributes, const std::string& revision = "A") {
    pdmserver::Object item;
    item.type = "Item";
    item.key = key;
    item.revision = revision;
    item.status = "UNDEFINED";
    item.attributes = std::move(attributes);
    std::lock_guard lock(server_->StoreMutex());
    server_->GetStore().Put(item);
  }
  void PartOf(const std::string& parent, const std::string& child, const std::string& quantity,
              const std::string& findNo = "10", const std::string& asRequired = "No") {
    std::lock_guard lock(server_->StoreMutex());
    server_->GetStore().AddLink({"PART_LIST", parent, "A", child, "A",
                                 {{"CHILD_LINKS.QUANTITY", quantity},
                                  {"CHILD_LINKS.FIND_NO", findNo},
                                  {"CHILD_LINKS.AS_REQUIRED", asRequired}}});
  }
  // A document with one dataset (file) whose bytes lie in the store, carrying the items given by
  // their keys (the first is its main item).
  void FileOf(const std::string& doc, const std::string& dataset, const std::string& name,
              const std::vector<std::string>& items, const std::string& lockedBy = "ann",
              std::map<std::string, std::string> extra = {}) {
    std::lock_guard lock(server_->StoreMutex());
    pdmserver::Store& store = server_->GetStore();
    pdmserver::Object d;
    d.type = "Document";
    d.key = doc;
    d.revision = "A";
    d.status = "UNDEFINED";
    store.Put(d);
    pdmserver::Object ds;
    ds.type = "Dataset";
    ds.key = dataset;
    ds.revision = "1";
    ds.name = name;
    ds.lockedBy = lockedBy;
    ds.remotePath = "vault/" + dataset;
    ds.attributes = {{"doc", doc}, {"docRevision", "A"}, {"ORIGINATING_APP", "SW"}};
    for (auto& [k, v] : extra) ds.attributes[k] = v;
    store.Put(ds);
    fs::create_directories(server_->DataDir() / "vault");
    std::ofstream(server_->DataDir() / ds.remotePath) << "bytes of " << name;
    bool first = true;
    for (const std::string& key : items) {
      pdmserver::Object* item = store.Find("Item", key, "A");
      if (!item) continue;
      item->attributes["doc"] = doc;
      item->attributes["docRevision"] = "A";
      item->attributes["ORIGINATING_ITEM"] = first ? "Yes" : "No";
      first = false;
    }
  }

  // ---- a run ----------------------------------------------------------------------------------
  ComPtr<treesmith::CGenerateTree> NewGenerator() { return CreateInstance<treesmith::CGenerateTree>(); }

  // Init and Create; the report's text. `prompt` answers the closing offer to open the report.
  bool Run(const std::wstring& app, const std::wstring& key, LONG levels = -1, bool automaticSave = false,
           int prompt = IDNO) {
    ComPtr<treesmith::CGenerateTree> tree = NewGenerator();
    VARIANT_BOOL ok = VARIANT_FALSE;
    _bstr_t a(app.c_str()), k(key.c_str()), r(L"A"), d(L"01/02/2026");
    EXPECT_EQ(tree->Init(a, k, r, d, levels, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    if (automaticSave) tree->put_AutomaticSave(VARIANT_TRUE);
    Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kReportCaption), prompt));
    EXPECT_EQ(tree->Create(&ok), S_OK);
    return ok == VARIANT_TRUE;
  }

  std::string ReportText() const { return ReadBytes(dir_ / "tmp" / "TopDownReport.xls"); }
  // The report with CR LF as "\n" and the working folder as "<WORK>".
  std::string Report() const {
    std::string text = ReportText();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    std::string work = WideToUtf8(ToUpper(Utf8ToWide((dir_ / "work").string()) + L"/"));
    for (std::size_t at; (at = out.find(work)) != std::string::npos;) out.replace(at, work.size(), "<WORK>");
    std::string mixed = (dir_ / "work").string() + "/";
    for (std::size_t at; (at = out.find(mixed)) != std::string::npos;) out.replace(at, mixed.size(), "<work>");
    return out;
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::string work = WideToUtf8(ToUpper(Utf8ToWide((dir_ / "work").string()) + L"/"));
    std::string mixed = (dir_ / "work").string() + "/";
    for (const std::wstring& c : cad_->Calls()) {
      std::string text = WideToUtf8(c);
      for (std::size_t at; (at = text.find(work)) != std::string::npos;) text.replace(at, work.size(), "<WORK>");
      for (std::size_t at; (at = text.find(mixed)) != std::string::npos;) text.replace(at, mixed.size(), "<work>");
      out.push_back(text);
    }
    return out;
  }

  fs::path dir_;
  std::optional<ScopedVariable> tmp_;  // TMP, the case's own while it runs
  std::optional<outside::ScopedOutsideStandins> standins_;
  std::unique_ptr<pdmserver::PdmServer> server_;
  std::optional<cadstandin::CadStandin> cad_;
  std::optional<ScopedStartInterceptor> interceptor_;
  std::vector<StartRequest> started_;
};

}  // namespace treesmith_test
