/*
 * Tests the PDM test server through real HTTP clients on loopback and through the spawned program.
 * The areas covered are scripted replies, the request log, the file store and its path rules, the
 * stateful store shared by handlers and test code, the processor time of the server's threads,
 * several servers in one process, and the command line. Each fixture starts its own server in
 * SetUp on a free port, and the server's destructor stops it. Helpers build request texts and
 * parse replies with pugixml. Stateful tests lock StoreMutex() before touching GetStore(), so that
 * the next request rebuilds the store's indexes.
 */
#include "testing/pdmserver/PdmServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

// The test's own environment, handed to posix_spawn so the spawned program runs with it.
extern char** environ;

namespace pdmserver {
namespace {
namespace pdm_server_test {

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, so a test can place a file anywhere in the data folder without
// an upload.
void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Wraps the method elements in a Request with a fixed Session block; Request({Method("A")}) gives
// "<Request><Session>s</Session><Method><Name>A</Name></Method></Request>".
std::string Request(std::initializer_list<std::string> methods) {
  std::string r = "<Request><Session>s</Session>";
  for (const auto& m : methods) r += m;
  return r + "</Request>";
}

// The name and params are inserted as given, unescaped, so params may carry any child elements of
// the method.
std::string Method(const std::string& name, const std::string& params = "") {
  return "<Method><Name>" + name + "</Name>" + params + "</Method>";
}

// A reply that is not well-formed XML is reported as a non-fatal failure showing the text; the
// empty document is still returned, so later select_node calls find nothing.
pugi::xml_document Parse(const std::string& text) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text.c_str())) << text;
  return doc;
}

// Stateful mode; everything else keeps its default (free port, fresh temporary data folder).
Options Stateful() {
  Options o;
  o.mode = Mode::Stateful;
  return o;
}

class ScriptedServer : public ::testing::Test {
 protected:
  void SetUp() override { server.Start(); }
  // A fresh client per post; the result tests false when the connection fails or is cut before a
  // reply.
  httplib::Result Post(const std::string& body) {
    httplib::Client client("127.0.0.1", server.Port());
    return client.Post("/VIXServer/vix", body, "text/xml; charset=utf-8");
  }
  PdmServer server;
};

// Answer passes its text through untouched, even one that is not a MethodResponse. AnswerResult
// wraps its XML in an Ok reply under UvoResult. Fail's "&" must come back as "&" after parsing, so
// the description was escaped on the way out.
TEST_F(ScriptedServer, AnswersEachScriptedMethodAsTold) {
  server.Answer("Whole", "<![CDATA[<MethodResponse><ResultCode>Ok</ResultCode></MethodResponse>]]>");
  server.AnswerResult("Query", "<xml><row a=\"1\"/></xml>");
  server.Fail("Broken", "E-1", "It broke & fell");

  auto whole = Post(Request({Method("Whole")}));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "<![CDATA[<MethodResponse><ResultCode>Ok</ResultCode></MethodResponse>]]>");

  auto query = Post(Request({Method("Query")}));
  ASSERT_TRUE(query);
  auto q = Parse(query->body);
  EXPECT_STREQ(q.select_node("/MethodResponse/ResultCode").node().text().get(), "Ok");
  EXPECT_STREQ(q.select_node("/MethodResponse/UvoResult/xml/row/@a").attribute().value(), "1");

  auto broken = Post(Request({Method("Broken")}));
  ASSERT_TRUE(broken);
  auto b = Parse(broken->body);
  EXPECT_STREQ(b.select_node("/MethodResponse/ResultCode").node().text().get(), "Failed");
  EXPECT_STREQ(b.select_node("/MethodResponse/Messages/Message/@ID").attribute().value(), "E-1");
  EXPECT_STREQ(b.select_node("/MethodResponse/Messages/Message/@Desc").attribute().value(), "It broke & fell");
}

