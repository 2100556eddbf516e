// The host proxy of two simulated Office processes attached to one real host object: the host's
// open requests, mapping questions and state changes reach both, and each answers for itself.
#include "Lanternplug/Core/CoreTest.h"
#include "Lanternplug/Core/HostDouble.h"
#include "Platform/Win/Process.h"

namespace {

using addindouble::Kind;
using coretest::CoreTest;
using coretest::List;
using Names = std::vector<std::wstring>;

class HostProxy : public CoreTest {
 protected:
  // Word runs the add-in in the first process, Excel in the second; both attach to the host.
  void AttachBoth() {
    mApplRegistration::SetWordDesigner(Designers().Make(Kind::Word));
    mConnections::VixOffice();
    officecore::ScopedProcess other(second_);
    mApplRegistration::SetExcelDesigner(Designers().Make(Kind::Excel));
    mConnections::VixOffice();
  }
  HRESULT Open(const std::vector<std::wstring>& files) {
    std::vector<std::wstring> headers;
    for (const std::wstring& f : files) headers.push_back(Header(f.substr(f.find_last_of(L"/\\") + 1)));
    return Host(first_)->CallApp2OpenFile(QUERY_OPEN, List(files), List(headers));
  }
  // The designers' calls without their property reads.
  Names Calls() {
    Names out;
    for (const std::wstring& n : Designers().Names())
      if (n.find(L"objExcelApplication") == std::wstring::npos || n.find(L"WindowActivate") != std::wstring::npos)
        out.push_back(n);
    return out;
  }
};

TEST_F(HostProxy, BothProcessesShareOneHostObject) {
  AttachBoth();
  ASSERT_TRUE(Host(first_));
  EXPECT_EQ(Host(first_).get(), Host(second_).get());
}

TEST_F(HostProxy, AnOpenRequestIsServedByTheProcessWhoseDesignerTakesTheExtension) {
  const std::wstring doc = MakeDocument("report.doc");
  const std::wstring xls = MakeDocument("sheet.xls");
  AttachBoth();
  ASSERT_EQ(Open({doc}), S_OK);
  EXPECT_EQ(Calls(), (Names{L"Word.SetPdmDocHeader", L"Word.UpdateLinkPath", L"Word.OpenFile",
                            L"Word.objWordApplication_DocumentChange"}));
  EXPECT_FALSE(first_.bInPdmProcess);
  EXPECT_FALSE(second_.bInPdmProcess);
  Designers().ClearCalls();
  ASSERT_EQ(Open({xls}), S_OK);
  EXPECT_EQ(Calls(), (Names{L"Excel.SetPdmDocHeader", L"Excel.UpdateLinkPath", L"Excel.OpenFile",
                            L"Excel.objExcelApplication_WindowActivate"}));
  EXPECT_EQ(Designers().Calls().back().detail, L"sheet.xls");
  EXPECT_FALSE(first_.bInPdmProcess);
  EXPECT_FALSE(second_.bInPdmProcess);
}

TEST_F(HostProxy, APictureGoesToItsProgramInEveryProcessWithoutADesignerForIt) {
  const std::wstring picture = WorkW("photo.bmp");
  coretest::WriteText(Work("photo.bmp"), "BM");
  AttachBoth();
  std::vector<std::wstring> opened;
  ScopedStartInterceptor intercept([&](const StartRequest& r) {
    opened.push_back(r.program);
    return StartResult{};
  });
  ASSERT_EQ(Open({picture}), S_OK);
  EXPECT_EQ(opened, (Names{picture, picture}));
  EXPECT_TRUE(Designers().Calls().empty());
}

TEST_F(HostProxy, AMissingFileIsNamedEachTime) {
  AttachBoth();
  // The host starts Word for the request; the file itself is gone.
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK)).Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  const std::wstring one = WorkW("gone.doc"), two = WorkW("lost.doc");
  ASSERT_EQ(Open({one}), S_OK);
  ASSERT_EQ(Open({two}), S_OK);
  ASSERT_EQ(Script().Shown().size(), 2u);
  EXPECT_EQ(Script().Shown()[0].text, L"The file " + one + L" was not found.");
  EXPECT_EQ(Script().Shown()[1].text, L"The file " + two + L" was not found.");
  EXPECT_EQ(Script().Shown()[0].icon, ui::Icon::Kind::Information);
  EXPECT_EQ(Script().Shown()[0].caption, mResources::Text(L"LBL_OFFICE_INTEG_NAME"));
  EXPECT_TRUE(Designers().Calls().empty());
  EXPECT_FALSE(first_.bInPdmProcess);
}

