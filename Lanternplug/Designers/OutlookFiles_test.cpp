// Mail items as files: the cleaned subject, the data-set name's time stamp, the export into the
// temporary folder, and the PDM mail folders and their items.
#include "Lanternplug/Designers/OutlookFiles.h"
#include "Lanternplug/testsupport/DesignerTest.h"
#include "Platform/Office/User.h"
#include "Platform/OleAuto/Now.h"
#include "Platform/Win/File.h"

namespace {
namespace outlook_files_test {

using namespace designertest;
namespace mail = designers::mail;
using officetest::Narrow;

class MailFiles : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    // Drive T: holds the temporary folders of the length each case needs.
    drive_ = Work("drive-t");
    fs::create_directories(drive_);
    SetEnvironmentVariable(L"PLATFORM_DRIVE_T", std::optional<std::wstring_view>(Utf8ToWide(drive_.string())));
    ASSERT_EQ(office::GetObject(L"", L"Outlook.Application", outlook_.put()), S_OK);
  }
  void TearDown() override {
    outlook_ = nullptr;
    SetEnvironmentVariable(L"PLATFORM_DRIVE_T", std::nullopt);
    DesignerTest::TearDown();
  }
  // "T:\" and a folder path of `length` characters in all, ending in a backslash; made on disk.
  std::wstring TempDir(std::size_t length) {
    std::wstring dir = L"T:\\";
    std::string native;
    while (dir.size() + 2 <= length) {
      const std::size_t part = std::min<std::size_t>(40, length - dir.size() - 1);
      const std::string name(part, 'd');
      dir += Utf8ToWide(name) + L"\\";
      native += "/" + name;
    }
    EXPECT_EQ(dir.size(), length);
    fs::create_directories(drive_.string() + native);
    return dir;
  }
  ComPtr<IDispatch> NewMail(const std::wstring& subject) {
    ComPtr<IDispatch> item = Obj(Call(outlook_.get(), L"CreateItem", {0L}));
    Put(item.get(), L"Subject", subject.c_str());
    return item;
  }
  bool Shown(const wchar_t* key, std::size_t from = 0) const {
    for (std::size_t i = from; i < backend_->Shown().size(); ++i)
      if (backend_->Shown()[i].text == mResources::Text(key)) return true;
    return false;
  }

  fs::path drive_;
  ComPtr<IDispatch> outlook_;
};

TEST_F(MailFiles, SubjectsAreCleanedForFileNames) {
  struct Case {
    const wchar_t* subject;
    const wchar_t* cleaned;
    bool valid;
  } cases[] = {
      {L"Re: a/b*c?", L"Re abc", true},
      {L"*:\\/<>?\"|'%&", L"", false},
      {L"  * : ? ", L"     ", false},  // only blanks stay
      {L"Bracket (rev. B) #12; final", L"Bracket (rev. B) #12; final", true},
      {L"R&D's 100% \"plan\" <draft>", L"RDs 100 plan draft", true},
      {L"..\\..\\etc/passwd", L"....etcpasswd", true},
      {L"", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.subject));
    std::wstring subject = c.subject;
    EXPECT_EQ(mail::GetValidSubject(subject), c.cleaned);
    EXPECT_EQ(subject, c.cleaned);  // the argument is cleaned too
    const std::size_t shown = backend_->Shown().size();
    if (!c.valid) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    EXPECT_EQ(mail::IsValidSubject(c.subject), c.valid);
    EXPECT_EQ(Shown(L"MSG_MESSAGE_NOSUBJECT", shown), !c.valid);
    EXPECT_EQ(Script().PendingSteps(), 0u);
  }
  if (!backend_->Shown().empty()) {
    EXPECT_EQ(backend_->Shown().back().caption, mResources::Text(L"LBL_OFFICE_INTEG_NAME"));
  }
}

TEST_F(MailFiles, TimeStampsHaveNoLeadingZerosInTheDate) {
  EXPECT_EQ(mail::TimeStamp(39146.5882986111), L" 3-5-07_14-07-09");       // 5 March 2007, 14:07:09
  EXPECT_EQ(mail::TimeStamp(46003.0006944444), L" 12-12-25_00-01-00");     // 12 December 2025, 00:01
  EXPECT_EQ(mail::TimeStamp(36892.999988426), L" 1-1-01_23-59-59");        // 1 January 2001
}

