// Work in progress between two users, over HTTP.
// Who may change a file: the registration's "Update", the file update (with and without unlocking)
// and the up-to-date record refuse a dataset another user holds or whose document revision is no
// longer in work, change nothing then (a joined request keeps nothing), and a registration that
// takes a dataset makes it the user's; the roads on which work was lost: a hand-over, a check-in
// repeated from a file whose header predates it, and a check-in retried after the server applied it.
// What an open lists: another user's work in progress is not handed out.
// What a check-in releases: the root, and below it only what the registration it completes sent.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "testing/pdmserver/CheckOutHandlers.h"
#include "testing/pdmserver/PdmServer.h"
#include "testing/pdmserver/RegisterHandlers.h"

namespace pdmserver {
namespace {
namespace work_in_progress_test {

std::string Attrs(std::initializer_list<std::pair<std::string, std::string>> values) {
  std::string out;
  for (const auto& [id, value] : values) out += "<ATTR id=\"" + id + "\" value=\"" + value + "\"/>";
  return out;
}

class WorkInProgressTest : public ::testing::Test {
 protected:
  WorkInProgressTest() {
    Options options;
    options.mode = Mode::Stateful;
    server_ = std::make_unique<PdmServer>(options);
    server_->Start();
  }

  // Posts the methods (each "<Method>...</Method>") as one request of the user.
  pugi::xml_document Post(const std::string& user, const std::string& methods) {
    httplib::Client client("127.0.0.1", server_->Port());
    auto reply = client.Post("/VIXServer/vix",
                             "<Request><Session><User>" + user + "</User></Session>" + methods + "</Request>",
                             "text/xml");
    pugi::xml_document document;
    EXPECT_TRUE(reply);
    if (reply) document.load_string(reply->body.c_str());
    return document;
  }
  static std::string Code(const pugi::xml_document& reply) {
    pugi::xml_node top = reply.first_child();
    return top.child("ResultCode").text().as_string();
  }
  // The first refusal's ID and text.
  static std::string Id(const pugi::xml_document& reply) { return reply.select_node("//Message/@ID").attribute().value(); }
  static std::string Desc(const pugi::xml_document& reply) {
    return reply.select_node("//Message/@Desc").attribute().value();
  }

  // ---- the requests ----
  // A WX_FILE updating the dataset revision and (unless `doc` is empty) its document revision.
  static std::string WxFile(const std::string& dataset, const std::string& revision, const std::string& name,
                            const std::string& doc, const std::string& docRevision, const std::string& title,
                            const std::string& action = "Update") {
    std::string wxFile =
        "<WX_FILE><DATASET id=\"FILE\"><ATTRS>" +
        Attrs({{"FILE.FILE_ID", dataset}, {"FILE.FILE_NAME", name}, {"FILE.VERSION", revision}}) +
        "</ATTRS><PARAMS>" + Attrs({{"_ACTION", action}, {"_FILE_NO", "0"}}) + "</PARAMS></DATASET>";
    if (!doc.empty())
      wxFile += "<DOC id=\"DOC\"><ATTRS>" +
                Attrs({{"DOC.DOC_KEY", doc}, {"DOC.REVISION", docRevision}, {"DOC.TITLE", title}}) +
                "</ATTRS><PARAMS>" + Attrs({{"_ACTION", action}}) + "</PARAMS></DOC>";
    return wxFile + "</WX_FILE>";
  }
  static std::string Register(const std::string& dataset, const std::string& revision, const std::string& name,
                              const std::string& doc, const std::string& docRevision, const std::string& title,
                              const std::string& action = "Update") {
    return "<Method><Name>RegisterHalvo</Name>" + WxFile(dataset, revision, name, doc, docRevision, title, action) +
           "</Method>";
  }
  static std::string FileRow(const std::string& dataset, const std::string& revision, const std::string& name) {
    return "<IN_OBJECT id=\"FILE\"><ATTRS>" +
           Attrs({{"FILE.FILE_ID", dataset}, {"FILE.VERSION", revision}, {"FILE.FILE_NAME", name}}) +
           "</ATTRS></IN_OBJECT>";
  }
  // A file update of the files (FileRow each) uploaded into the folder.
  static std::string FileUpdateOf(const char* method, const std::string& folder, const std::string& rows) {
    return std::string("<Method><Name>") + method + "</Name><PARAMS><PARAMS id=\"Directory\" value=\"" + folder +
           "\"/></PARAMS>" + rows + "</Method>";
  }
  static std::string FileUpdate(const char* method, const std::string& folder, const std::string& dataset,
                                const std::string& revision, const std::string& name) {
    return FileUpdateOf(method, folder, FileRow(dataset, revision, name));
  }
  static std::string UpToDate(const std::string& dataset, const std::string& revision, const std::string& name) {
    return "<Method><Name>SetUpToDateFile</Name><PARAMS><PARAMS id=\"UNLOCK\" value=\"Yes\"/></PARAMS>" +
           FileRow(dataset, revision, name) + "</Method>";
  }
  static std::string DocMethod(const char* method, const std::string& doc, const std::string& revision,
                               const std::string& params) {
    return std::string("<Method><Name>") + method + "</Name><IN_OBJECT id=\"DOC\"><ATTRS>" +
           Attrs({{"DOC.DOC_KEY", doc}, {"DOC.REVISION", revision}}) + "</ATTRS></IN_OBJECT><PARAMS>" + params +
           "</PARAMS></Method>";
  }
  static std::string CheckOut(const std::string& doc, const std::string& revision) {
    return DocMethod("HalvoCheckOut", doc, revision,
                     "<PARAM id=\"LOCK\" value=\"True\"/><PARAM id=\"MAJOR\" value=\"False\"/>");
  }
  static std::string CheckIn(const std::string& doc, const std::string& revision) {
    return DocMethod("HalvoCheckIn", doc, revision, "<PARAM id=\"UnlockFiles\" value=\"True\"/>");
  }
  static std::string ChangeOwner(const std::string& dataset, const std::string& revision, const std::string& owner) {
    return "<Method><Name>ChangeOwnership</Name><IN_OBJECT id=\"DATASET\"><ATTRS>" +
           Attrs({{"DATASET.DSET_KEY", dataset}, {"DATASET.REVISION", revision}, {"DATASET.LOCKED_BY", owner}}) +
           "</ATTRS></IN_OBJECT></Method>";
  }

