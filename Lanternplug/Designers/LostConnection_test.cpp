// Word over the host and hub programs when one of them dies under it, and when the hub refuses a
// document in its own box: the user hears of each once. A hub killed while Word is connected fails
// the next command with the one lost-connection box, the add-in lets go of the host it held, and
// Connect works again, also when it is the first thing clicked after the host saw the hub's
// connection close; a host killed does the same for Register and Check in; a refusal the hub has
// shown (another user's check-out, the take-ownership list closed) is not shown again.
#include "Lanternplug/testsupport/OverProgramsTest.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "testing/pdmserver/CheckOutHandlers.h"

namespace {
namespace lost_connection_test {

using endtoendtest::Field;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LostConnection : public overprogramstest::OverPrograms {
 protected:
  // The hub program shows its take-ownership list from the dialog library, registered as setup does.
  void BeforeHub() override { ASSERT_EQ(RegisterServerLibrary(ACCORDIAL_LIBRARY_PATH, true), S_OK); }
  std::string Com() const { return designertest::Machine().Native(run_ + "/com"); }
  // The hub program serving this user now (0 when none).
  pid_t HubProcess() const { return localservertest::ServingProcess(Com(), CLSID_HubrelayApp); }
  static void Kill(pid_t pid) {
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(localservertest::EndsWithin(pid, 10s));
  }
  // The texts of the message boxes this process showed since `from`.
  std::vector<std::wstring> BoxesSince(std::size_t from) {
    std::vector<std::wstring> texts;
    for (std::size_t i = from; i < Script().Shown().size(); ++i)
      if (Script().Shown()[i].kind == ui::ShownKind::MessageBox) texts.push_back(Script().Shown()[i].text);
    return texts;
  }
  static std::wstring Lost() { return mResources::Text(L"MSG_CONNECTION_LOST"); }
  // Kills the hub and waits until the host has seen its connection to the hub close (the host then
  // closes its socket), while nothing is asked of either.
  void KillTheHubUnderTheHost() {
    const pid_t host = static_cast<pid_t>(hostPid_);
    const std::size_t before = localservertest::OpenSockets(host);
    ASSERT_NO_FATAL_FAILURE(Kill(HubProcess()));
    ASSERT_TRUE(localservertest::SocketsFallBelow(host, before, 10s)) << "the host did not see the hub's connection close";
  }
  fs::path Local(const std::string& name) const { return root_ / "c" / "docs" / name; }

  // A new document saved as `path` (C:\docs\...), open in Word.
  static ComPtr<IDispatch> NewDocument(IDispatch* word, const wchar_t* path) {
    using namespace officetest;
    ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
    Call(doc, L"SaveAs", {path});
    return doc;
  }
  // A document checked in from the menu: released on the server, closed, open again read-only.
  ComPtr<IDispatch> CheckedIn(IDispatch* word, const wchar_t* path) {
    using namespace officetest;
    Call(GetObj(word, L"Documents"), L"Add");
    Script().Then(ui::Step::PickFile(ui::Expect::Any(), {path}));
    Click(word, false, 7);  // Check in
    EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKIN_DONE")) << Asked();
    return Obj(Call(GetObj(word, L"Documents"), L"Open", {path}));
  }
  // Check out from the menu, the hub's file browser given the pick of the data set's next revision.
  void CheckOutFromTheMenu(IDispatch* word, IDispatch* doc, const std::string& file) {
    const std::wstring header = Header(doc);
    const std::string dataset = WideToUtf8(Field(header, L"//DATASET/DSET_KEY"));
    const long next = std::stol(WideToUtf8(Field(header, L"//DATASET/REVISION"))) + 1;
    std::ofstream(picks_, std::ios::app) << "vixfile2.iclsfile\tGetSelectedFileValues\t\tlist\t" << dataset << "\t"
                                         << next
                                         << "\nvixfile2.iclsfile\tGetAttributeValue\tFILE.ORIGINATING_APP\ttext\tOFFICE\n"
                                            "vixfile2.iclsfile\tGetSelectedFileName\t\ttext\t"
                                         << file << "\n";
    Click(word, false, 8);
  }
  // The number of boxes the hub program showed.
  std::size_t HubBoxes() const {
    const std::string asked = Asked();
    std::size_t n = 0;
    for (std::size_t at = asked.find("\tanswer "); at != std::string::npos; at = asked.find("\tanswer ", at + 1)) ++n;
    return n;
  }
};

// The hub killed with Word connected: Check out fails with the one lost-connection box, the add-in
// lets go of the host (which ends, as nothing else holds it), and Connect then logs in through a new
// host and hub, with which Check out works. Word quits and that host ends (the fixture's end).
TEST_F(LostConnection, AKilledHubFailsCheckOutWithOneBoxAndTheNextConnectChecksOut) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = CheckedIn(word.get(), L"C:\\docs\\report.doc");
  ASSERT_TRUE(doc);
  const pid_t hub = HubProcess(), host = static_cast<pid_t>(hostPid_);
  ASSERT_NO_FATAL_FAILURE(Kill(hub));

