/*
 * Finds where a dataset revision's bytes lie in the file store, and copies bytes from one place to
 * another. OwnPlace builds the revision's own vault path. CurrentPlace prefers the remotePath of
 * the File object with the same key and revision over the dataset's own. CopyPlace copies within
 * this server's data directory: it builds a scratch file beside the target and renames it over the
 * target. CopyOnSite copies on another server: it downloads through that server's file transfer
 * into a scratch file, then uploads the scratch file under the new path, all within one deadline.
 */
#include "testing/pdmserver/FilePlaces.h"

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "testing/pdmserver/PdmServer.h"

namespace pdmserver {
namespace {

// The path is appended URL-encoded, so separators and spaces in a vault path reach the site as one
// query value.
constexpr const char* kFileTransfer = "/FileTransfer/file_transfer?path=";
// The upload sends at most this many bytes per call of its content provider, so a large file is
// never read into memory whole.
constexpr std::size_t kPiece = 256 * 1024;

// A fresh name beside `to` for a file that is put in place by renaming it over `to`.
std::filesystem::path ScratchBeside(const std::filesystem::path& to) {
  // The process id plus a counter shared by every call gives distinct names to concurrent copies,
  // even between processes using one directory. For example, "vault/K/2/part.prt" gives
  // "vault/K/2/.part.prt.<pid>.1.copy", a hidden name in the same directory, so the final rename
  // stays on one file system.
  static std::atomic<unsigned long> number{0};
  return to.parent_path() /
         ("." + to.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(++number) + ".copy");
}

}  // namespace

std::string OwnPlace(const Object& dataset) {
  return "vault/" + dataset.key + "/" + dataset.revision + "/" + dataset.name;
}

std::string CurrentPlace(Store& store, const Object& dataset) {
  // A File object with an empty remotePath counts as absent. The dataset's own remotePath is then
  // returned, and it may itself be "".
  if (const Object* file = store.Find("File", dataset.key, dataset.revision); file && !file->remotePath.empty())
    return file->remotePath;
  return dataset.remotePath;
}

std::string NoFileYet(const Object& dataset) {
  return "Dataset '" + dataset.name + "' (" + dataset.key + ") revision '" + dataset.revision + "' has no file yet";
}

// The source must resolve under dataDir and be a regular file, and the target must resolve too.
// Otherwise nothing is touched and the result is false.
bool CopyPlace(const std::filesystem::path& dataDir, const std::string& from, const std::string& to) {
  auto source = ResolveRemotePath(dataDir, from);
  auto target = ResolveRemotePath(dataDir, to);
  std::error_code ec;
  if (!source || !target || !std::filesystem::is_regular_file(*source, ec)) return false;
  // When both names already reach the same file, the copy is done: replacing a file with itself
  // would be pointless. A target that does not exist yet gives false here, and the copy goes on.
  if (std::filesystem::equivalent(*source, *target, ec)) return true;
  std::filesystem::create_directories(target->parent_path(), ec);
  const std::filesystem::path scratch = ScratchBeside(*target);
  // The file store never writes into a stored file (an upload replaces it whole), so a second name
  // for the same bytes is a copy; where the file system has none, the bytes are copied.
  std::filesystem::create_hard_link(*source, scratch, ec);
  // A hard link fails across file systems or where links are not supported; the bytes are then
  // copied into the scratch name instead.
  if (ec) {
    ec.clear();
    std::filesystem::copy_file(*source, scratch, std::filesystem::copy_options::overwrite_existing, ec);
  }
  // Put in place through the file layer's move, whole or not at all.
  if (!ec && !MoveFileEx(Utf8ToWide(scratch.string()), Utf8ToWide(target->string()),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ec = std::make_error_code(std::errc::io_error);
  // On any failure only the scratch name is removed. The target was never opened, so it keeps its
  // old bytes or stays absent.
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(scratch, ignored);
    return false;
  }
  return true;
}

SiteCopy CopyOnSite(const Store::Site& site, const std::string& from, const std::string& to,
                    const std::filesystem::path& scratchDir, std::string* failure) {
  auto fail = [failure](std::string what) {
    if (failure) *failure = std::move(what);
    return SiteCopy::Failed;
  };
  std::error_code ec;
  std::filesystem::create_directories(scratchDir, ec);
  // The scratch file lies under scratchDir, not beside `to`, since `to` names a path on the remote
  // site.
  const std::filesystem::path scratch = ScratchBeside(scratchDir / "site");
  // The destructor removes the scratch file on every return path: after a failure, after NoBytes,
  // and after the upload.
  struct Removed {
    std::filesystem::path path;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removed{scratch};
  // A site that sends or takes its bytes slowly is given up at the deadline; one that goes silent,
  // or never answers the connection, after a part of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSiteCopySeconds);
  // Both the download receiver and the upload provider check this. Returning false aborts the
  // transfer, and the call then reports Failed with the client's error.
  auto inTime = [&deadline] { return std::chrono::steady_clock::now() < deadline; };
  httplib::Client client(site.host, site.port);
  // Each timeout is half of kSiteCopySeconds, and integer division makes it 2 seconds. A silent
  // site is given up before the whole deadline is spent.
  client.set_connection_timeout(kSiteCopySeconds / 2, 0);
  client.set_read_timeout(kSiteCopySeconds / 2, 0);
  client.set_write_timeout(kSiteCopySeconds / 2, 0);
  {
    std::ofstream out(scratch, std::ios::binary);
    if (!out) return fail("no scratch file for the copy");
    auto got = client.Get(std::string(kFileTransfer) + httplib::detail::encode_query_param(from), httplib::Headers{},
                          [&](const char* data, size_t n) {
                            out.write(data, static_cast<std::streamsize>(n));
                            return static_cast<bool>(out) && inTime();
                          });
    // Closing flushes the stream first, so a failed final write shows in `out` when it is checked
    // below.
    out.close();
    if (!got) return fail("the download of '" + from + "' got no answer (" + httplib::to_string(got.error()) + ")");
    // A 404 means the site keeps no bytes under `from`. This is a separate outcome: no failure
    // text is set, and the caller decides what a revision without bytes means.
    if (got->status == 404) return SiteCopy::NoBytes;
    if (got->status != 200) return fail("the download of '" + from + "' was answered " + std::to_string(got->status));
    if (!out) return fail("the download of '" + from + "' could not be kept");
  }
  // The downloaded size becomes the upload's declared length, so the provider must deliver exactly
  // that many bytes.
  const std::uintmax_t size = std::filesystem::file_size(scratch, ec);
  if (ec) return fail("the download of '" + from + "' could not be kept");
  // The stream and buffer are shared because the provider is copied into a copyable callable.
  // Every copy must read on from the same stream position.
  auto in = std::make_shared<std::ifstream>(scratch, std::ios::binary);
  auto buffer = std::make_shared<std::vector<char>>(kPiece);
  auto put = client.Put(
      std::string(kFileTransfer) + httplib::detail::encode_query_param(to), static_cast<size_t>(size),
      [in, buffer, inTime](size_t, size_t length, httplib::DataSink& sink) {
        // The offset argument is ignored: reads are sequential, each at most the smaller of the
        // requested length and the buffer.
        in->read(buffer->data(), static_cast<std::streamsize>(std::min(length, buffer->size())));
        const std::streamsize n = in->gcount();
        // A zero-byte read (end of file or a read error), the deadline, or a failed write to the
        // sink returns false, which ends the upload as failed.
        return n > 0 && inTime() && sink.write(buffer->data(), static_cast<size_t>(n));
      },
      "application/octet-stream");
  if (!put) return fail("the upload of '" + to + "' got no answer (" + httplib::to_string(put.error()) + ")");
  if (put->status != 200) return fail("the upload of '" + to + "' was answered " + std::to_string(put->status));
  return SiteCopy::Copied;
}

}  // namespace pdmserver