// The export as a table: the temporary folder's length, the subject, a sent mail; what the data-set
// name and the file are.
TEST_F(MailFiles, ExportNamesTheItemAndItsFile) {
  const DATE now = 46006.5;                     // 15 December 2025, 12:00
  const DATE sentOn = 39146.5882986111;         // 5 March 2007, 14:07:09
  const std::wstring longSubject(300, L'x');
  struct Case {
    const char* name;
    std::size_t tempLength;
    std::wstring subject;
    bool sent;
    std::wstring dataSetName;  // empty: nothing written
    std::wstring fileName;
    const wchar_t* box;
  } cases[] = {
      {"a short folder cuts a long subject to 231", 20, longSubject, false, std::wstring(231, L'x') + L" 12-15-25_12-00-00",
       std::wstring(231, L'x') + L".msg", nullptr},
      {"a sent mail carries its send time", 20, L"Re: a/b*c?", true, L"Re abc 3-5-07_14-07-09", L"Re abc.msg", nullptr},
      {"241 characters leave ten", 241, L"Bracket drawing", false, L"Bracket dr 12-15-25_12-00-00", L"Bracket dr.msg",
       nullptr},
      {"242 characters are too many", 242, L"Bracket drawing", false, L"", L"", L"MSG_FILENAME_TOOLARGE"},
      {"a blank subject is refused", 20, L" ?* ", false, L"", L"", L"MSG_MESSAGE_NOSUBJECT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring temp = TempDir(c.tempLength);
    ComPtr<IDispatch> item;
    if (c.sent) {
      ASSERT_EQ(office::user::ReceiveMail(c.subject, sentOn, item.put()), S_OK);
    } else {
      item = NewMail(c.subject);
    }
    if (c.box) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    const std::size_t shown = backend_->Shown().size();
    const std::wstring path = mail::ExportMessage(item.get(), temp, now);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    if (c.box) {
      EXPECT_TRUE(Shown(c.box, shown));
    }
    EXPECT_TRUE(Bool(Get(item.get(), L"Saved")));  // saved before the subject was looked at
    EXPECT_EQ(mail::GetUserText(item.get(), mail::kPdmDataSetName), c.dataSetName);
    if (c.fileName.empty()) {
      EXPECT_EQ(path, L"");
      continue;
    }
    EXPECT_EQ(path, temp + L"\\" + c.fileName);
    EXPECT_LE(path.size(), 256u);
    ComPtr<IDispatch> back = Obj(Call(outlook_.get(), L"CreateItemFromTemplate", {path.c_str()}));
    EXPECT_EQ(mail::GetUserText(back.get(), mail::kPdmDataSetName), c.dataSetName);
  }
}

TEST_F(MailFiles, ALaterExportKeepsTheNameAndReplacesTheFile) {
  const std::wstring temp = TempDir(30);
  ComPtr<IDispatch> item = NewMail(L"First subject");
  const std::wstring first = mail::ExportMessage(item.get(), temp, 46006.5);
  ASSERT_NE(first, L"");
  const std::wstring name = mail::GetUserText(item.get(), mail::kPdmDataSetName);
  EXPECT_EQ(name, L"First subject 12-15-25_12-00-00");

  // The same subject again: the earlier file, read-only by now, is replaced.
  mail::SetUserText(item.get(), L"Note", L"second");
  SetFileAttributes(first, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(mail::ExportMessage(item.get(), temp, 46007.5), first);
  ComPtr<IDispatch> back = Obj(Call(outlook_.get(), L"CreateItemFromTemplate", {first.c_str()}));
  EXPECT_EQ(mail::GetUserText(back.get(), L"Note"), L"second");

  // A new subject: a file of its own, the data-set name as it was.
  Put(item.get(), L"Subject", L"Renamed: now");
  const std::wstring renamed = mail::ExportMessage(item.get(), temp, 46008.5);
  EXPECT_EQ(renamed, temp + L"\\Renamed now.msg");
  EXPECT_EQ(mail::GetUserText(item.get(), mail::kPdmDataSetName), name);

  // A subject left blank since: refused as at the first export, no file is written.
  Put(item.get(), L"Subject", L"?*: ");
  const std::size_t shown = backend_->Shown().size();
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  EXPECT_EQ(mail::ExportMessage(item.get(), temp, 46008.6), L"");
  EXPECT_TRUE(Shown(L"MSG_MESSAGE_NOSUBJECT", shown));
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(GetFileAttributes(temp + L"\\ .msg"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(mail::GetUserText(item.get(), mail::kPdmDataSetName), name);
  Put(item.get(), L"Subject", L"Renamed: now");

  // Another item of the same subject shares the file name.
  ComPtr<IDispatch> other = NewMail(L"Renamed now");
  EXPECT_EQ(mail::ExportMessage(other.get(), temp, 46009.5), renamed);
}

TEST_F(MailFiles, OnlyMailIsExported) {
  ComPtr<IDispatch> contact = Obj(Call(outlook_.get(), L"CreateItem", {2L}));
  Put(contact.get(), L"Subject", L"Someone");
  EXPECT_THROW(mail::ExportMessage(contact.get(), TempDir(20), 46006.5), _com_error);
  SetErrorInfo(0, nullptr);
}

TEST_F(MailFiles, FoldersUnderTheMailboxRootAndTheirItems) {
  EXPECT_FALSE(mail::GetFolderByName(outlook_.get(), mail::kWorkFolder));
  ComPtr<IDispatch> work = mail::GetVixFolder(outlook_.get(), mail::kWorkFolder);
  ASSERT_TRUE(work);
  ComPtr<IDispatch> inbox = Obj(Call(Obj(Call(outlook_.get(), L"GetNamespace", {L"MAPI"})).get(), L"GetDefaultFolder", {6L}));
  EXPECT_EQ(Text(Get(GetObj(work.get(), L"Parent").get(), L"Name")), Text(Get(GetObj(inbox.get(), L"Parent").get(), L"Name")));
  // Found again whatever the case, not made twice.
  EXPECT_TRUE(mail::GetFolderByName(outlook_.get(), L"oxa pdm WORK"));
  mail::GetVixFolder(outlook_.get(), L"OXA PDM WORK");
  EXPECT_EQ(Long(Get(GetObj(GetObj(inbox.get(), L"Parent").get(), L"Folders").get(), L"Count")), 9);

  // Items by data-set name: the first match; an empty name matches nothing, not even an item
  // without one; a contact in the folder is passed over.
  auto put = [&](const wchar_t* subject, const wchar_t* dataSet, long type = 0) {
    ComPtr<IDispatch> item = Obj(Call(outlook_.get(), L"CreateItem", {type}));
    Put(item.get(), L"Subject", subject);
    if (dataSet) mail::SetUserText(item.get(), mail::kPdmDataSetName, dataSet);
    return Obj(Call(item.get(), L"Move", {_variant_t(work.get())}));
  };
  put(L"no name", nullptr);
  put(L"contact", L"A 1-1-07_10-00-00", 2);
  ComPtr<IDispatch> a = put(L"a", L"A 1-1-07_10-00-00");
  put(L"a again", L"A 1-1-07_10-00-00");
  EXPECT_EQ(Text(Get(mail::FindMailItemInFolder(work.get(), L"A 1-1-07_10-00-00").get(), L"Subject")), L"a");
  EXPECT_FALSE(mail::FindMailItemInFolder(work.get(), L"a 1-1-07_10-00-00"));  // exact
  EXPECT_FALSE(mail::FindMailItemInFolder(work.get(), L""));
}

TEST_F(MailFiles, LocalFoldersComesFromTheConfiguration) {
  struct Case {
    const char* text;  // null: no file
    bool local;
  } cases[] = {
      {nullptr, false},
      {"<SETTINGS><MAIL_BOX><LOCAL_FOLDERS>1</LOCAL_FOLDERS></MAIL_BOX></SETTINGS>", true},
      {"<SETTINGS><MAIL_BOX><LOCAL_FOLDERS>0</LOCAL_FOLDERS></MAIL_BOX></SETTINGS>", false},
      {"<SETTINGS><MAIL_BOX/></SETTINGS>", false},
      {"<SETTINGS><MAIL_BOX><LOCAL_FOLDERS>1</MAIL_BOX>", false},
  };
  const fs::path dir = Work("config");
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.text) WriteText(dir / "OutlookConfig.xml", c.text);
    EXPECT_EQ(mail::LocalFolders(Utf8ToWide(dir.string()) + L"/"), c.local) << (c.text ? c.text : "(none)");
  }
}

}  // namespace outlook_files_test
}  // namespace
