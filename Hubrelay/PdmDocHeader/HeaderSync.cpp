// Synchronisation of a header record with the server: "SyncCadHeader" asks for the file's current
// document revision, "SyncCadHeaderLatest" for the newest one.
#include <cwchar>
#include <memory>
#include <optional>

#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Interfaces/Hubrelay.h"

namespace hubrelay {

namespace {

// Month, day and four-digit year of a "MM/DD/YYYY" text; false when it has another shape.
bool ReadDate(const std::wstring& text, int* month, int* day, int* year) {
  if (text.size() < 10) return false;
  auto number = [&](std::size_t from, std::size_t count, int* out) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < L'0' || text[i] > L'9') return false;
      value = value * 10 + (text[i] - L'0');
    }
    *out = value;
    return true;
  };
  return number(0, 2, month) && number(3, 2, day) && number(6, 4, year);
}

// The reply of a sync when it tells success, else null. A reply that cannot be read has been told
// to the user by the parser (a failed post by the poster) and counts as an unsuccessful reply: the
// sync fails and the record stays as it was. A reply whose result code tells failure leaves the
// server's text in `refusal`, with the login hidden (the session block the request carried, and any
// request the text quotes): the text is shown, kept and traced.
std::unique_ptr<CServerResponseParser> SuccessfulSyncReply(std::wstring reply, const wchar_t* method,
                                                           const std::wstring& sessionBlock,
                                                           std::optional<std::wstring>* refusal) {
  try {
    auto parser = std::make_unique<CServerResponseParser>(std::move(reply));
    if (parser->Ok()) return parser;
    if (parser->HasNode(L"//MethodResponse[not(ancestor::Response)]/ResultCode")) {
      std::wstring text;
      if (parser->HasNode(L"//MethodResponse/Messages/Message[1]/@Desc"))
        text = MaskServerText(parser->GetNodeValue(L"//MethodResponse/Messages/Message[1]/@Desc"), sessionBlock);
      *refusal = std::move(text);
      LogMessage("\tThe server refused %s: %s", WideToUtf8(method).c_str(), WideToUtf8(BoundText(**refusal)).c_str());
    }
  } catch (const _com_error& e) {
    LogMessage("\tThe reply to %s cannot be read (0x%08X)", WideToUtf8(method).c_str(),
               static_cast<unsigned>(e.Error()));
  }
  return nullptr;
}

}  // namespace

std::wstring CHeaderInfo::PostTemplate(const std::wstring& name, std::initializer_list<TemplateField> fields) {
  if (poster_ == nullptr) _com_issue_error(E_POINTER);
  const HeaderServices& services = GetHeaderServices();
  CRequestTemplates templates =
      services.templateFolder.empty() ? CRequestTemplates() : CRequestTemplates(services.templateFolder);
  std::wstring request;
  std::wstring error;
  HRESULT hr = templates.Fill(name, fields, &request, &error);
  if (FAILED(hr)) {
    LogMessage("\tRequest %s not sent: %s", WideToUtf8(name).c_str(), WideToUtf8(BoundText(error)).c_str());
    _com_issue_error(hr);
  }
  return poster_->PostData(request, connectionInfo_);
}

// The server compares file names in upper case; the record keeps the name as it was sent.
std::wstring CHeaderInfo::UpperCaseDatasetName() {
  if (Entries().count(L"DATASET.DSET_NAME") == 0) return std::wstring();
  std::wstring name = UpperCase(GetDatasetName());
  SetDatasetName(name);
  return name;
}

std::wstring CHeaderInfo::GetSyncByFileName(const std::wstring& fileName, const std::wstring& originatingApp,
                                            const std::wstring& header, bool latest) {
  LogMessage("CAddin2Xml::GetSyncByFileName: Entering");
  LogMessage("\tFile: %s", WideToUtf8(fileName).c_str());
  // The header goes into the request as a fragment; only a PdmDocHeader document may.
  if (!IsPdmDocHeaderFragment(header)) {
    LogMessage("\tThe header text is not a PdmDocHeader: not sent");
    _com_issue_error(E_INVALIDARG);
  }
  // Fields: the file name (upper case, as the server compares it), the originating application,
  // the header fragment.
  std::wstring reply = PostTemplate(latest ? L"SyncCadHeaderLatest.xml" : L"SyncCadHeader.xml",
                                    {TemplateField::Text(UpperCase(fileName)), TemplateField::Text(originatingApp),
                                     TemplateField::Raw(header)});
  LogMessage("CAddin2Xml::GetSyncByFileName: Leaving");
  return reply;
}