  std::size_t shown = Script().Shown().size();
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  CheckOutFromTheMenu(word.get(), doc.get(), "report.doc");
  EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{Lost()});
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
  EXPECT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 1);  // the document stays open, read-only
  // The proxy kept aside while the command ran is let go: the host, held by nobody now, ends.
  EXPECT_FALSE(officecore::Process().mobjVixOffice);
  EXPECT_TRUE(officecore::Process().lostVixOffice.empty());
  EXPECT_TRUE(localservertest::EndsWithin(host, 20s)) << "the host outlived the add-in's hold";

  // Connect: a new host and a new hub; Check out works.
  shown = Script().Shown().size();
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  EXPECT_NE(static_cast<pid_t>(hostPid_), host);
  const pid_t nextHub = HubProcess();
  EXPECT_GT(nextHub, 0);
  EXPECT_NE(nextHub, hub);
  CheckOutFromTheMenu(word.get(), doc.get(), "report.doc");
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKOUT_DONE")) << Asked();
  EXPECT_TRUE(BoxesSince(shown).empty());
}

// The hub killed with Word connected, and the host has seen its connection to the hub close: the
// user comes back to the document's window, and Word, asking whether it is connected, hears no and
// shows itself disconnected, with nothing shown; Connect, the first command clicked, starts a new hub
// through the same host and logs in, showing nothing; Check out then works.
TEST_F(LostConnection, AfterTheHostSawTheKilledHubsConnectionCloseConnectStartsANewHub) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  const std::wstring disconnected = ToolbarEnabled(word.get());
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = CheckedIn(word.get(), L"C:\\docs\\report.doc");
  ASSERT_TRUE(doc);
  const pid_t hub = HubProcess(), host = static_cast<pid_t>(hostPid_);
  ASSERT_NO_FATAL_FAILURE(KillTheHubUnderTheHost());

  const std::size_t shown = Script().Shown().size();
  Call(doc, L"Activate");
  EXPECT_EQ(ToolbarEnabled(word.get()), disconnected);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  EXPECT_EQ(static_cast<pid_t>(hostPid_), host);
  const pid_t nextHub = HubProcess();
  EXPECT_GT(nextHub, 0);
  EXPECT_NE(nextHub, hub) << "Connect started no hub";
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
  CheckOutFromTheMenu(word.get(), doc.get(), "report.doc");
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKOUT_DONE")) << Asked();
  EXPECT_TRUE(BoxesSince(shown).empty());
}

// Word and Excel connected through one host whose hub was killed: once the host has seen the hub's
// connection close, asking whether the process is connected answers no, and both applications
// switch to disconnected, as before the first Connect; nothing is shown.
TEST_F(LostConnection, AfterTheHostSawTheKilledHubsConnectionCloseEveryApplicationIsDisconnected) {
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ComPtr<IDispatch> excel = office::StartApplication(office::AppKind::Excel);
  const std::wstring wordDisconnected = ToolbarEnabled(word.get()), excelDisconnected = ToolbarEnabled(excel.get());
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ASSERT_NE(ToolbarEnabled(word.get()), wordDisconnected);
  ASSERT_NE(ToolbarEnabled(excel.get()), excelDisconnected);
  ASSERT_NO_FATAL_FAILURE(KillTheHubUnderTheHost());

  const std::size_t shown = Script().Shown().size();
  EXPECT_FALSE(mConnections::IsConnected());
  EXPECT_EQ(ToolbarEnabled(word.get()), wordDisconnected);
  EXPECT_EQ(ToolbarEnabled(excel.get()), excelDisconnected);
  EXPECT_FALSE(mConnections::IsConnected());
  EXPECT_TRUE(BoxesSince(shown).empty());
}

