// The metadata update: the update request (as a rule the dependency generator's "RegisterHalvo")
// posted as the client built it, the reply turned into the dataset names and the new headers, the
// headers of a check-in marked released, and the update followed by the transfer of its files.
//
// The update reply, as read here: one "//MethodResponse/UvoResult/FILE" per registered file, in
// order, with DOC (DOC_KEY, REVISION, STATUS), ITEM (ITEM_KEY, REVISION, STATUS) and DATASET
// (DSET_KEY, REVISION, DSET_NAME, LOCKED_BY, _ACTION, _CLIENT_PATH, _FILE_NO) children and the
// attributes Server, Port and FullPath; and the echo "//Request/Method/Name" of the request's
// method.
//
// A header says the file is editable ("1") when the reply shows its dataset held by the logged-in
// user (LOCKED_BY, compared exactly), whatever the server did with it: a file just created or
// updated is the user's to change and save again.
#include <vector>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Xml/Dom.h"

namespace hubrelay {

namespace {

// The strings of a one-dimensional array; none for anything else.
std::vector<std::wstring> ReadStrings(const VARIANT& value) {
  std::vector<std::wstring> items;
  CDpOleVariant list(const_cast<VARIANT*>(&value));
  if (!list.GetArrayPtr() || SafeArrayGetDim(list.GetArrayPtr()) != 1) return items;
  const int n = list.GetNumElements();
  items.reserve(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) items.push_back(_bstr_t(list.GetString(i), false).str());
  return items;
}

// A new zero-based string array in an out VARIANT (its earlier content is not the member's).
void PutStrings(VARIANT* out, const std::vector<std::wstring>& items) {
  VariantInit(out);
  CDpOleVariant(out, items.data(), static_cast<int>(items.size()));
}

// The update request without its ITEM objects ("//Method/WX_FILE/ITEM" for a registration, else
// "//Method/FILE/ITEM"); unchanged when it has none.
std::wstring WithoutItems(std::wstring_view request) {
  Xml::Document document;
  HubAssert(document.loadXML(request), "hr == VARIANT_TRUE", kAddin2XmlSource, __LINE__);
  Xml::Node methodName = document.selectSingleNode(L"//Request/Method/Name");
  HubAssert(static_cast<bool>(methodName), "spMethodName != NULL", kAddin2XmlSource, __LINE__);
  const wchar_t* path = methodName.text() == L"RegisterHalvo" ? L"//Method/WX_FILE/ITEM" : L"//Method/FILE/ITEM";
  Xml::NodeList items = document.selectNodes(path);
  if (items.length() == 0) return std::wstring(request);
  for (const Xml::Node& item : items) {
    Xml::Node parent = item.parentNode();
    if (parent) parent.removeChild(item);
  }
  std::wstring text = document.xml();
  if (text.empty()) _com_issue_error(E_FAIL);
  return text;
}

}  // namespace

// ---- the members ----------------------------------------------------------------------------------

HRESULT CAddin2Xml::UpdateMetaDataCompleteEdit(BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn,
                                               VARIANT_BOOL completeEditFlagIn, BSTR* pbstrUpdateResponse,
                                               VARIANT* pFileNames, VARIANT* pPdmDocHeaders) {
  LogMessage("CAddin2Xml::UpdateMetaDataCompleteEdit: Entering");
  log_->Entry(L"#### IAddin2Xml::UpdateMetaDataCompleteEdit\n");
  log_->Text(bstrUpdateXml);
  log_->Bool(&checkInFlagIn);
  log_->Bool(&completeEditFlagIn);
  // The check-in flag holds from a check-in update until its transfer ends; a failed update clears it.
  lastCheckIn_ = checkInFlagIn;
  HRESULT result = S_OK;
  if (!pbstrUpdateResponse || !pFileNames || !pPdmDocHeaders) {
    // Nothing is posted when the results have nowhere to go; an early return writes no Leaving line.
    lastCheckIn_ = VARIANT_FALSE;
    return E_POINTER;
  }
  try {
    // The request is read where the caller's string holds it, and goes as it was given unless its
    // items are left out: it is not copied.
    const std::wstring_view given =
        bstrUpdateXml ? std::wstring_view(bstrUpdateXml, SysStringLen(bstrUpdateXml)) : std::wstring_view();
    const bool ignoreItems = ServerPreferences().IgnoreItems(vendorId_);
    const std::wstring withoutItems = ignoreItems ? WithoutItems(given) : std::wstring();

    *pbstrUpdateResponse = nullptr;
    const std::wstring reply = Post(ignoreItems ? std::wstring_view(withoutItems) : given);
    CheckServerResponseText(reply, __FILE__, __LINE__);
    RememberListedFiles(given);
    *pbstrUpdateResponse = SysAllocString(std::wstring_view(reply));

    std::vector<UpdatedFile> updated;
    ParseFilesAndHeaders(reply, pFileNames, pPdmDocHeaders, &updated);
    log_->Entry(L"#### Output after ParseFilesAndHeaders\n");
    log_->List(pFileNames);
    log_->List(pPdmDocHeaders);

    if (completeEditFlagIn == VARIANT_TRUE && checkInFlagIn == VARIANT_FALSE)
      ReleaseOwnedFiles(pFileNames, pPdmDocHeaders, updated);
    log_->Entry(L"#### Output after completeEditFlagIn == VARIANT_TRUE\n");
    log_->List(pFileNames);
    log_->List(pPdmDocHeaders);

    if (checkInFlagIn == VARIANT_TRUE) MarkHeadersReleased(pPdmDocHeaders);
    log_->Entry(L"#### Output\n");
    log_->Text(*pbstrUpdateResponse);
    log_->List(pFileNames);
    log_->List(pPdmDocHeaders);
  } catch (...) {
    result = CaughtStatus();
  }
  if (FAILED(result)) lastCheckIn_ = VARIANT_FALSE;
  LogMessage("CAddin2Xml::UpdateMetaDataCompleteEdit: Leaving");
  return result;
}

HRESULT CAddin2Xml::UpdateMetaData(BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, BSTR* pbstrUpdateResponse,
                                   VARIANT* pFileNames, VARIANT* pPdmDocHeaders) {
  return UpdateMetaDataCompleteEdit(bstrUpdateXml, checkInFlagIn, VARIANT_FALSE, pbstrUpdateResponse, pFileNames,
                                    pPdmDocHeaders);
}

HRESULT CAddin2Xml::UpdateCompleteEdit(BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, VARIANT_BOOL completeEditFlagIn,
                                       VARIANT* pFileNames, VARIANT* pPdmDocHeaders) {
  LogMessage("CAddin2Xml::Update: Entering");
  if (!pFileNames || !pPdmDocHeaders) return E_POINTER;  // an early return: no Leaving line
  HRESULT result = S_OK;
  HRESULT updated = E_FAIL;
  _bstr_t response;
  // A complete edit without check-in gives up the files it sends through their transfer, after
  // their bytes are stored (the files only opened were given up by the update).
  const bool unlock = completeEditFlagIn == VARIANT_TRUE && checkInFlagIn == VARIANT_FALSE;
  // The headers go back released only when the files went up and the root was checked in.
  auto unmarkHeaders = [&] {
    if (updated != S_OK || checkInFlagIn != VARIANT_TRUE) return;
    try {
      VARIANT names;
      VARIANT headers;
      ParseFilesAndHeaders(response.str(), &names, &headers);
      VariantClear(&names);
      VariantClear(pPdmDocHeaders);
      *pPdmDocHeaders = headers;
    } catch (const _com_error& e) {
      LogCaught(e);
    }
  };
  try {
    updated = UpdateMetaDataCompleteEdit(bstrUpdateXml, checkInFlagIn, completeEditFlagIn, response.GetAddress(),
                                         pFileNames, pPdmDocHeaders);
    result = updated;
    _bstr_t rootHeader;
    // The root file is read from the reply; a failed update has told its failure and left no reply.
    if (checkInFlagIn == VARIANT_TRUE && updated == S_OK) {
      CServerResponseParser reply(response.str());
      TraceCheckHeld("hr == VARIANT_TRUE", kAddin2XmlSource, __LINE__);
      Xml::Node request = reply.GetResponse();
      TraceCheckHeld("spRequest != NULL", kAddin2XmlSource, __LINE__);
      const std::wstring namePath = L"//Request/Method/Name";
      Xml::Node methodName = request.selectSingleNode(namePath);
      CheckReply(static_cast<bool>(methodName), "spMethodName != NULL", kAddin2XmlSource, __LINE__,
                 [&] { return L"the reply has no node \"" + namePath + L"\""; });
      const std::wstring rootPath = methodName.text() == L"RegisterHalvo"
                                        ? L"//UvoResult/FILE/DATASET[_FILE_NO = '0']/DSET_NAME"
                                        : L"//Method/FILE/FileName";
      Xml::Node node = request.selectSingleNode(rootPath);
      CheckReply(static_cast<bool>(node), "spNode != NULL", kAddin2XmlSource, __LINE__,
                 [&] { return L"the reply has no node \"" + rootPath + L"\""; });
      const std::wstring rootName = node.text();
      if (pPdmDocHeaders->vt != VT_EMPTY) {
        std::wstring header = FindHeaderForFile(rootName, *pFileNames, *pPdmDocHeaders);
        rootHeader = _bstr_t(header.c_str());
      }
    }
    if (updated == S_OK)
      result = TransferFilesCompleteEdit(response, rootHeader, checkInFlagIn, unlock ? VARIANT_TRUE : VARIANT_FALSE);
    if (result != S_OK) unmarkHeaders();
    if (result == S_OK && unlock) MarkHeadersGivenUp(response.str(), pPdmDocHeaders);
  } catch (...) {
    result = CaughtStatus();
    unmarkHeaders();
  }
  LogMessage("CAddin2Xml::Update: Leaving");
  return result;
}

HRESULT CAddin2Xml::Update(BSTR bstrUpdateXml, VARIANT_BOOL checkInFlagIn, VARIANT* pFileNames,
                           VARIANT* pPdmDocHeaders) {
  return UpdateCompleteEdit(bstrUpdateXml, checkInFlagIn, VARIANT_FALSE, pFileNames, pPdmDocHeaders);
}

// ---- the update's parts -----------------------------------------------------------------------------

void CAddin2Xml::ParseFilesAndHeaders(const std::wstring& updateReply, VARIANT* fileNames, VARIANT* headers,
                                      std::vector<UpdatedFile>* updated) {
  LogMessage("CAddin2Xml::ParseFilesAndHeaders: Entering");
  const std::wstring user = GetHeaderServices().userName();
  CServerResponseParser parser(std::wstring_view(updateReply), CServerResponseParser::kBorrowed);
  Xml::NodeList files = parser.GetResponse().selectNodes(L"//MethodResponse/UvoResult/FILE");
  std::vector<std::wstring> names;
  std::vector<std::wstring> texts;
  names.reserve(files.length());
  texts.reserve(files.length());
  if (updated) {
    updated->clear();
    updated->reserve(files.length());
  }
  for (const Xml::Node& file : files) {
    CPdmDocHeaderRef header;
    header.SetDocId(SelectNodeText(file, L"DOC/DOC_KEY"));
    header.SetDocRevision(SelectNodeText(file, L"DOC/REVISION"));
    header.SetDocStatus(SelectNodeText(file, L"DOC/STATUS"));
    header.SetItemId(SelectNodeText(file, L"ITEM/ITEM_KEY"));
    header.SetItemRevision(SelectNodeText(file, L"ITEM/REVISION"));
    header.SetItemStatus(SelectNodeText(file, L"ITEM/STATUS"));
    std::wstring lockedBy = SelectNodeText(file, L"DATASET/LOCKED_BY");
    header.SetDocAuthor(lockedBy);
    header.SetDatasetId(SelectNodeText(file, L"DATASET/DSET_KEY"));
    header.SetDatasetRevision(SelectNodeText(file, L"DATASET/REVISION"));
    std::wstring name = SelectNodeText(file, L"DATASET/DSET_NAME");
    header.SetDatasetName(name);
    const bool held = !lockedBy.empty() && lockedBy == user;
    header.SetFileEditable(held ? L"1" : L"0");
    if (updated) updated->push_back({SelectNodeText(file, L"DATASET/_ACTION"), std::move(lockedBy)});
    names.push_back(std::move(name));
    texts.push_back(header.GetPdmDocHeader());
  }
  PutStrings(fileNames, names);
  PutStrings(headers, texts);
  LogMessage("CAddin2Xml::ParseFilesAndHeaders: Leaving");
}

void CAddin2Xml::ReleaseOwnedFiles(VARIANT* fileNames, VARIANT* headers, const std::vector<UpdatedFile>& updated) {
  const std::wstring user = GetHeaderServices().userName();
  const std::vector<std::wstring> names = ReadStrings(*fileNames);
  const std::vector<std::wstring> texts = ReadStrings(*headers);
  CDpOleVariant out(headers);
  // Only a file the server merely opened and shows held by the user is given up here; a file it
  // created or updated is given up by its transfer, once its bytes are stored.
  for (std::size_t i = 0; i < texts.size() && i < updated.size(); ++i) {
    if (updated[i].action != L"Open" || updated[i].lockedBy.empty() || updated[i].lockedBy != user) continue;
    _bstr_t name(i < names.size() ? names[i].c_str() : L"");
    _bstr_t given(texts[i].c_str());
    _bstr_t released;
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = ReleaseOwnership(name, given, released.GetAddress(), &ok);
    if (FAILED(hr)) _com_issue_error(hr);
    if (ok == VARIANT_TRUE) out.SetString(static_cast<int>(i), released);
  }
}

void CAddin2Xml::MarkHeadersGivenUp(const std::wstring& updateReply, VARIANT* headers) {
  VARIANT names;
  VARIANT fresh;
  std::vector<UpdatedFile> updated;
  ParseFilesAndHeaders(updateReply, &names, &fresh, &updated);
  VariantClear(&names);
  VariantClear(&fresh);
  const std::vector<std::wstring> texts = ReadStrings(*headers);
  CDpOleVariant out(headers);
  for (std::size_t i = 0; i < texts.size() && i < updated.size(); ++i) {
    if (updated[i].action == L"Open") continue;  // not transferred: as the update left it
    CPdmDocHeaderRef header(texts[i]);
    header.SetFileEditable(L"0");
    header.SetDocAuthor(L"");
    out.SetString(static_cast<int>(i), _bstr_t(header.GetPdmDocHeader().c_str()));
  }
}

void CAddin2Xml::MarkHeadersReleased(VARIANT* headers) {
  const std::vector<std::wstring> texts = ReadStrings(*headers);
  CDpOleVariant out(headers);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    CPdmDocHeaderRef header(texts[i]);
    if (header.GetDocStatus() == L"UNDEFINED") {
      header.SetDocStatus(L"RELEASED");
      header.SetFileEditable(L"0");
    }
    if (header.GetItemStatus() == L"UNDEFINED") header.SetItemStatus(L"RELEASED");
    out.SetString(static_cast<int>(i), _bstr_t(header.GetPdmDocHeader().c_str()));
  }
}

std::wstring CAddin2Xml::FindHeaderForFile(const std::wstring& rootName, const VARIANT& fileNames,
                                           const VARIANT& headers) {
  const std::vector<std::wstring> names = ReadStrings(fileNames);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!IsNameInPath(rootName, names[i])) continue;
    CDpOleVariant list(const_cast<VARIANT*>(&headers));
    return _bstr_t(list.GetString(static_cast<int>(i)), false).str();
  }
  HubAssert(false, "0", kAddin2XmlSource, __LINE__);
  return {};
}

}  // namespace hubrelay