void CHeaderInfo::SyncWithDatabase(long syncType, long* result, long* messageId) {
  LogMessage("CHeaderInfo::SyncWithDatabase: Entering");
  long dummyResult = 1, dummyMessage = 0;
  if (!result) result = &dummyResult;
  if (!messageId) messageId = &dummyMessage;
  *messageId = 0;
  *result = 1;
  syncRefusal_.reset();

  const std::wstring name = UpperCaseDatasetName();
  std::unique_ptr<CServerResponseParser> parser =
      SuccessfulSyncReply(GetSyncByFileName(name, L"", header_, false), L"SyncCadHeader", connectionInfo_,
                          &syncRefusal_);
  if (parser) {
    Xml::Document document = parser->GetDocument();
    Xml::NodeList files = document.selectNodes(L"//MethodResponse/UvoResult/FILE");
    if (files.length() == 0) {
      ResetToNewFile(name);
      *result = 0;
    } else {
      long code = 1;
      long row = -1;
      Xml::Node mismatch = document.selectSingleNode(L"//MethodResponse/UvoResult/HeaderDoesNotMatch");
      if (!header_.empty() && !(mismatch && mismatch.text() == L"true")) {
        row = 0;
      } else {
        row = ChooseHeader(files, &code);
      }
      if ((code == 1 || code == 2) && row > -1 && row < files.length()) {
        int cancelled = 0;
        long read = ReadFromResponse(files.item(row), &cancelled);
        *result = cancelled ? 2 : (read != 0 ? 1 : 0);
      } else if (code == 0) {
        ResetToNewFile(name);
        *result = 0;
      } else if (code == 3) {
        *result = 2;
      } else {
        *result = 1;
      }
    }
  }

  if (!header_.empty() && *result == 0 && syncType != PDM_SYNC_TYPE_READ_ONLY && syncType != PDM_SYNC_TYPE_CHECKOUT) {
    switch (GetDocStatusKind()) {
      case 1:
        if (LatestUndefinedExists()) {
          *messageId = IsLatestUndefinedEditable() ? 40006 : 40009;
        } else {
          std::wstring thru = GetDateEffThru();
          int tm = 0, td = 0, ty = 0, xm = 0, xd = 0, xy = 0;
          if (!thru.empty() && thru != L"FOREVER" && ReadDate(GetHeaderServices().today(), &tm, &td, &ty) &&
              ReadDate(thru, &xm, &xd, &xy)) {
            // The through date is exclusive: on that day the document is no longer effective.
            if (ty > xy || (ty == xy && tm > xm) || (ty == xy && tm == xm && td >= xd)) *messageId = 40058;
          }
        }
        break;
      case 2:
        *messageId = IsLatestUndefinedEditable() ? 40006 : 40009;
        break;
      default:
        break;
    }
  }
  LogMessage("CHeaderInfo::SyncWithDatabase: Leaving");
}

void CHeaderInfo::SyncWithDatabaseLatest(long /*syncType*/, long* result, long* messageId, bool force) {
  LogMessage("CHeaderInfo::SyncWithDatabaseLatest: Entering");
  long dummyResult = 1, dummyMessage = 0;
  if (!result) result = &dummyResult;
  if (!messageId) messageId = &dummyMessage;
  *messageId = 0;
  *result = 1;
  syncRefusal_.reset();
  if (!header_.empty() && header_ == GetPdmDocHeader(false) && (IsLatestUndefinedEditable() || force)) {
    std::unique_ptr<CServerResponseParser> parser = SuccessfulSyncReply(
        GetSyncByFileName(UpperCaseDatasetName(), L"", header_, true), L"SyncCadHeaderLatest", connectionInfo_,
        &syncRefusal_);
    if (parser) {
      Xml::NodeList files = parser->GetDocument().selectNodes(L"//MethodResponse/UvoResult/FILE");
      if (files.length() > 0) {
        int cancelled = 0;
        long read = ReadFromResponse(files.item(0), &cancelled);
        *result = cancelled ? 2 : (read != 0 ? 1 : 0);
      }
    }
  }
  LogMessage("CHeaderInfo::SyncWithDatabaseLatest: Leaving");
}

bool CHeaderInfo::LastSyncRefused(std::wstring* serverText) const {
  if (!syncRefusal_) return false;
  if (serverText) *serverText = *syncRefusal_;
  return true;
}

}  // namespace hubrelay
