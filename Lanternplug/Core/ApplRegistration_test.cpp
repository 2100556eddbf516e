/*
 * Tests mApplRegistration using designer doubles from the CoreTest fixture, whose Names() list
 * each late-bound call as application.method in call order. They check the walk order, that a
 * failing designer does not stop the others, and that empty slots make the walks only log. They
 * also check that the Project slot depends on the library name and that each Office process keeps
 * its own slots.
 */
#include "Lanternplug/testsupport/CoreTest.h"

namespace {
namespace appl_registration_test {

using addindouble::Kind;
using coretest::CoreTest;
using Names = std::vector<std::wstring>;

class Registry : public CoreTest {
 protected:
  // Fills all five slots. The first test expects five connect calls, so the default library setup
  // counts as the Project build.
  void StoreAll() {
    mApplRegistration::SetWordDesigner(Designers().Make(Kind::Word));
    mApplRegistration::SetExcelDesigner(Designers().Make(Kind::Excel));
    mApplRegistration::SetPowerPointDesigner(Designers().Make(Kind::PowerPoint));
    mApplRegistration::SetOutlookDesigner(Designers().Make(Kind::Outlook));
    mApplRegistration::SetProjectDesigner(Designers().Make(Kind::Project));
  }
};

TEST_F(Registry, TheWalksSwitchEveryStoredDesignerInOrder) {
  StoreAll();
  mApplRegistration::SetConnectModeForOpenAppls();
  EXPECT_EQ(Designers().Names(), (Names{L"Word.ConnectSequent", L"Excel.ConnectSequent", L"PowerPoint.ConnectSequent",
                                        L"Outlook.ConnectSequent", L"Project.ConnectSequent"}));
  // Calls are cleared between walks so the second check sees only disconnect calls. Unsetting
  // PowerPoint and Outlook shows that null slots are skipped while the rest keep their order.
  Designers().ClearCalls();
  mApplRegistration::UnsetPowerPointDesigner();
  mApplRegistration::UnsetOutlookDesigner();
  mApplRegistration::SetDisconnectModeForOpenAppls();
  EXPECT_EQ(Designers().Names(),
            (Names{L"Word.DisconnectSequent", L"Excel.DisconnectSequent", L"Project.DisconnectSequent"}));
}

TEST_F(Registry, AFailingDesignerDoesNotKeepTheOthersFromSwitching) {
  StoreAll();
  // Word fails both calls and PowerPoint fails only the disconnect. The connect walk still reaches
  // all five designers and raises nothing.
  Designers().Fail(Kind::Word, L"ConnectSequent");
  Designers().Fail(Kind::Word, L"DisconnectSequent");
  Designers().Fail(Kind::PowerPoint, L"DisconnectSequent");
  EXPECT_NO_THROW(mApplRegistration::SetConnectModeForOpenAppls());
  EXPECT_EQ(Designers().Names().size(), 5u);
  Designers().ClearCalls();
  // Every designer ends disconnected; the first failure is handed on afterwards.
  try {
    mApplRegistration::SetDisconnectModeForOpenAppls();
    ADD_FAILURE() << "the disconnect walk hid the failure";
  } catch (const _com_error& e) {
    // The raised error is Word's, the first failure in walking order, although PowerPoint failed
    // afterwards too.
    EXPECT_NE(std::wstring(static_cast<const wchar_t*>(e.Description())).find(L"Word designer"), std::wstring::npos);
  }
  EXPECT_EQ(Designers().Names(),
            (Names{L"Word.DisconnectSequent", L"Excel.DisconnectSequent", L"PowerPoint.DisconnectSequent",
                   L"Outlook.DisconnectSequent", L"Project.DisconnectSequent"}));
}

TEST_F(Registry, WithNothingStoredTheWalksDoNothingButLog) {
  // LogOn captures log lines: entry lines start with + and exit lines with -.
  coretest::LogOn log;
  EXPECT_NO_THROW(mApplRegistration::SetConnectModeForOpenAppls());
  EXPECT_NO_THROW(mApplRegistration::SetDisconnectModeForOpenAppls());
  EXPECT_TRUE(Designers().Calls().empty());
  EXPECT_EQ(log.Lines(), (Names{L"+VixOfficeAddin:mApplRegistration: SetConnectModeForOpenAppls",
                               L"-VixOfficeAddin:mApplRegistration: SetConnectModeForOpenAppls",
                               L"+VixOfficeAddin:mApplRegistration: SetDisconnectModeForOpenAppls",
                               L"-VixOfficeAddin:mApplRegistration: SetDisconnectModeForOpenAppls"}));
  EXPECT_FALSE(mApplRegistration::GetWordDesigner());
}

TEST_F(Registry, TheProjectSlotIsUsedOnlyInTheProjectBuild) {
  // A library name other than the Project one makes IsProjectBuild() false. The set is then
  // ignored, the getter returns null and the connect walk calls nothing.
  officecore::SetLibraryPathForTesting(coretest::Machine().Wide(L"bin/libLanternplugDev.so"));
  mApplRegistration::SetProjectDesigner(Designers().Make(Kind::Project));
  EXPECT_FALSE(mApplRegistration::GetProjectDesigner());
  mApplRegistration::SetConnectModeForOpenAppls();
  EXPECT_TRUE(Designers().Calls().empty());
  // The name is compared without regard to case.
  officecore::SetLibraryPathForTesting(coretest::Machine().Wide(L"bin/libLANTERNPLUG.so"));
  mApplRegistration::SetProjectDesigner(Designers().Make(Kind::Project));
  EXPECT_TRUE(mApplRegistration::GetProjectDesigner());
}

TEST_F(Registry, EachOfficeProcessKeepsItsOwnDesigners) {
  mApplRegistration::SetWordDesigner(Designers().Make(Kind::Word));
  {
    // ScopedProcess makes second_ current for this block. The Word designer of the first process
    // is not seen there, and the Excel designer and its connect call belong to the second process
    // only. After the block, the first process's slots are current again.
    officecore::ScopedProcess other(second_);
    EXPECT_FALSE(mApplRegistration::GetWordDesigner());
    mApplRegistration::SetExcelDesigner(Designers().Make(Kind::Excel));
    mApplRegistration::SetConnectModeForOpenAppls();
  }
  EXPECT_EQ(Designers().Names(), Names{L"Excel.ConnectSequent"});
  EXPECT_TRUE(mApplRegistration::GetWordDesigner());
  EXPECT_FALSE(mApplRegistration::GetExcelDesigner());
}

}  // namespace appl_registration_test
}  // namespace
