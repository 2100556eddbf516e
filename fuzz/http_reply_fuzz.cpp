// The HTTP adapter's reading of what a server answers: the input is the whole answer, status line,
// headers and body with their framing (length, chunks, or the end of the connection), written by a
// server on loopback to a request post, a file upload and a file download. A call succeeds only for
// a status line with a 2xx code, and says why when it fails; a failed download keeps the local file
// as it was and leaves nothing beside it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/HttpAdapter.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A server on loopback that answers every connection with the current answer's bytes, after it has
// read the request (its headers and the body they announce), and then closes its side.
class RawServer {
 public:
  RawServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0)
      fuzz::Fail("no loopback server");
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  int Port() const { return port_; }
  void SetAnswer(std::string_view bytes) {
    std::lock_guard lock(mu_);
    answer_.assign(bytes);
  }

 private:
  void Serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      timeval wait{5, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      ReadRequest(connection);
      std::string answer;
      {
        std::lock_guard lock(mu_);
        answer = answer_;
      }
      for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      shutdown(connection, SHUT_WR);
      char sink[4096];
      while (recv(connection, sink, sizeof sink, 0) > 0) {
      }
      close(connection);
    }
  }
  static void ReadRequest(int connection) {
    std::string request;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = request.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t body = 0;
    const std::size_t field = request.find("Content-Length:");
    if (field != std::string::npos && field < end) body = std::strtoul(request.c_str() + field + 15, nullptr, 10);
    while (request.size() < end + 4 + body) {
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string answer_;
};

// The code of the status line the answer starts with ("HTTP/1.1 200 OK" gives 200, and so does
// "HTTP/1.1  200", as the HTTP library reads it); 0 when there is none.
int StatusCode(std::string_view answer) {
  if (answer.substr(0, 5) != "HTTP/") return 0;
  std::size_t at = answer.find(' ');
  if (at == std::string_view::npos) return 0;
  while (at < answer.size() && answer[at] == ' ') ++at;
  if (answer.size() < at + 3) return 0;
  int code = 0;
  for (std::size_t i = at; i < at + 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(answer[i]))) return 0;
    code = code * 10 + (answer[i] - '0');
  }
  return code;
}

// Whether the answer may count as a success: its final status line (after any interim 1xx answers,
// each ended by an empty line) has a 2xx code.
bool Success(std::string_view answer) {
  for (;;) {
    const int code = StatusCode(answer);
    if (code < 100 || code >= 200) return code >= 200 && code < 300;
    // The header block ends with its first line that starts with a CR or an LF (the HTTP library
    // takes such a line for the empty one); lines end at LF.
    std::size_t end = std::string_view::npos;
    for (std::size_t line = answer.find('\n'); line != std::string_view::npos && line + 1 < answer.size();
         line = answer.find('\n', line + 1)) {
      if (answer[line + 1] != '\r' && answer[line + 1] != '\n') continue;
      const std::size_t lf = answer.find('\n', line + 1);
      end = lf == std::string_view::npos ? lf : lf + 1;
      break;
    }
    if (end == std::string_view::npos) return false;
    answer.remove_prefix(end);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckOutcome(LONG status, BSTR errorText, std::string_view answer, const char* call) {
  if (status == 0) {
    fuzz::Check(Success(answer), call);
    fuzz::Check(errorText == nullptr || SysStringLen(errorText) == 0, "a call that succeeds reports no error");
  } else {
    fuzz::Check(errorText != nullptr && SysStringLen(errorText) > 0, "a call that fails says why");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RawServer server;
  static const std::string folder = [] {
    const std::string path = fuzz::Folder() + "/downloads";
    std::filesystem::create_directories(path);
    return path;
  }();
  const std::string_view answer = fuzz::Bytes(data, size);
  server.SetAnswer(answer);

  ComPtr<HttpAdapter> adapter = CreateInstance<HttpAdapter>();
  adapter->Transfer().SetConnectTimeoutMs(2000);
  adapter->Transfer().SetTimeoutMs(2000);
  adapter->Transfer().SetMaxReplyMb(1);
  const _bstr_t host(L"127.0.0.1"), path(L"/VIXServer/vix"), transfer(L"/FileTransfer/file_transfer");
  const _bstr_t request(L"<Request><Method><Name>Ping</Name></Method></Request>");

  LONG status = 0;
  BSTR errorText = nullptr, reply = nullptr;
  fuzz::Check(adapter->post(host, server.Port(), path, request, &status, &errorText, &reply) == S_OK, "post answers S_OK");
  fuzz::Check(reply != nullptr, "a post always gives a reply text");
  CheckOutcome(status, errorText, answer, "a post succeeds only for a 2xx status line");
  SysFreeString(errorText);
  SysFreeString(reply);

  status = 0;
  errorText = nullptr;
  VARIANT_BOOL sent = VARIANT_FALSE;
  static const std::string upload = [] {
    const std::string path = fuzz::Folder() + "/upload.prt";
    std::ofstream(path, std::ios::binary) << "the file sent";
    return path;
  }();
  fuzz::Check(adapter->upload(host, server.Port(), transfer, _bstr_t(L"parts/sent.prt"), _bstr_t(Utf8ToWide(upload).c_str()),
                              VARIANT_FALSE, &status, &errorText, &sent) == S_OK,
              "upload answers S_OK");
  CheckOutcome(status, errorText, answer, "an upload succeeds only for a 2xx status line");
  fuzz::Check((status == 0) == (sent == VARIANT_TRUE), "an upload says it is done when it succeeded");
  SysFreeString(errorText);

  const std::string local = folder + "/model.prt";
  {
    std::ofstream out(local, std::ios::binary | std::ios::trunc);
    out << "the local file before";
  }
  status = 0;
  errorText = nullptr;
  VARIANT_BOOL done = VARIANT_FALSE;
  fuzz::Check(adapter->download(host, server.Port(), transfer, _bstr_t(L"parts/model.prt"),
                                _bstr_t(Utf8ToWide(local).c_str()), VARIANT_TRUE, &status, &errorText, &done) == S_OK,
              "download answers S_OK");
  CheckOutcome(status, errorText, answer, "a download succeeds only for a 2xx status line");
  fuzz::Check((status == 0) == (done == VARIANT_TRUE), "a download says it is done when it succeeded");
  if (status != 0)
    fuzz::Check(ReadFile(local) == "the local file before", "a failed download keeps the local file as it was");
  SysFreeString(errorText);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++files;
  }
  fuzz::Check(files == 1, "a download leaves no other file beside its target");
  return 0;
}