// Three ways to get no answer from a script or handler: an unscripted name, XML whose Method is
// never closed, and a Request without any Method. Each still yields a Failed MethodResponse with
// the given message ID and a description containing the given part.
TEST_F(ScriptedServer, UnscriptedAndMalformedRequestsFailWithAReason) {
  struct Case {
    std::string body, id, descPart;
  } cases[] = {
      {Request({Method("Nobody")}), "E-TEST-UNKNOWN_METHOD", "'Nobody'"},
      {"<Request><Method><Name>X</Name></Request>", "E-TEST-BAD_REQUEST", "not well-formed"},
      {"<Request></Request>", "E-TEST-BAD_REQUEST", "<Method>"},
  };
  for (const auto& c : cases) {
    auto res = Post(c.body);
    ASSERT_TRUE(res) << c.body;
    auto doc = Parse(res->body);
    EXPECT_STREQ(doc.select_node("/MethodResponse/ResultCode").node().text().get(), "Failed") << c.body;
    EXPECT_EQ(doc.select_node("//Message/@ID").attribute().value(), c.id) << c.body;
    EXPECT_NE(std::string(doc.select_node("//Message/@Desc").attribute().value()).find(c.descPart), std::string::npos)
        << c.body;
  }
}

// A script for the method's own name wins over the kAnyMethod script; other names fall back to it.
TEST_F(ScriptedServer, AnyMethodScriptAnswersMethodsWithoutTheirOwn) {
  server.AnswerResult(kAnyMethod, "<Any/>");
  server.AnswerResult("Own", "<Own/>");
  auto own = Post(Request({Method("Own")}));
  auto other = Post(Request({Method("Other")}));
  ASSERT_TRUE(own && other);
  EXPECT_NE(own->body.find("<Own/>"), std::string::npos);
  EXPECT_NE(other->body.find("<Any/>"), std::string::npos);
}

TEST_F(ScriptedServer, RecordsEveryRequestByteForByte) {
  // An empty Ok result for every method, so both methods of the request succeed.
  server.AnswerResult(kAnyMethod, "");
  // Non-ASCII text and a CRLF inside the body check that the log keeps it byte for byte, with no
  // re-encoding or line-end change.
  std::string body = Request({Method("First", "<P v=\"Größe €\"/>\r\n"), Method("Second")});
  ASSERT_TRUE(Post(body));
  auto requests = server.Requests();
  // One log entry per HTTP request, though it carried two methods; methodNames lists them in
  // order.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].httpMethod, "POST");
  EXPECT_EQ(requests[0].path, "/VIXServer/vix");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].methodNames, (std::vector<std::string>{"First", "Second"}));
  server.ClearRequests();
  EXPECT_TRUE(server.Requests().empty());
}

// With several methods the root is Response, and its own ResultCode is Failed when any method
// failed. Scripting B again replaces its Fail script, which turns the whole reply Ok.
TEST_F(ScriptedServer, MultiMethodRequestGetsOneMethodResponseEach) {
  server.AnswerResult("A", "<a/>");
  server.Fail("B", "E-B", "b failed");
  auto res = Post(Request({Method("A"), Method("B")}));
  ASSERT_TRUE(res);
  auto doc = Parse(res->body);
  auto responses = doc.select_nodes("/Response/MethodResponse");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_STREQ(responses[0].node().child("ResultCode").text().get(), "Ok");
  EXPECT_STREQ(responses[1].node().child("ResultCode").text().get(), "Failed");
  EXPECT_STREQ(doc.select_node("/Response/ResultCode").node().text().get(), "Failed");

  server.AnswerResult("B", "<b/>");
  auto ok = Post(Request({Method("A"), Method("B")}));
  ASSERT_TRUE(ok);
  EXPECT_STREQ(Parse(ok->body).select_node("/Response/ResultCode").node().text().get(), "Ok");
}