  // A fresh transfer folder holding the files (name, bytes).
  std::string UploadedAll(std::initializer_list<std::pair<std::string, std::string>> files) {
    const std::string folder = Post("ann", "<Method><Name>CreateDirectory</Name></Method>")
                                   .select_node("//Directory")
                                   .node()
                                   .text()
                                   .as_string();
    httplib::Client client("127.0.0.1", server_->Port());
    for (const auto& [name, bytes] : files) {
      auto put =
          client.Put("/FileTransfer/file_transfer?path=" + folder + "/" + name, bytes, "application/octet-stream");
      EXPECT_TRUE(put && put->status == 200);
    }
    return folder;
  }
  std::string Uploaded(const std::string& name, const std::string& bytes) { return UploadedAll({{name, bytes}}); }
  // The last complete bytes of a dataset revision, or nullopt.
  std::optional<std::string> Bytes(const std::string& dataset, const std::string& revision) {
    std::lock_guard lock(server_->StoreMutex());
    Store& store = server_->GetStore();
    const Object* d = store.Find("Dataset", dataset, revision);
    if (!d) return std::nullopt;
    auto path = ResolveRemotePath(server_->DataDir(), CurrentPlace(store, *d));
    if (!path || !std::filesystem::is_regular_file(*path)) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // ---- the store ----
  // A document revision and its dataset revision, held by `holder` (owner and lock), answering
  // `bytes`; no document when docStatus is empty.
  void Put(const std::string& doc, const std::string& docRevision, const std::string& docStatus,
           const std::string& dataset, const std::string& revision, const std::string& name, const std::string& holder,
           const std::string& bytes) {
    std::lock_guard lock(server_->StoreMutex());
    Store& store = server_->GetStore();
    std::map<std::string, std::string> attributes;
    if (!docStatus.empty()) {
      store.Put({"Document", doc, docRevision, name, docStatus, "", "", "", {}});
      attributes = {{"doc", doc}, {"docRevision", docRevision}};
    }
    Object d{"Dataset", dataset, revision, name, "", holder, holder, "", attributes};
    d.remotePath = "seed/" + dataset + "-" + revision;
    const std::filesystem::path file = server_->DataDir() / d.remotePath;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    store.Put(std::move(d));
  }
  void Link(const std::string& from, const std::string& to) {
    std::lock_guard lock(server_->StoreMutex());
    server_->GetStore().AddLink({"DOC_TREE", from, "", to, "", {}});
  }
  std::optional<Object> Stored(const std::string& type, const std::string& key, const std::string& revision) {
    std::lock_guard lock(server_->StoreMutex());
    const Object* o = server_->GetStore().Find(type, key, revision);
    return o ? std::optional<Object>(*o) : std::nullopt;
  }

  std::unique_ptr<PdmServer> server_;
};

// Every request that changes a dataset's file or fields follows one rule, and a refused one changes
// nothing.
TEST_F(WorkInProgressTest, AnUpdateOfAFileNotTheUsersIsRefusedAndChangesNothing) {
  struct State {
    const char* what;
    const char* docStatus;  // "" for a dataset without a document
    const char* holder;
    const char* id;         // "" for accepted
    const char* named;      // what the refusal names
  } states[] = {
      {"in work, held by nobody", "UNDEFINED", "", "", ""},
      {"in work, held by the user", "UNDEFINED", "ann", "", ""},
      {"in work, held by another", "UNDEFINED", "bob", "E-TEST-LOCKED", "held by user 'bob'"},
      {"released", "RELEASED", "", "E-TEST-NOT_CHECKED_OUT", "revision 'A', which is RELEASED"},
      {"under change", "UNDER_CHANGE", "", "E-TEST-NOT_CHECKED_OUT", "which is UNDER_CHANGE"},
      {"superseded, still held by the user", "SUPERSEDED", "ann", "E-TEST-NOT_CHECKED_OUT", "which is SUPERSEDED"},
      {"released, held by another", "RELEASED", "bob", "E-TEST-LOCKED", "held by user 'bob'"},
      {"without a document, held by nobody", "", "", "", ""},
      {"without a document, held by another", "", "bob", "E-TEST-LOCKED", "held by user 'bob'"},
  };
  // A creation that names the stored objects would make them anew: it is judged as their update.
  const char* roads[] = {"registration", "registration creating what is stored", "HalvoFileUpdate",
                         "HalvoFileUpdateAndUnlock", "SetUpToDateFile", "registration joined with the file update"};
  int n = 0;
  for (const State& s : states) {
    for (const char* road : roads) {
      SCOPED_TRACE(std::string(s.what) + ", " + road);
      const std::string id = std::to_string(++n), doc = "D-" + id, dataset = "S-" + id, name = "f" + id + ".prt";
      Put(doc, "A", s.docStatus, dataset, "1", name, s.holder, "old");
      const std::string folder = Uploaded(name, "new");
      const std::string r = road;
      const std::string docKey = *s.docStatus ? doc : std::string();
      std::string methods;
      if (r == "registration") methods = Register(dataset, "1", name, docKey, "A", "changed");
      else if (r == "registration creating what is stored")
        methods = Register(dataset, "1", name, docKey, "A", "changed", "Create");
      else if (r == "SetUpToDateFile") methods = UpToDate(dataset, "1", name);
      else if (r.rfind("Halvo", 0) == 0) methods = FileUpdate(road, folder, dataset, "1", name);
      else methods = Register(dataset, "1", name, docKey, "A", "changed") +
                     FileUpdate("HalvoFileUpdateAndUnlock", folder, dataset, "1", name);
      pugi::xml_document reply = Post("ann", methods);
      if (!*s.id) {
        EXPECT_EQ(Code(reply), "Ok") << Desc(reply);
        if (r.rfind("registration", 0) == 0 && r.find("joined") == std::string::npos) {
          EXPECT_EQ(Stored("Dataset", dataset, "1")->lockedBy, "ann");
          EXPECT_EQ(Stored("Dataset", dataset, "1")->owner, "ann") << "both holder fields";
        }
        if (r.find("FileUpdate") != std::string::npos) {
          EXPECT_EQ(Bytes(dataset, "1"), "new");
        }
        continue;
      }
      EXPECT_EQ(Code(reply), "Failed");
      EXPECT_EQ(Id(reply), s.id);
      EXPECT_NE(Desc(reply).find(s.named), std::string::npos) << Desc(reply);
      EXPECT_NE(Desc(reply).find(dataset), std::string::npos) << "the dataset is named: " << Desc(reply);
      // The store as it was.
      std::optional<Object> after = Stored("Dataset", dataset, "1");
      ASSERT_TRUE(after);
      EXPECT_EQ(after->lockedBy, s.holder);
      EXPECT_EQ(after->owner, s.holder);
      EXPECT_EQ(after->remotePath, "seed/" + dataset + "-1");
      EXPECT_FALSE(Stored("File", dataset, "1")) << "no bytes recorded";
      EXPECT_EQ(Bytes(dataset, "1"), "old");
      if (*s.docStatus) {
        EXPECT_EQ(Stored("Document", doc, "A")->status, s.docStatus);
        EXPECT_EQ(Stored("Document", doc, "A")->attributes.count("TITLE"), 0u) << "no field written";
      }
    }
  }
}

// A file added to a document revision (a new dataset, the document only opened, or a file in neutral
// format naming it) is a change of that revision: refused where another user holds it or it is
// released, with nothing made; accepted where the user holds it.
TEST_F(WorkInProgressTest, AFileAddedToADocumentIsTheUsersOnlyWhereTheDocumentIs) {
  struct State {
    const char* what;
    const char* docStatus;
    const char* holder;
    const char* id;  // "" for accepted
  } states[] = {
      {"in work, held by the user", "UNDEFINED", "ann", ""},
      {"in work, held by another", "UNDEFINED", "bob", "E-TEST-LOCKED"},
      {"released", "RELEASED", "", "E-TEST-NOT_CHECKED_OUT"},
  };
  int n = 0;
  for (const State& st : states) {
    for (bool neutral : {false, true}) {
      SCOPED_TRACE(std::string(st.what) + (neutral ? ", a file in neutral format" : ", the document opened"));
      const std::string id = std::to_string(++n), doc = "D-ADD" + id, name = "added" + id + ".stp";
      Put(doc, "A", st.docStatus, "S-ADD" + id, "1", "own" + id + ".prt", st.holder, "own");
      std::string params = Attrs({{"_ACTION", "Create"}, {"_FILE_NO", "0"}});
      if (neutral) params += Attrs({{"_DOC_KEY", doc}, {"_DOC_REVISION", "A"}});
      std::string wxFile = "<WX_FILE><DATASET id=\"FILE\"><ATTRS>" + Attrs({{"FILE.FILE_NAME", name}}) +
                           "</ATTRS><PARAMS>" + params + "</PARAMS></DATASET>";
      if (!neutral)
        wxFile += "<DOC id=\"DOC\"><ATTRS>" + Attrs({{"DOC.DOC_KEY", doc}, {"DOC.REVISION", "A"}}) +
                  "</ATTRS><PARAMS>" + Attrs({{"_ACTION", "Open"}}) + "</PARAMS></DOC>";
      pugi::xml_document reply = Post("ann", "<Method><Name>RegisterHalvo</Name>" + wxFile + "</WX_FILE></Method>");
      std::lock_guard lock(server_->StoreMutex());
      const std::size_t made = server_->GetStore().NamedAnyCase("Dataset", name).size();
      if (!*st.id) {
        EXPECT_EQ(Code(reply), "Ok") << Desc(reply);
        EXPECT_EQ(made, 1u);
        continue;
      }
      EXPECT_EQ(Code(reply), "Failed");
      EXPECT_EQ(Id(reply), st.id) << Desc(reply);
      EXPECT_EQ(made, 0u) << "nothing made";
    }
  }
}

// A file in neutral format whose header names a dataset of an older document revision is registered
// under the revision the request names: the older revision's file stays as it is.
TEST_F(WorkInProgressTest, AFileInNeutralFormatIsJudgedByTheDocumentRevisionTheRequestNames) {
  Put("D-1", "A", "UNDER_CHANGE", "S-1", "1", "report.doc", "", "report A");
  Put("D-1", "B", "UNDEFINED", "S-1", "2", "report.doc", "ann", "report B");
  Put("D-1", "A", "UNDER_CHANGE", "S-PIC", "1", "logo.png", "", "logo A");
  {
    std::lock_guard lock(server_->StoreMutex());
    server_->GetStore().Find("Dataset", "S-PIC", "1")->attributes["neutral"] = "true";
  }
  auto picture = [](const std::string& docRevision) {
    return "<WX_FILE><DATASET id=\"FILE\"><ATTRS>" +
           Attrs({{"FILE.FILE_ID", "S-PIC"}, {"FILE.FILE_NAME", "logo.png"}, {"FILE.VERSION", "1"}}) +
           "</ATTRS><PARAMS>" +
           Attrs({{"_ACTION", "Update"}, {"_FILE_NO", "1"}, {"_DOC_KEY", "D-1"}, {"_DOC_REVISION", docRevision}}) +
           "</PARAMS></DATASET></WX_FILE>";
  };
  // Named under the revision in work: a new dataset there.
  pugi::xml_document reply = Post("ann", "<Method><Name>RegisterHalvo</Name>" + picture("B") + "</Method>");
  ASSERT_EQ(Code(reply), "Ok") << Desc(reply);
  const std::string made = reply.select_node("//DATASET/DSET_KEY").node().text().as_string();
  EXPECT_NE(made, "S-PIC");
  std::optional<Object> older = Stored("Dataset", "S-PIC", "1");
  EXPECT_EQ(older->lockedBy, "") << "the older revision's file stays as it is";
  EXPECT_EQ(older->attributes.at("docRevision"), "A");
  EXPECT_EQ(Bytes("S-PIC", "1"), "logo A");
  std::lock_guard lock(server_->StoreMutex());
  const Object* under = register_handlers::DatasetNamedUnder(server_->GetStore(), "logo.png", "D-1", "B");
  ASSERT_NE(under, nullptr);
  EXPECT_EQ(under->key, made);
  EXPECT_EQ(under->lockedBy, "ann");
  EXPECT_EQ(under->owner, "ann");
}

TEST_F(WorkInProgressTest, AFileInNeutralFormatUnderARevisionNoLongerInWorkIsRefused) {
  Put("D-1", "A", "RELEASED", "S-1", "1", "report.doc", "", "report A");
  const std::string picture =
      "<WX_FILE><DATASET id=\"FILE\"><ATTRS>" +
      Attrs({{"FILE.FILE_ID", ""}, {"FILE.FILE_NAME", "logo.png"}, {"FILE.VERSION", ""}}) + "</ATTRS><PARAMS>" +
      Attrs({{"_ACTION", "Update"}, {"_FILE_NO", "1"}, {"_DOC_KEY", "D-1"}, {"_DOC_REVISION", "A"}}) +
      "</PARAMS></DATASET></WX_FILE>";
  pugi::xml_document reply = Post("ann", "<Method><Name>RegisterHalvo</Name>" + picture + "</Method>");
  EXPECT_EQ(Id(reply), "E-TEST-NOT_CHECKED_OUT") << Desc(reply);
  std::lock_guard lock(server_->StoreMutex());
  EXPECT_EQ(server_->GetStore().NamedAnyCase("Dataset", "logo.png").size(), 0u);
}

// A hands its checked-out part to B; B registers work and keeps the lock; A's check-in from a copy
// whose header predates the hand-over is refused and B's work survives.
TEST_F(WorkInProgressTest, AHandOverKeepsTheNewHoldersWorkFromTheOldOnesCheckIn) {
  Put("D-1", "A", "RELEASED", "S-1", "1", "part.prt", "", "released");
  ASSERT_EQ(Code(Post("ann", CheckOut("D-1", "A"))), "Ok");
  ASSERT_EQ(Code(Post("ann", ChangeOwner("S-1", "2", "bob"))), "Ok");
  std::string folder = Uploaded("part.prt", "bob's work");
  ASSERT_EQ(Code(Post("bob", Register("S-1", "2", "part.prt", "D-1", "A.1", "bob") +
                                 FileUpdate("HalvoFileUpdate", folder, "S-1", "2", "part.prt"))),
            "Ok");
  EXPECT_EQ(Stored("Dataset", "S-1", "2")->owner, "bob");

  // A's check-in, as the hub sends it: registration, file update, check-in.
  folder = Uploaded("part.prt", "ann's stale copy");
  pugi::xml_document refused = Post("ann", Register("S-1", "2", "part.prt", "D-1", "A.1", "ann"));
  EXPECT_EQ(Id(refused), "E-TEST-LOCKED");
  EXPECT_NE(Desc(refused).find("bob"), std::string::npos) << Desc(refused);
  EXPECT_EQ(Id(Post("ann", FileUpdate("HalvoFileUpdateAndUnlock", folder, "S-1", "2", "part.prt"))), "E-TEST-LOCKED");
  EXPECT_EQ(Id(Post("ann", CheckIn("D-1", "A.1"))), "E-TEST-LOCKED");
  EXPECT_EQ(Bytes("S-1", "2"), "bob's work");
  EXPECT_EQ(Stored("Dataset", "S-1", "2")->lockedBy, "bob");
  EXPECT_EQ(Stored("Dataset", "S-1", "2")->owner, "bob");
  EXPECT_EQ(Stored("Document", "D-1", "A.1")->status, "UNDEFINED");
  EXPECT_EQ(Stored("Document", "D-1", "A.1")->attributes.at("TITLE"), "bob");

  // B checks in his own work.
  folder = Uploaded("part.prt", "bob's final");
  EXPECT_EQ(Code(Post("bob", Register("S-1", "2", "part.prt", "D-1", "A.1", "bob") +
                                 FileUpdate("HalvoFileUpdateAndUnlock", folder, "S-1", "2", "part.prt") +
                                 CheckIn("D-1", "A.1"))),
            "Ok");
  EXPECT_EQ(Bytes("S-1", "2"), "bob's final");
  EXPECT_EQ(Stored("Document", "D-1", "A.1")->status, "RELEASED");
  EXPECT_EQ(Stored("Dataset", "S-1", "2")->lockedBy, "");
}

// A check-in repeated after it was applied (the server went down before answering, or the CAD died
// before saving the released header) neither replaces the released bytes nor takes the lock, whether
// the revision is still released or under change by then.
TEST_F(WorkInProgressTest, ACheckInRepeatedAfterItWasAppliedChangesNothing) {
  for (const bool checkedOutSince : {false, true}) {
    SCOPED_TRACE(checkedOutSince ? "checked out by another since" : "retried at once");
    const std::string doc = checkedOutSince ? "D-2" : "D-1", dataset = "S-" + doc;
    Put(doc, "A", "RELEASED", dataset, "1", "part.prt", "", "released");
    ASSERT_EQ(Code(Post("ann", CheckOut(doc, "A"))), "Ok");
    std::string folder = Uploaded("part.prt", "checked in");
    const std::string checkIn = Register(dataset, "2", "part.prt", doc, "A.1", "first") +
                                FileUpdate("HalvoFileUpdateAndUnlock", folder, dataset, "2", "part.prt") +
                                CheckIn(doc, "A.1");
    ASSERT_EQ(Code(Post("ann", checkIn)), "Ok");
    if (checkedOutSince) {
      ASSERT_EQ(Code(Post("bob", CheckOut(doc, "A.1"))), "Ok");
    }

    folder = Uploaded("part.prt", "again");
    pugi::xml_document again = Post("ann", Register(dataset, "2", "part.prt", doc, "A.1", "second") +
                                               FileUpdate("HalvoFileUpdateAndUnlock", folder, dataset, "2",
                                                          "part.prt") +
                                               CheckIn(doc, "A.1"));
    EXPECT_EQ(Code(again), "Failed");
    EXPECT_EQ(Id(again), "E-TEST-NOT_CHECKED_OUT");
    EXPECT_NE(Desc(again).find(checkedOutSince ? "UNDER_CHANGE" : "RELEASED"), std::string::npos) << Desc(again);
    EXPECT_EQ(Bytes(dataset, "2"), "checked in");
    EXPECT_EQ(Stored("Dataset", dataset, "2")->lockedBy, "");
    EXPECT_EQ(Stored("Document", doc, "A.1")->attributes.at("TITLE"), "first");
    // The file update alone is refused the same way.
    EXPECT_EQ(Id(Post("ann", FileUpdate("HalvoFileUpdate", folder, dataset, "2", "part.prt"))),
              "E-TEST-NOT_CHECKED_OUT");
    EXPECT_EQ(Id(Post("ann", UpToDate(dataset, "2", "part.prt"))), "E-TEST-NOT_CHECKED_OUT");
    EXPECT_EQ(Bytes(dataset, "2"), "checked in");
  }
}

// ---- what an open lists -------------------------------------------------------------------------------

// Another user's work in progress is not handed out: each open request lists, for a user who does
// not hold the in-work revision of a document, its newest released revision (or the one under
// change); the holder gets the revision worked on.
TEST_F(WorkInProgressTest, AnOpenListsAnotherUsersDocumentInWorkAtItsReleasedRevision) {
  Put("D-ASM", "A", "RELEASED", "S-ASM", "1", "top.asm", "", "assembly");
  Put("D-P", "A", "RELEASED", "S-P", "1", "part.prt", "", "part A");          // checked out by ann
  Put("D-Q", "A", "RELEASED", "S-Q", "1", "free.prt", "", "free A");          // checked out, held by nobody
  Put("D-N", "A", "UNDEFINED", "S-N", "1", "new.prt", "ann", "new");          // never released
  Put("", "", "", "S-Z", "1", "loose.txt", "", "loose 1");                     // no document
  Put("", "", "", "S-Z", "2", "loose.txt", "", "loose 2");
  for (const char* child : {"S-P", "S-Q", "S-N", "S-Z"}) Link("S-ASM", child);
  ASSERT_EQ(Code(Post("ann", CheckOut("D-P", "A"))), "Ok");
  ASSERT_EQ(Code(Post("ann", DocMethod("HalvoCheckOut", "D-Q", "A",
                                       "<PARAM id=\"LOCK\" value=\"False\"/><PARAM id=\"MAJOR\" value=\"False\"/>"))),
            "Ok");

  const std::string root = "<Object Type=\"FILE\" Key=\"S-ASM\" Revision=\"\"/>";
  const struct {
    const char* request;
    std::string method;
  } requests[] = {
      {"FILE_Open", "<Method><Name>FILE_Open</Name>" + root + "<ForEdit>True</ForEdit></Method>"},
      {"FILE_OpenMultiSite", "<Method><Name>FILE_OpenMultiSite</Name>" + root + "<ForEdit>True</ForEdit></Method>"},
      {"MultiSiteOpen",
       "<Method><Name>MultiSiteOpen</Name><OBJECT>FILE</OBJECT><KEY>S-ASM</KEY><REVISION></REVISION></Method>"},
  };
  const struct {
    const char* user;
    const char* part;  // the revisions listed: S-P, S-Q, S-N, S-Z
    const char* free;
  } users[] = {{"bob", "1", "1"}, {"ann", "2", "1"}};
  for (const auto& r : requests) {
    for (const auto& u : users) {
      SCOPED_TRACE(std::string(r.request) + " by " + u.user);
      pugi::xml_document reply = Post(u.user, r.method);
      ASSERT_EQ(Code(reply), "Ok") << Desc(reply);
      auto listed = [&](const char* key) {
        return std::string(
            reply.select_node((std::string("//FILE[@FILE_ID='") + key + "']/@VERSION").c_str()).attribute().value());
      };
      EXPECT_EQ(listed("S-ASM"), "1");
      EXPECT_EQ(listed("S-P"), u.part);
      EXPECT_EQ(listed("S-Q"), u.free) << "a revision in work held by nobody is nobody's to hand out";
      EXPECT_EQ(listed("S-N"), "1") << "a document never released at its one revision";
      EXPECT_EQ(listed("S-Z"), "2") << "a dataset without a document at its newest";
      EXPECT_EQ(reply.select_nodes("//UvoResult/FILE").size(), 5u);
    }
  }
  // The bytes listed to another user are the released revision's.
  pugi::xml_document bobs = Post("bob", requests[0].method);
  EXPECT_EQ(std::string(bobs.select_node("//FILE[@FILE_ID='S-P']/DOC/@REVISION").attribute().value()), "A");
  EXPECT_EQ(std::string(bobs.select_node("//FILE[@FILE_ID='S-P']/DOC/@STATUS").attribute().value()), "UNDER_CHANGE");

  // The root is listed at the revision the request names, else by the same rule.
  auto rootListed = [&](const char* user, const char* revision) {
    pugi::xml_document reply =
        Post(user, std::string("<Method><Name>FILE_Open</Name><Object Type=\"FILE\" Key=\"S-P\" Revision=\"") +
                       revision + "\"/><ForEdit>True</ForEdit></Method>");
    return std::string(reply.select_node("//FILE[1]/@VERSION").attribute().value());
  };
  EXPECT_EQ(rootListed("bob", ""), "1");
  EXPECT_EQ(rootListed("bob", "2"), "2");
  EXPECT_EQ(rootListed("ann", ""), "2");

  // Once ann checks her work in, everybody gets it.
  const std::string folder = Uploaded("part.prt", "part A.1");
  ASSERT_EQ(Code(Post("ann", Register("S-P", "2", "part.prt", "D-P", "A.1", "") +
                                 FileUpdate("HalvoFileUpdateAndUnlock", folder, "S-P", "2", "part.prt") +
                                 CheckIn("D-P", "A.1"))),
            "Ok");
  EXPECT_EQ(rootListed("bob", ""), "2");
  EXPECT_EQ(Bytes("S-P", "2"), "part A.1");
}

// A file the work added to a document (a dataset of the in-work revision only) is not handed out
// to another user before its release; its holder gets it.
TEST_F(WorkInProgressTest, AFileAddedInTheWorkIsListedToItsHolderOnly) {
  Put("D-ASM", "A", "RELEASED", "S-ASM", "1", "top.asm", "", "assembly");
  Put("D-R", "A", "RELEASED", "S-R", "1", "r.prt", "", "r A");
  ASSERT_EQ(Code(Post("ann", CheckOut("D-R", "A"))), "Ok");
  {
    std::lock_guard lock(server_->StoreMutex());
    server_->GetStore().Put(
        {"Dataset", "S-X", "1", "added.prt", "", "ann", "ann", "", {{"doc", "D-R"}, {"docRevision", "A.1"}}});
  }
  for (const char* child : {"S-R", "S-X"}) Link("S-ASM", child);
  const std::string open =
      "<Method><Name>FILE_Open</Name><Object Type=\"FILE\" Key=\"S-ASM\" Revision=\"\"/><ForEdit>True</ForEdit></Method>";
  pugi::xml_document bobs = Post("bob", open), anns = Post("ann", open);
  ASSERT_EQ(Code(bobs), "Ok") << Desc(bobs);
  ASSERT_EQ(Code(anns), "Ok") << Desc(anns);
  EXPECT_FALSE(bobs.select_node("//FILE[@FILE_ID='S-X']")) << "another user's work in progress";
  EXPECT_EQ(std::string(bobs.select_node("//FILE[@FILE_ID='S-R']/@VERSION").attribute().value()), "1");
  EXPECT_TRUE(anns.select_node("//FILE[@FILE_ID='S-X']"));
}

// ---- what a check-in releases ----------------------------------------------------------------------------

// Checking in the root alone releases the root: the documents below it that the user checked out
// and edited, but did not send, stay checked out, and their own check-in later stores the edits.
TEST_F(WorkInProgressTest, ACheckInOfTheRootAloneLeavesTheDocumentsBelowItCheckedOut) {
  Put("D-TOP", "A", "RELEASED", "S-TOP", "1", "top.asm", "", "top A");
  Put("D-SUB", "A", "RELEASED", "S-SUB", "1", "sub.asm", "", "sub A");
  Put("D-P1", "A", "RELEASED", "S-P1", "1", "p1.prt", "", "p1 A");
  Link("S-TOP", "S-SUB");
  Link("S-SUB", "S-P1");
  for (const char* doc : {"D-TOP", "D-SUB", "D-P1"}) ASSERT_EQ(Code(Post("ann", CheckOut(doc, "A"))), "Ok");

  std::string folder = Uploaded("top.asm", "top edited");
  pugi::xml_document top = Post("ann", Register("S-TOP", "2", "top.asm", "D-TOP", "A.1", "") +
                                           FileUpdate("HalvoFileUpdateAndUnlock", folder, "S-TOP", "2", "top.asm") +
                                           CheckIn("D-TOP", "A.1"));
  ASSERT_EQ(Code(top), "Ok") << Desc(top);
  EXPECT_EQ(Stored("Document", "D-TOP", "A.1")->status, "RELEASED");
  for (const char* below : {"SUB", "P1"}) {
    SCOPED_TRACE(below);
    EXPECT_EQ(Stored("Document", std::string("D-") + below, "A.1")->status, "UNDEFINED");
    EXPECT_EQ(Stored("Dataset", std::string("S-") + below, "2")->lockedBy, "ann");
  }

  // A registration of the two that fails with its request is not the one a check-in completes.
  pugi::xml_document failed =
      Post("ann", "<Method><Name>RegisterHalvo</Name>" + WxFile("S-SUB", "2", "sub.asm", "D-SUB", "A.1", "") +
                      WxFile("S-P1", "2", "p1.prt", "D-P1", "A.1", "") + "</Method>" +
                      FileUpdate("HalvoFileUpdateAndUnlock", folder, "S-P1", "2", "p1.prt"));
  EXPECT_EQ(Id(failed), "E-TEST-FILE_MISSING");
  {
    std::lock_guard lock(server_->StoreMutex());
    Store& store = server_->GetStore();
    EXPECT_FALSE(header_handlers::Registers(header_handlers::LastRegistrationOf(store, "ann"), *store.Find("Dataset", "S-P1", "2")));
    EXPECT_TRUE(header_handlers::Registers(header_handlers::LastRegistrationOf(store, "ann"), *store.Find("Dataset", "S-TOP", "2")));
  }

  // The edits of the two, registered and checked in with the sub.
  folder = UploadedAll({{"sub.asm", "sub edited"}, {"p1.prt", "p1 edited"}});
  pugi::xml_document sub =
      Post("ann", "<Method><Name>RegisterHalvo</Name>" + WxFile("S-SUB", "2", "sub.asm", "D-SUB", "A.1", "") +
                      WxFile("S-P1", "2", "p1.prt", "D-P1", "A.1", "") + "</Method>" +
                      FileUpdateOf("HalvoFileUpdate", folder,
                                   FileRow("S-SUB", "2", "sub.asm") + FileRow("S-P1", "2", "p1.prt")) +
                      CheckIn("D-SUB", "A.1"));
  ASSERT_EQ(Code(sub), "Ok") << Desc(sub);
  EXPECT_EQ(Stored("Document", "D-SUB", "A.1")->status, "RELEASED");
  EXPECT_EQ(Stored("Document", "D-P1", "A.1")->status, "RELEASED");
  EXPECT_EQ(Stored("Dataset", "S-P1", "2")->lockedBy, "");
  EXPECT_EQ(Bytes("S-SUB", "2"), "sub edited");
  EXPECT_EQ(Bytes("S-P1", "2"), "p1 edited");
  EXPECT_EQ(Bytes("S-TOP", "2"), "top edited");
}

}  // namespace
}  // namespace work_in_progress_test
}  // namespace pdmserver