TEST_F(HostProxy, ARaisingDesignerLeavesTheFlagDown) {
  const std::wstring doc = MakeDocument("report.doc");
  AttachBoth();
  Designers().Fail(Kind::Word, L"OpenFile");
  Open({doc});
  EXPECT_FALSE(first_.bInPdmProcess);
  EXPECT_FALSE(second_.bInPdmProcess);
}

TEST_F(HostProxy, OnlyTheRegisteringProxyAnswersTheMappingQuestion) {
  coretest::WriteText(appDir_ / "OfficeResources.xml",
                      "<RESOURCES><LABELS><LBL_OFFICE_INTEG_NAME>Oxa</LBL_OFFICE_INTEG_NAME></LABELS><MESSAGES>"
                      "<MSG_MAPPING_SYNC>%1 differs from %2vbCrin %3</MSG_MAPPING_SYNC>"
                      "<MSG_MAPPING_SYNC_TITLE>Mapping</MSG_MAPPING_SYNC_TITLE></MESSAGES></RESOURCES>");
  mResources::InitResources();
  ComPtr<coretest::HostDouble> host = CreateInstance<coretest::HostDouble>();
  ASSERT_EQ(host->Register(), S_OK);
  std::vector<SHORT> answers;
  auto ask = [&] {
    SHORT answer = 0;
    host->Fire(DISPID_CMAIN_MESSAGEBOX,
               {_variant_t(L"Title"), _variant_t(L"Report"), _variant_t(L"a.doc"), ByRef(&answer)});
    answers.push_back(answer);
  };
  host->onIRegisterLinkedFilesAndLinks = [&](BSTR, SHORT, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, VARIANT*, BSTR*, BSTR*,
                                             BSTR*, BSTR, VARIANT, VARIANT, VARIANT, VARIANT_BOOL*) {
    ask();
    return S_OK;
  };
  AttachBoth();
  ASSERT_EQ(Host(first_).get(), static_cast<_CMain*>(host.get()));
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Oxa - Mapping", L"Title differs from Report\rin a.doc"), IDNO));
  {
    officecore::ScopedProcess other(second_);
    second_.mobjVixOffice->IRegisterLinkedFilesAndLinks(_bstr_t(L"a.doc"), 4, VARIANT_FALSE, VARIANT_FALSE, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, _bstr_t(L"jdoe"),
                                                        _variant_t(), _variant_t(), _variant_t());
    EXPECT_FALSE(second_.mobjVixOffice->Registering());
  }
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().Shown().size(), 1u);
  // Outside a registration nobody answers.
  ask();
  EXPECT_EQ(answers, (std::vector<SHORT>{IDNO, 0}));
  // A registration that fails leaves the flag down as well.
  host->onIRegisterLinkedFilesAndLinks = [](BSTR, SHORT, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, VARIANT*, BSTR*, BSTR*,
                                            BSTR*, BSTR, VARIANT, VARIANT, VARIANT, VARIANT_BOOL*) { return E_FAIL; };
  first_.mobjVixOffice->IRegisterLinkedFilesAndLinks(_bstr_t(L"a.doc"), 4, VARIANT_FALSE, VARIANT_FALSE, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, _bstr_t(L"jdoe"), _variant_t(),
                                                     _variant_t(), _variant_t());
  EXPECT_FALSE(first_.mobjVixOffice->Registering());
  Forget(first_);
  Forget(second_);
  host->Revoke();
}

TEST_F(HostProxy, StateValuesOtherThanConnectedAndDisconnectedChangeNothing) {
  ComPtr<coretest::HostDouble> host = CreateInstance<coretest::HostDouble>();
  ASSERT_EQ(host->Register(), S_OK);
  AttachBoth();
  host->Fire(DISPID_CMAIN_STATECHANGED, {_variant_t(2L)});
  EXPECT_TRUE(Designers().Calls().empty());
  host->Fire(DISPID_CMAIN_STATECHANGED, {_variant_t(1L)});
  EXPECT_EQ(Calls(), (Names{L"Word.DisconnectSequent", L"Excel.DisconnectSequent"}));
  Forget(first_);
  Forget(second_);
  host->Revoke();
}

TEST_F(HostProxy, StateChangesSwitchEachProcesssDesigners) {
  AttachBoth();
  std::wstring status;
  mConnections::Connect(L"VixOfficeAddin", L"2000", L"C:\\Work\\", L"C:\\Temp\\", false, status);
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(Calls(), (Names{L"Word.ConnectSequent", L"Excel.ConnectSequent"}));
}

}  // namespace