TEST_F(ScriptedServer, ClosingTheConnectionLeavesTheClientWithoutAReply) {
  server.CloseConnection("Cut");
  auto res = Post(Request({Method("Cut")}));
  // Passes when no result arrives at all, or when the one that arrives is not a non-empty 200
  // reply.
  EXPECT_FALSE(res && res->status == 200 && !res->body.empty());
}

TEST_F(ScriptedServer, StopEndsADelayedAnswerAtOnce) {
  // The delay is ten minutes, far beyond the test's run, so only an interrupted wait lets Stop
  // return.
  server.Delay("Slow", 600000);
  server.AnswerResult("Slow", "");
  // The client blocks in its own thread; the loop waits until the request is logged, so Stop comes
  // while the delay runs.
  std::thread client([this] { Post(Request({Method("Slow")})); });
  while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.Stop();  // would hang for ten minutes if the delay were not interrupted
  client.join();
}

// Checks only the pure path mapping, with no server. Backslashes become separators, "." parts are
// dropped and spaces are kept. Refused are the empty path, a rooted path with either slash, a
// drive letter with or without a slash, and any ".." part, even one that stays inside. "./" is
// refused too.
TEST(PdmServerFileStore, RemotePathsStayInsideTheDataFolder) {
  const std::filesystem::path data = "/srv/data";
  struct Case {
    const char* remote;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"a.txt", "/srv/data/a.txt"},
      {"dir\\sub\\a.txt", "/srv/data/dir/sub/a.txt"},
      {"dir/./a.txt", "/srv/data/dir/a.txt"},
      {"transfer/000001\\a b.txt", "/srv/data/transfer/000001/a b.txt"},
      {"", nullptr},
      {"/etc/passwd", nullptr},
      {"\\etc\\passwd", nullptr},
      {"C:\\temp\\a.txt", nullptr},
      {"c:a.txt", nullptr},
      {"../a.txt", nullptr},
      {"dir/../../a.txt", nullptr},
      {"dir\\..\\a.txt", nullptr},
      {"dir/..", nullptr},
      {"./", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ResolveRemotePath(data, c.remote);
    if (c.expected) {
      ASSERT_TRUE(got) << c.remote;
      EXPECT_EQ(*got, c.expected) << c.remote;
    } else {
      // Shows what the path was mapped to when a refused one was accepted.
      EXPECT_FALSE(got) << c.remote << " -> " << (got ? got->string() : "");
    }
  }
}

class FileStore : public ::testing::Test {
 protected:
  void SetUp() override { server.Start(); }
  httplib::Client Client() { return httplib::Client("127.0.0.1", server.Port()); }
  // Percent-encodes the remote path as the query value, so backslashes, spaces and non-ASCII
  // letters reach the server intact.
  static std::string Target(const std::string& remote) {
    return "/FileTransfer/file_transfer?path=" + httplib::detail::encode_query_param(remote);
  }
  PdmServer server;
};

TEST_F(FileStore, StoresAnUploadAndAnswersItBack) {
  // 300000 bytes of i*7 truncated to char: zero bytes and every byte value occur, so any text-mode
  // or truncating handling would show.
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  auto cli = Client();
  // Uploaded with a backslash, then fetched with a forward slash: both separators must name the
  // same stored file.
  auto put = cli.Put(Target("dir\\Übung 1.bin").c_str(), bytes, "application/octet-stream");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(ReadFile(server.DataDir() / "dir" / "Übung 1.bin"), bytes);

  auto get = cli.Get(Target("dir/Übung 1.bin").c_str());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, bytes);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].httpMethod, "PUT");
  // The log keeps the remote path exactly as sent and the upload's size, but not its body.
  EXPECT_EQ(requests[0].remotePath, "dir\\Übung 1.bin");
  EXPECT_EQ(requests[0].bodySize, bytes.size());
  EXPECT_EQ(requests[1].httpMethod, "GET");
}