// The hub killed with Word connected and nothing asked of it since: Word quits, lets go of the host,
// and the host ends within its usual time (the fixture's end waits for it), showing nothing.
TEST_F(LostConnection, AKilledHubLetsTheHostEndWhenWordQuits) {
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ASSERT_NO_FATAL_FAILURE(Kill(HubProcess()));
  const std::size_t shown = Script().Shown().size();
  word = nullptr;
  office_.reset();  // Word quits
  EXPECT_TRUE(localservertest::EndsWithin(static_cast<pid_t>(hostPid_), 20s));
  EXPECT_TRUE(BoxesSince(shown).empty());
}

// The hub killed with Word connected: Register fails with the one lost-connection box, and after
// Connect the document registers.
TEST_F(LostConnection, AKilledHubFailsRegisterWithOneBoxAndTheNextConnectRegisters) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = NewDocument(word.get(), L"C:\\docs\\memo.doc");
  ASSERT_NO_FATAL_FAILURE(Kill(HubProcess()));

  std::size_t shown = Script().Shown().size();
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  Click(word.get(), false, 4);  // Register
  EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{Lost()});
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
  EXPECT_EQ(Long(Get(GetObj(doc, L"Variables"), L"Count")), 0);  // no header written

  shown = Script().Shown().size();
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  Click(word.get(), false, 4);  // Register
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE")) << Asked();
  EXPECT_NE(Field(Header(doc.get()), L"//DOC/DOC_KEY"), L"");
  EXPECT_TRUE(BoxesSince(shown).empty());
}

// The host killed with Word connected: Register, Register and unlock, and Check in each tell the
// user once, as the lost connection, and nothing more.
TEST_F(LostConnection, AKilledHostFailsEachRegistrationWithOneBox) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  struct Case {
    const char* name;
    long entry;
    const wchar_t* path;
  };
  const Case cases[] = {
      {"Register", 4, L"C:\\docs\\one.doc"},
      {"Register and unlock", 5, L"C:\\docs\\two.doc"},
      {"Check in", 7, L"C:\\docs\\three.doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
    ComPtr<IDispatch> doc = NewDocument(word.get(), c.path);
    ASSERT_NO_FATAL_FAILURE(Kill(static_cast<pid_t>(hostPid_)));
    const std::size_t shown = Script().Shown().size();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(word.get(), false, c.entry);
    EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{Lost()});
    EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
    EXPECT_FALSE(officecore::Process().mobjVixOffice);
    EXPECT_TRUE(officecore::Process().lostVixOffice.empty());
    Call(doc, L"Close", {false});
  }
}

// Excel's Check in over a host or hub killed: the lost connection is told once, then Excel's own box
// of a failed check-in, and nothing more.
TEST_F(LostConnection, InExcelAKilledHostOrHubFailsCheckInWithTheLostConnectionToldOnce) {
  using namespace officetest;
  ComPtr<IDispatch> excel = office::StartApplication(office::AppKind::Excel);
  for (bool host : {true, false}) {
    SCOPED_TRACE(host ? "the host killed" : "the hub killed");
    ASSERT_NO_FATAL_FAILURE(Connect(excel.get()));
    ComPtr<IDispatch> book = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
    const std::wstring path = host ? L"C:\\docs\\host.xls" : L"C:\\docs\\hub.xls";
    Call(book, L"SaveAs", {path.c_str()});
    ASSERT_NO_FATAL_FAILURE(Kill(host ? static_cast<pid_t>(hostPid_) : HubProcess()));
    const std::size_t shown = Script().Shown().size();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK)).Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(excel.get(), false, 7);  // Check in
    EXPECT_EQ(BoxesSince(shown), (std::vector<std::wstring>{Lost(), mResources::Text(L"MSG_CHECKIN_FAILED")}));
    EXPECT_FALSE(officecore::Process().mobjVixOffice);
    EXPECT_TRUE(officecore::Process().lostVixOffice.empty());
    Call(book, L"Close", {false});
  }
}

