#include "testing/pdmserver/FilePlaces.h"

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "testing/pdmserver/PdmServer.h"

namespace pdmserver {
namespace {

constexpr const char* kFileTransfer = "/FileTransfer/file_transfer?path=";
constexpr std::size_t kPiece = 256 * 1024;

// A fresh name beside `to` for a file that is put in place by renaming it over `to`.
std::filesystem::path ScratchBeside(const std::filesystem::path& to) {
  static std::atomic<unsigned long> number{0};
  return to.parent_path() /
         ("." + to.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(++number) + ".copy");
}

}  // namespace

std::string OwnPlace(const Object& dataset) {
  return "vault/" + dataset.key + "/" + dataset.revision + "/" + dataset.name;
}

std::string CurrentPlace(Store& store, const Object& dataset) {
  if (const Object* file = store.Find("File", dataset.key, dataset.revision); file && !file->remotePath.empty())
    return file->remotePath;
  return dataset.remotePath;
}

std::string NoFileYet(const Object& dataset) {
  return "Dataset '" + dataset.name + "' (" + dataset.key + ") revision '" + dataset.revision + "' has no file yet";
}

bool CopyPlace(const std::filesystem::path& dataDir, const std::string& from, const std::string& to) {
  auto source = ResolveRemotePath(dataDir, from);
  auto target = ResolveRemotePath(dataDir, to);
  std::error_code ec;
  if (!source || !target || !std::filesystem::is_regular_file(*source, ec)) return false;
  if (std::filesystem::equivalent(*source, *target, ec)) return true;
  std::filesystem::create_directories(target->parent_path(), ec);
  const std::filesystem::path scratch = ScratchBeside(*target);
  // The file store never writes into a stored file (an upload replaces it whole), so a second name
  // for the same bytes is a copy; where the file system has none, the bytes are copied.
  std::filesystem::create_hard_link(*source, scratch, ec);
  if (ec) {
    ec.clear();
    std::filesystem::copy_file(*source, scratch, std::filesystem::copy_options::overwrite_existing, ec);
  }
  // Put in place through the file layer's move, whole or not at all.
  if (!ec && !MoveFileEx(Utf8ToWide(scratch.string()), Utf8ToWide(target->string()),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ec = std::make_error_code(std::errc::io_error);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(scratch, ignored);
    return false;
  }
  return true;
}

bool CopyOnSite(const Store::Site& site, const std::string& from, const std::string& to,
                const std::filesystem::path& scratchDir) {
  std::error_code ec;
  std::filesystem::create_directories(scratchDir, ec);
  const std::filesystem::path scratch = ScratchBeside(scratchDir / "site");
  struct Removed {
    std::filesystem::path path;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removed{scratch};
  httplib::Client client(site.host, site.port);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  client.set_write_timeout(30);
  {
    std::ofstream out(scratch, std::ios::binary);
    if (!out) return false;
    auto got = client.Get(std::string(kFileTransfer) + httplib::detail::encode_query_param(from), httplib::Headers{},
                          [&](const char* data, size_t n) {
                            out.write(data, static_cast<std::streamsize>(n));
                            return static_cast<bool>(out);
                          });
    out.close();
    if (!got || got->status != 200 || !out) return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(scratch, ec);
  if (ec) return false;
  auto in = std::make_shared<std::ifstream>(scratch, std::ios::binary);
  auto buffer = std::make_shared<std::vector<char>>(kPiece);
  auto put = client.Put(
      std::string(kFileTransfer) + httplib::detail::encode_query_param(to), static_cast<size_t>(size),
      [in, buffer](size_t, size_t length, httplib::DataSink& sink) {
        in->read(buffer->data(), static_cast<std::streamsize>(std::min(length, buffer->size())));
        const std::streamsize n = in->gcount();
        return n > 0 && sink.write(buffer->data(), static_cast<size_t>(n));
      },
      "application/octet-stream");
  return put && put->status == 200;
}

}  // namespace pdmserver