TEST_F(FileStore, RefusesEscapingPathsAndAnswersMissingFilesWith404) {
  auto cli = Client();
  // The escaping upload is answered 400 and leaves no file beside the data folder; the absolute
  // download is refused the same way before any lookup.
  auto put = cli.Put(Target("../escaped.txt").c_str(), "x", "application/octet-stream");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 400);
  EXPECT_FALSE(std::filesystem::exists(server.DataDir().parent_path() / "escaped.txt"));
  auto get = cli.Get(Target("/etc/passwd").c_str());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 400);
  auto missing = cli.Get(Target("nothing/here.txt").c_str());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // A path inside the store that names no file gives 404, and the body names the missing path.
  EXPECT_NE(missing->body.find("nothing/here.txt"), std::string::npos);
}

TEST_F(FileStore, AnUploadLeavesEveryOtherStoredFileAlone) {
  // Files whose names look like the server's own scratch names are stored files like any other.
  auto cli = Client();
  // Stores files whose names look like scratch names, first at the top and then in a subfolder.
  for (const char* name : {".f.txt.upload", "dir/.f.txt.upload"}) {
    auto put = cli.Put(Target(name).c_str(), std::string("kept ") + name, "application/octet-stream");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << name;
  }
  // These uploads share base names with the files above, which they must neither overwrite nor
  // remove.
  for (const char* name : {"f.txt", "dir/f.txt"}) {
    auto put = cli.Put(Target(name).c_str(), "new", "application/octet-stream");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << name;
  }
  EXPECT_EQ(ReadFile(server.DataDir() / ".f.txt.upload"), "kept .f.txt.upload");
  EXPECT_EQ(ReadFile(server.DataDir() / "dir" / ".f.txt.upload"), "kept dir/.f.txt.upload");
  EXPECT_EQ(ReadFile(server.DataDir() / "f.txt"), "new");
  // Nothing but the stored files is left in the folders.
  std::vector<std::string> names;
  // The recursive listing shows every entry left in the data folder, so any leftover scratch file
  // would make the comparison fail.
  for (const auto& e : std::filesystem::recursive_directory_iterator(server.DataDir()))
    names.push_back(std::filesystem::relative(e.path(), server.DataDir()).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".f.txt.upload", "dir", "dir/.f.txt.upload", "dir/f.txt", "f.txt"}));

  // A name as long as the file system allows is stored too (the scratch name must not be longer).
  std::string longName(250, 'n');
  auto put = cli.Put(Target("dir/" + longName).c_str(), "long", "application/octet-stream");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(ReadFile(server.DataDir() / "dir" / longName), "long");
}

TEST_F(FileStore, CutDownloadStopsShortOfTheAnnouncedLength) {
  // A 1 MiB file written straight into the store, with the download cut after 1000 bytes.
  WriteFile(server.DataDir() / "big.bin", std::string(1 << 20, 'x'));
  server.CutDownloadsAfter(1000);
  auto get = Client().Get(Target("big.bin").c_str());
  // Any outcome passes except a 200 carrying the whole file.
  EXPECT_FALSE(get && get->status == 200 && get->body.size() == (1u << 20));
}