// The user checks in the user's copy of a document another user (bob) has checked out since: the hub
// shows why it is refused, and the add-in shows nothing more; nothing is registered.
TEST_F(LostConnection, ACheckInOfADocumentAnotherUserCheckedOutShowsTheHubsBoxOnly) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = CheckedIn(word.get(), L"C:\\docs\\plan.doc");
  ASSERT_TRUE(doc);
  const std::wstring header = Header(doc.get());
  Call(doc, L"Close", {false});
  doc = nullptr;
  {
    std::lock_guard lock(server_->StoreMutex());
    std::string revision;
    ASSERT_FALSE(pdmserver::checkout_handlers::CheckOut(server_->GetStore(), server_->DataDir(), "Document",
                                                        WideToUtf8(Field(header, L"//DOC/DOC_KEY")),
                                                        WideToUtf8(Field(header, L"//DOC/REVISION")), "bob", false,
                                                        true, &revision));
    server_->GetStore().Settle();
  }
  // B's copy, writable on B's disk.
  fs::permissions(Local("plan.doc"), fs::perms::owner_write, fs::perm_options::add);
  doc = Obj(Call(GetObj(word, L"Documents"), L"Open", {L"C:\\docs\\plan.doc"}));
  ASSERT_TRUE(doc);
  std::ofstream(questions_, std::ios::app) << "enter\n";  // the hub's box of the refusal
  const std::size_t shown = Script().Shown().size(), hubShown = HubBoxes();
  server_->ClearRequests();
  Click(word.get(), false, 7);  // Check in
  EXPECT_EQ(HubBoxes(), hubShown + 1) << Asked();
  EXPECT_TRUE(BoxesSince(shown).empty());
  for (const pdmserver::ReceivedRequest& request : server_->Requests())
    for (const std::string& method : request.methodNames)
      EXPECT_TRUE(method.starts_with("SyncCadHeader")) << method << " was asked";
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
}

// A document nobody owns on the server: Register offers it in the hub's take-ownership list; the
// user closes the list, the hub says the document cannot be registered, and the add-in shows
// nothing more.
TEST_F(LostConnection, ClosingTheTakeOwnershipListShowsTheHubsBoxOnly) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  ComPtr<IDispatch> doc = NewDocument(word.get(), L"C:\\docs\\orphan.doc");
  Click(word.get(), false, 4);  // Register
  ASSERT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE")) << Asked();
  const std::wstring header = Header(doc.get());
  {
    std::lock_guard lock(server_->StoreMutex());
    pdmserver::Object* dataset = server_->GetStore().Find("Dataset", WideToUtf8(Field(header, L"//DATASET/DSET_KEY")),
                                                          WideToUtf8(Field(header, L"//DATASET/REVISION")));
    ASSERT_NE(dataset, nullptr);
    dataset->lockedBy.clear();
    dataset->owner.clear();
    server_->GetStore().Settle();
  }
  Call(GetObj(doc, L"Variables"), L"Add", {L"Note", L"changed"});
  std::ofstream(questions_, std::ios::app) << "close\nenter\n";  // the list closed, then the hub's box
  const std::size_t shown = Script().Shown().size(), hubShown = HubBoxes();
  server_->ClearRequests();
  Click(word.get(), false, 4);  // Register
  EXPECT_EQ(HubBoxes(), hubShown + 2) << Asked();  // the list, then the box
  EXPECT_TRUE(BoxesSince(shown).empty());
  for (const pdmserver::ReceivedRequest& request : server_->Requests())
    for (const std::string& method : request.methodNames)
      EXPECT_TRUE(method.starts_with("SyncCadHeader")) << method << " was asked";
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
}

}  // namespace lost_connection_test
}  // namespace
