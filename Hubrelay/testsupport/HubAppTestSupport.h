// What the tests of the login object, the profile, the callbacks and the program share: a registry
// folder of their own with the outside stand-ins registered, the connection component's state, a
// program folder with add-in description files, and a caller that records the errors reported to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Hubrelay/UserProfile/AddinModules.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"

namespace hubapptest {

namespace fs = std::filesystem;

// The errors an application that asked for an action receives through its SetError.
struct ReportedError {
  LONG code;
  std::wstring text;
  std::wstring source;
};

inline constexpr DispMember kSetErrorMembers[] = {
    DispEvent<void(LONG, BSTR, BSTR)>(L"SetError", 1),
};
inline constexpr IID kCallerIid = MakeGuid("{5B7E7A51-3C1E-4F5C-9D3B-0F2C6D1A9E11}");
inline constexpr DispatchTable kCallerTable(kCallerIid, kSetErrorMembers);

class RecordingCaller {
 public:
  RecordingCaller() : sink_(new EventSink(kCallerIid, &kCallerTable)) {
    sink_->On(1, [this](std::span<VARIANT> args) {
      errors_.push_back({args[0].lVal, BstrToWstring(args[1].bstrVal), BstrToWstring(args[2].bstrVal)});
    });
  }
  IDispatch* get() const { return sink_.get(); }
  const std::vector<ReportedError>& Errors() const { return errors_; }

 private:
  ComPtr<EventSink> sink_;
  std::vector<ReportedError> errors_;
};

class HubAppTest : public hubtest::HubTest {
 protected:
  void SetUp() override {
    registry_ = hubtest::MakeTempDir("hubapp-registry");
    program_ = hubtest::MakeTempDir("hubapp-program");
    ASSERT_FALSE(registry_.empty());
    ASSERT_FALSE(program_.empty());
    SetRegistryFolder(registry_.string());
    hubtest::HubTest::SetUp();
    standins_.emplace();
    ASSERT_EQ(standins_->Result(), S_OK);
    RegisterAdapter();
    hubrelay::CAddinModules::Reload(ProgramFolder());
    SeedMessages();
  }

  void TearDown() override {
    hubrelay::CAddinModules::Reload(L"");
    standins_.reset();
    hubtest::HubTest::TearDown();
    SetRegistryFolder("");
    std::error_code ec;
    fs::remove_all(registry_, ec);
    fs::remove_all(program_, ec);
  }

  static void SeedMessages() {
    CResourceMsg& table = CResourceMsg::Instance();
    table.AddMessage(14465, L"Connect to Oxa PDM");
    table.AddMessage(14467, L"About Oxa PDM");
    table.AddMessage(14470, L"Edit File in Integration");
    table.AddMessage(14471, L"View File in Integration");
  }

  // The program folder, ending in a separator.
  std::wstring ProgramFolder() const { return Utf8ToWide(program_.string()) + L"/"; }
  fs::path ProgramPath(const std::string& name) const { return program_ / name; }

  // An add-in description file in the program folder's "Addin Modules".
  void WriteAddinFile(const std::string& name, const std::string& content) {
    hubtest::WriteFile(program_ / "Addin Modules" / name, content);
    hubrelay::CAddinModules::Reload(ProgramFolder());
  }
  void DeclareAddin(const std::string& callingApp, const std::string& version, const std::string& originatingApp) {
    WriteAddinFile("Hubrelay_Addin_" + callingApp + version + ".xml",
                   "<HubrelayAddin><MAP CallingApp=\"" + callingApp + "\" CallingAppVersion=\"" + version + "\">" +
                       originatingApp + "</MAP></HubrelayAddin>");
  }

  // The connection component: the connect dialog's outcome, and the user it reports.
  void SetConnect(outside::ConnectOutcome dialog, bool sessionOpen = false) {
    outside::ConnectSettings settings;
    settings.dialog = dialog;
    settings.sessionOpen = sessionOpen;
    settings.info = L"<Session><Ticket>T-1</Ticket></Session>";
    settings.connectionDetails = {{L"USER_NAME", L"jdoe"},
                                  {L"USER_TYPE", L"designer"},
                                  {L"PROJECT_ID", L"P-7"},
                                  {L"CONNECTION_NAME", L"Main"}};
    settings.configDetails = {{L"ServerName", Host()}, {L"PortNumber", PortText()}};
    outside::SetConnectState(settings);
  }

  fs::path registry_;
  fs::path program_;
  std::optional<outside::ScopedOutsideStandins> standins_;
};

// The file browser's selected values after a pick, as both readers of a pick meet them: the key and
// the revision of the picked file are the list's first two elements from its own lower bound; an
// empty list (or none) is no pick; a list that lacks the revision fails the pick.
struct PickedValuesCase {
  std::string name;
  _variant_t values;
  HRESULT hr;             // the reader's answer
  std::wstring key;       // "" when nothing is read
  std::wstring revision;
};
inline std::vector<PickedValuesCase> PickedValuesCases() {
  std::vector<PickedValuesCase> cases = {
      {"no list", _variant_t(), S_OK, L"", L""},
      {"empty list", testarrays::MakeList(0, {}, VT_VARIANT), S_OK, L"", L""},
      {"key only", testarrays::MakeList(0, {L"K-BRK"}, VT_VARIANT), DISP_E_BADINDEX, L"", L""},
      {"key only from 7", testarrays::MakeList(7, {L"K-BRK"}, VT_BSTR), DISP_E_BADINDEX, L"", L""},
      {"key, revision and more", testarrays::MakeList(0, {L"K-BRK", L"1", L"x"}, VT_VARIANT), S_OK, L"K-BRK", L"1"},
  };
  for (LONG lower : testarrays::LowerBoundsFor(2))
    cases.push_back({"key and revision from " + std::to_string(lower),
                     testarrays::MakeList(lower, {L"K-BRK", L"1"}, lower % 2 ? VT_BSTR : VT_VARIANT), S_OK, L"K-BRK",
                     L"1"});
  return cases;
}

}  // namespace hubapptest