class StatefulServer : public ::testing::Test {
 protected:
  void SetUp() override { server.Start(); }
  // A failed post is reported and then parsed as an empty string, which gives an empty document.
  pugi::xml_document Call(const std::string& body) {
    httplib::Client client("127.0.0.1", server.Port());
    auto res = client.Post("/VIXServer/vix", body, "text/xml");
    EXPECT_TRUE(res);
    return Parse(res ? res->body : std::string());
  }
  // A FILE input object with FILE_ID, VERSION and FILE_NAME attributes; the values are not
  // escaped.
  static std::string FileObject(const std::string& key, const std::string& ver, const std::string& name) {
    return "<IN_OBJECT id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_ID\" value=\"" + key +
           "\"/><ATTR id=\"FILE.VERSION\" value=\"" + ver + "\"/><ATTR id=\"FILE.FILE_NAME\" value=\"" + name +
           "\"/></ATTRS></IN_OBJECT>";
  }
  // Documents D1 ("a.prt") and D2 ("b.prt"), and a file "a.prt" of D1, kept (the store's own object).
  Object* PutTwoDocumentsAndAFileOfTheFirst() {
    // The store mutex is locked before GetStore, and the lock's release marks the store as touched
    // from outside.
    std::lock_guard lock(server.StoreMutex());
    Store& store = server.GetStore();
    store.Put({"Document", "D1", "A", "a.prt", "RELEASED", "", "", "", {}});
    store.Put({"Document", "D2", "A", "b.prt", "RELEASED", "", "", "", {}});
    // Put returns the store's own object, so the returned pointer lets a test change that object
    // in place later.
    return &store.Put({"Dataset", "S1", "1", "a.prt", "", "", "", "", {{"doc", "D1"}, {"docRevision", "A"}}});
  }
  // The key of the document a CAD header synchronisation finds for the file name.
  std::string DocumentSyncedFor(const std::string& name) {
    // "" when the reply has no DOC_KEY, meaning no document was found for the name.
    auto reply = Call(Request({Method("SyncCadHeader", "<FileName>" + name + "</FileName>")}));
    return std::string(reply.select_node("//FILE/DOC/@DOC_KEY").attribute().value());
  }
  PdmServer server{Stateful()};
};

TEST_F(StatefulServer, RegistersUploadedFilesAndTellsWhereTheyLie) {
  {
    std::lock_guard lock(server.StoreMutex());
    // A dataset known before any file is registered, put under the store lock.
    Object dataset;
    dataset.type = "Dataset";
    dataset.key = "K1";
    dataset.revision = "A";
    dataset.name = "a.txt";
    server.GetStore().Put(dataset);
  }
  // The reply names a folder relative to the data folder, which must already exist.
  auto dirReply = Call(Request({Method("CreateDirectory", "<Action>Register</Action>")}));
  std::string dir = dirReply.select_node("/MethodResponse/UvoResult/Directory").node().text().get();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(std::filesystem::is_directory(server.DataDir() / dir));

  // The Directory value ends in a backslash: the folder as a prefix of the file's path.
  std::string params = "<PARAMS><PARAMS id=\"Directory\" value=\"" + dir + "\\\"/></PARAMS>";
  auto missing = Call(Request({Method("HalvoFileUpdate", params + FileObject("K1", "A", "a.txt"))}));
  // The file is not yet in the folder, so registering it fails.
  EXPECT_STREQ(missing.select_node("//ResultCode").node().text().get(), "Failed");

  WriteFile(server.DataDir() / dir / "a.txt", "content");
  auto update = Call(Request({Method("HalvoFileUpdateAndUnlock", params + FileObject("K1", "A", "a.txt"))}));
  EXPECT_STREQ(update.select_node("//ResultCode").node().text().get(), "Ok");

  // The location holds the server's host, its port and a path that maps back into the data folder
  // to the stored bytes.
  auto where = Call(Request({Method("GetFileLocation", FileObject("K1", "A", ""))}));
  EXPECT_STREQ(where.select_node("//ResultCode").node().text().get(), "Ok");
  EXPECT_STREQ(where.select_node("//UvoResult/Server").node().text().get(), "127.0.0.1");
  EXPECT_EQ(where.select_node("//UvoResult/Port").node().text().as_int(), server.Port());
  auto path = ResolveRemotePath(server.DataDir(), where.select_node("//UvoResult/FullPath").node().text().get());
  ASSERT_TRUE(path);
  EXPECT_EQ(ReadFile(*path), "content");

  // A key the store lacks is answered with E-TEST-NO_OBJECT.
  auto unknown = Call(Request({Method("GetFileLocation", FileObject("K9", "A", ""))}));
  EXPECT_STREQ(unknown.select_node("//Message/@ID").attribute().value(), "E-TEST-NO_OBJECT");
}

