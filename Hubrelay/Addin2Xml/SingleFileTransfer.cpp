// One known file moved between the user's disk and the server's file store without a metadata
// update: UploadFile stores a new copy of a registered file and registers it, DownloadFile fetches
// one into a local path. The session road goes through a folder of the session's server
// ("CreateDirectory"); the multi-site road first asks the server where the file lives
// ("GetFileLocation") and moves it there. A location reply that is not successful is reported and
// ends the member: nothing more is sent and the file counts as not moved.
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/RequestTemplates/RequestTemplates.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Win/Path.h"

namespace hubrelay {

std::wstring CAddin2Xml::SingleFileLocalPath(const std::wstring& key, const std::wstring& revision,
                                             const std::wstring& name, const std::wstring& fullPath) {
  if (!IsConcatenateItemIDAllFiles()) return fullPath;
  std::wstring candidate = ConcatenatedLocalName(FolderOf(fullPath), key, revision, name);
  return !candidate.empty() && PathFileExists(std::wstring_view(candidate)) ? candidate : fullPath;
}

void CAddin2Xml::RequestFileLocation(const std::wstring& key, const std::wstring& revision, TransferRow* row) {
  const std::wstring request =
      L"<Request><Method><Name>GetFileLocation</Name><IN_OBJECT id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_ID\" value=\"" +
      EscapedValue(key) + L"\" /><ATTR id=\"FILE.VERSION\" value=\"" + EscapedValue(revision) +
      L"\" /></ATTRS></IN_OBJECT><PARAMS><PARAM id=\"LocalSiteOnly\" value=\"1\" /></PARAMS></Method></Request>";
  CServerResponseParser parser(Post(request));
  // A location the server cannot give is reported, and nothing more is sent.
  CheckServerResponse(parser, __FILE__, __LINE__);
  auto read = [&parser](const wchar_t* path) {
    Xml::Node node = parser.GetResponse().selectSingleNode(path);
    if (!node) _com_issue_error(E_POINTER);
    return node.text();
  };
  row->server = read(L"//MethodResponse/UvoResult/Server");
  row->port = read(L"//MethodResponse/UvoResult/Port");
  row->fullPath = read(L"//MethodResponse/UvoResult/FullPath");
}

HRESULT CAddin2Xml::UploadFile(BSTR bstrFileKey, BSTR bstrFileRev, BSTR bstrFileName, BSTR bstrFullPath,
                               VARIANT_BOOL completeEditFlagIn, VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::UploadFile: Entering");
  if (!pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  try {
    if (!poster_) _com_issue_error(E_UNEXPECTED);
    TransferRow row;
    row.key = BstrToWstring(bstrFileKey);
    row.revision = BstrToWstring(bstrFileRev);
    row.name = BstrToWstring(bstrFileName);
    row.namedPath = BstrToWstring(bstrFullPath);
    row.localPath = SingleFileLocalPath(row.key, row.revision, row.name, row.namedPath);
    if (!IsHttp63AdapterMode()) {
      const std::wstring directory = RequestCreateDirectory();
      // A failed upload has been shown by the poster; nothing is registered.
      if (poster_->UploadFile(row.localPath, directory + row.name) == S_OK &&
          FilesUpdate(directory, std::span<const TransferRow>(&row, 1), completeEditFlagIn) == S_OK)
        *pbSuccessful = VARIANT_TRUE;
    } else {
      RequestFileLocation(row.key, row.revision, &row);
      HRESULT uploaded = poster_->UploadFileToSite(row.localPath, row.fullPath, row.server, row.port);
      if (uploaded != S_OK) {
        ReportError(40002, 16, 40055, {row.localPath, row.server, row.port, row.fullPath, poster_->GetLastErrorText()});
      } else if (FilesUpdateToSite(std::span<const TransferRow>(&row, 1), completeEditFlagIn) == S_OK) {
        *pbSuccessful = VARIANT_TRUE;
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT CAddin2Xml::DownloadFile(BSTR bstrFileKey, BSTR bstrFileRev, BSTR bstrFileName, BSTR bstrFullPath,
                                 VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::DownloadFile: Entering");
  if (!pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  bool done = false;
  try {
    if (!poster_) _com_issue_error(E_UNEXPECTED);
    TransferRow row;
    row.key = BstrToWstring(bstrFileKey);
    row.revision = BstrToWstring(bstrFileRev);
    row.name = BstrToWstring(bstrFileName);
    row.namedPath = BstrToWstring(bstrFullPath);
    row.localPath = SingleFileLocalPath(row.key, row.revision, row.name, row.namedPath);
    if (!IsHttp63AdapterMode()) {
      const std::wstring directory = RequestCreateDirectory();
      const std::wstring remote = directory + row.name;
      HRESULT downloaded = poster_->DownloadFile(row.localPath, remote, &done);
      if (downloaded != S_OK) {
        ReportError(40002, 16, 40059,
                    {row.localPath, poster_->GetServer(), poster_->GetPort(), remote, poster_->GetLastErrorText()});
      } else if (done) {
        *pbSuccessful = VARIANT_TRUE;
      }
    } else {
      RequestFileLocation(row.key, row.revision, &row);
      HRESULT downloaded = poster_->DownloadFileFromSite(row.localPath, row.fullPath, &done, row.server, row.port);
      if (downloaded != S_OK) {
        ReportError(40002, 16, 40059, {row.localPath, row.server, row.port, row.fullPath, poster_->GetLastErrorText()});
      } else {
        *pbSuccessful = VARIANT_TRUE;
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  return S_OK;
}

}  // namespace hubrelay