// A test may keep an object of the store across requests and change it later, under the store's
// lock: the next request sees the change (a file renamed and moved to another document).
TEST_F(StatefulServer, ChangesMadeFromOutsideThroughKeptObjectsAreSeenByTheNextRequest) {
  Object* kept = PutTwoDocumentsAndAFileOfTheFirst();
  auto sync = [this](const std::string& name) { return DocumentSyncedFor(name); };
  EXPECT_EQ(sync("a.prt"), "D1");
  {
    std::lock_guard lock(server.StoreMutex());
    // Changed only through the kept pointer, under the lock. Its release makes the next request
    // rebuild the indexes, so the new name maps to D2 and the old one to nothing.
    kept->name = "b.prt";
    kept->attributes["doc"] = "D2";
  }
  EXPECT_EQ(sync("b.prt"), "D2");
  EXPECT_EQ(sync("a.prt"), "");
}

// The store's mutex may be named some time before it is locked, and a request served in between:
// what is changed through kept objects while it is held is still seen by the next request.
TEST_F(StatefulServer, ChangesMadeUnderTheStoreMutexAreSeenThoughARequestCameBeforeItWasLocked) {
  Object* kept = PutTwoDocumentsAndAFileOfTheFirst();
  auto sync = [this](const std::string& name) { return DocumentSyncedFor(name); };
  // Naming the mutex only binds a reference to the OutsideStoreMutex. The store is marked as
  // touched at unlock, after the request served in between, so that request does not hide the
  // change.
  auto&& storeMutex = server.StoreMutex();
  EXPECT_EQ(sync("a.prt"), "D1");  // served between naming the mutex and locking it
  {
    std::lock_guard lock(storeMutex);
    kept->name = "b.prt";
    kept->attributes["doc"] = "D2";
  }
  EXPECT_EQ(sync("b.prt"), "D2");
  EXPECT_EQ(sync("a.prt"), "");
}

// The processor time of the threads that served the requests is the server's, whichever of its
// threads answered; the client's own time is not.
TEST_F(StatefulServer, TellsTheProcessorTimeItsThreadsUsed) {
  // The calling thread's processor time in milliseconds.
  auto threadMs = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  // Spins until its own serving thread has used 20 ms, so three calls put at least 60 ms on the
  // server's threads.
  server.Handle("Busy", [&threadMs](const pugi::xml_node&, Context&) {
    const double start = threadMs();
    while (threadMs() - start < 20) {
    }
    return OkReply("");
  });
  const double before = server.ThreadsCpuMs();
  for (int i = 0; i < 3; ++i) Call(Request({Method("Busy")}));
  // Taken after the three calls; the client then spins 50 ms on its own thread. The server's total
  // may grow by less than 40 ms meanwhile, so the client's spin is not counted.
  const double clientBefore = threadMs();
  const double used = server.ThreadsCpuMs() - before;
  EXPECT_GE(used, 60);
  // A client busy on its own is not counted.
  while (threadMs() - clientBefore < 50) {
  }
  EXPECT_LT(server.ThreadsCpuMs() - before - used, 40);
  server.Stop();
  // After Stop the server has no running threads left to count, so the total reads 0.
  EXPECT_EQ(server.ThreadsCpuMs(), 0);
}

TEST_F(StatefulServer, RegisteredHandlersAnswerTheirMethodsFromTheStore) {
  // Each call adds a document with a fresh key and answers with the store's object count: 1 after
  // the first call, 2 after the second.
  server.Handle("CountDocuments", [](const pugi::xml_node& method, Context& c) {
    std::string owner = method.child("Owner").text().get();
    Object doc;
    doc.type = "Document";
    doc.key = c.store.NewKey("DOC");
    doc.revision = "A";
    doc.owner = owner;
    c.store.Put(doc);
    return OkReply("<Count>" + std::to_string(c.store.Objects().size()) + "</Count>");
  });
  Call(Request({Method("CountDocuments", "<Owner>ann</Owner>")}));
  auto second = Call(Request({Method("CountDocuments", "<Owner>bob</Owner>")}));
  EXPECT_STREQ(second.select_node("//UvoResult/Count").node().text().get(), "2");
  std::lock_guard lock(server.StoreMutex());
  auto docs = server.GetStore().Objects();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_NE(docs[0]->key, docs[1]->key);

  // Without a handler or a script, a name gets E-TEST-UNKNOWN_METHOD in stateful mode too.
  auto unknown = Call(Request({Method("NoSuchMethod")}));
  EXPECT_STREQ(unknown.select_node("//ResultCode").node().text().get(), "Failed");
  EXPECT_STREQ(unknown.select_node("//Message/@ID").attribute().value(), "E-TEST-UNKNOWN_METHOD");
}

// A request whose reply is not a success leaves the store as it was, whichever of its methods
// failed (a scripted one too); the changes of a successful one are kept together.
TEST_F(StatefulServer, ARequestThatFailsLeavesTheStoreAsItWas) {
  // Puts a document, draws a key, then answers Ok, or the code given in Answer with a message.
  server.Handle("PutDocument", [](const pugi::xml_node& method, Context& c) {
    c.store.Put({"Document", method.child("Key").text().get(), "A", "", "", "", "", "", {}});
    c.store.NewKey("DOC");
    const std::string code = method.child("Answer").text().get();
    return code.empty() ? OkReply("") : MethodResponse(code, "", "E-TEST", "as asked");
  });
  auto put = [](const std::string& key, const std::string& answer = {}) {
    return Method("PutDocument", "<Key>" + key + "</Key><Answer>" + answer + "</Answer>");
  };
  server.Fail("Refused", "E-TEST-REFUSED", "refused by its script");
  struct Case {
    const char* what;
    std::string request;
    const char* code;
    std::vector<std::string> kept;
  } cases[] = {
      {"one method failing", Request({put("D1", "Failed")}), "Failed", {}},
      {"the second method failing", Request({put("D1"), put("D2", "Failed")}), "Failed", {}},
      {"a scripted method failing", Request({put("D1"), Method("Refused")}), "Failed", {}},
      {"a method nobody answers", Request({put("D1"), Method("NoSuchMethod")}), "Failed", {}},
      {"a warning is a success", Request({put("D1"), put("D2", "Warning")}), "Ok", {"D1", "D2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(server.StoreMutex());
      // A fresh Store resets both the objects and the key counter before each case.
      server.GetStore() = Store();
    }
    auto reply = Call(c.request);
    EXPECT_STREQ(reply.select_node("//ResultCode").node().text().get(), c.code);
    std::lock_guard lock(server.StoreMutex());
    std::vector<std::string> kept;
    for (const Object* o : server.GetStore().OfType("Document")) kept.push_back(o->key);
    EXPECT_EQ(kept, c.kept);
    // The key counter is rolled back with the objects. With nothing kept the next key is K000001.
    // When both methods succeed, their two NewKey("DOC") draws stay, so NewKey("K") gives K000003,
    // since the count is shared across prefixes.
    EXPECT_EQ(server.GetStore().NewKey("K"), c.kept.empty() ? "K000001" : "K000003");
  }
}

TEST(PdmServerSites, TwoServersInOneProcessKeepApart) {
  // Each server gets its own port and its own temporary data folder.
  PdmServer first{Stateful()};
  PdmServer second{Stateful()};
  first.Start();
  second.Start();
  EXPECT_NE(first.Port(), second.Port());
  EXPECT_NE(first.DataDir(), second.DataDir());
  first.AnswerResult("Who", "<Site>first</Site>");
  httplib::Client a("127.0.0.1", first.Port()), b("127.0.0.1", second.Port());
  auto ra = a.Post("/VIXServer/vix", Request({Method("Who")}), "text/xml");
  auto rb = b.Post("/VIXServer/vix", Request({Method("Who")}), "text/xml");
  ASSERT_TRUE(ra && rb);
  EXPECT_NE(ra->body.find("first"), std::string::npos);
  // The script on the first server is not seen by the second, which answers that nobody handles
  // the method, and the second's log holds only its own request.
  EXPECT_NE(rb->body.find("E-TEST-UNKNOWN_METHOD"), std::string::npos);
  EXPECT_EQ(second.Requests().size(), 1u);
}

TEST(PdmServerSites, APortInUseIsReportedNotIgnored) {
  PdmServer first;
  first.Start();
  Options taken;
  taken.port = first.Port();
  // Same host and the first server's port, so binding must fail.
  PdmServer second{taken};
  try {
    second.Start();
    ADD_FAILURE() << "a second server started on a port in use";
  } catch (const std::runtime_error& e) {
    // The message names the host, the port and the reason, exactly in this form.
    EXPECT_EQ(std::string(e.what()),
              "Cannot listen on 127.0.0.1:" + std::to_string(first.Port()) + ": address already in use");
  }
}

// The program: prints where it listens, serves, ends on SIGTERM.
TEST(PdmServerProgram, ListensOnAFreePortAndEndsOnSigterm) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe's write end, and the read end is closed in the
  // child.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The program's path, as the PDMSERVER_PROGRAM macro gives it.
  std::string program = PDMSERVER_PROGRAM;
  std::vector<char*> argv = {program.data(), const_cast<char*>("--port"), const_cast<char*>("0"),
                             const_cast<char*>("--mode"), const_cast<char*>("stateful"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so a read sees end-of-file once the child closes its output.
  close(out[1]);

  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
  int port = std::stoi(line.substr(line.rfind(':') + 1));
  httplib::Client client("127.0.0.1", port);
  // CreateDirectory is answered only in stateful mode, which the arguments asked for.
  auto res = client.Post("/VIXServer/vix", Request({Method("CreateDirectory")}), "text/xml");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("<Directory>"), std::string::npos);

  // SIGTERM must end the program normally with exit code 0.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The program on a port another server holds says why it cannot listen there and ends with 1.
TEST(PdmServerProgram, SaysWhyItCannotListenOnAPortInUse) {
  PdmServer first;
  first.Start();
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to /dev/null, and only standard error is read, up to end-of-file.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::string program = PDMSERVER_PROGRAM, port = std::to_string(first.Port());
  std::vector<char*> argv = {program.data(), const_cast<char*>("--port"), port.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The message is the library's error prefixed with the program's name, followed by a newline,
  // and the exit code is 1.
  EXPECT_EQ(said, "pdmserver: Cannot listen on 127.0.0.1:" + port + ": address already in use\n");
}

// --help exits 0. A non-numeric or out-of-range port, an unknown mode, a missing value, an unknown
// option and a non-numeric or negative --kept-bodies each exit 2. The arguments "--port 1 -H" exit
// 0.
TEST(PdmServerProgram, RejectsBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {{{"--help"}, 0},          {{"--port", "x"}, 2},          {{"--mode", "odd"}, 2},
               {{"--port"}, 2},          {{"--what", "1"}, 2},          {{"--kept-bodies", "x"}, 2},
               {{"--kept-bodies", "-1"}, 2}, {{"--port", "1", "-H"}, 0}, {{"--port", "70000"}, 2}};
  for (auto& c : cases) {
    std::string program = PDMSERVER_PROGRAM;
    std::vector<char*> argv{program.data()};
    for (auto& a : c.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both outputs are discarded; only the exit code is checked, labelled with the first argument.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << c.args[0];
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.args[0];
  }
}

}  // namespace
}  // namespace pdm_server_test
}  // namespace pdmserver
