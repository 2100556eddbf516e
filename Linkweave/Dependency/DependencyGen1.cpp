// The dependency generator object: its creator data, its reset and release, the item action rule,
// manual identifiers, file links and the question whether a file is in the model. Adding and
// refilling files (AddFile, UpdateFile) lives in DependencyGen1Files.cpp.
#include "Linkweave/Dependency/DependencyGen1.h"

#include "Keelbase/WideFormat.h"
#include "Linkweave/Viewer/RequestViewer.h"
#include "Platform/Win/Path.h"

namespace {

constexpr const wchar_t kFileNotInModel[] = L"File %s doesn't exists in the dependency list.";
constexpr const wchar_t kFileNotEditable[] = L"FileName '%s' is not editable.";

// Runs a forwarding member's call with an empty configuration name. The forwarding members write no
// trace; only the empty text's allocation can fail here, and that failure stays inside the call.
template <typename Call>
HRESULT ForwardWithoutConfigurations(Call&& call) {
  try {
    _bstr_t noConfiguration{std::wstring_view()};
    return call(noConfiguration.GetBSTR());
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace

CDependencyGen1::CDependencyGen1() {
  // The model starts empty.
  ClearModel();
  // The request viewer, when the marker file "C:/Linkweave_Debug.txt" exists.
  m_debugWindow = CRequestViewer::OpenIfRequested();
  m_trace.Open();
}

CDependencyGen1::~CDependencyGen1() {
  // The model is emptied; the trace file closes with its stream. A request viewer window, once
  // opened, stays until the user closes it.
  ClearModel();
  delete m_debugWindow;
}

void CDependencyGen1::Initialise(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc,
                                 VARIANT_BOOL bManualVerDoc, VARIANT_BOOL bManualIdDset, VARIANT_BOOL bManualVerDset,
                                 VARIANT_BOOL bManualIdItem, VARIANT_BOOL bManualVerItem, BSTR bstrUserName,
                                 BSTR bstrOriginatingApplication) {
  m_fileName = BstrToWstring(bstrFileName);
  m_userName = BstrToWstring(bstrUserName);
  m_originatingApplication = BstrToWstring(bstrOriginatingApplication);
  // Only VARIANT_TRUE itself counts as true.
  m_checkin = bCheckin == VARIANT_TRUE;
  m_manualIdDoc = bManualIdDoc == VARIANT_TRUE;
  m_manualVerDoc = bManualVerDoc == VARIANT_TRUE;
  m_manualIdDset = bManualIdDset == VARIANT_TRUE;
  m_manualVerDset = bManualVerDset == VARIANT_TRUE;
  m_manualIdItem = bManualIdItem == VARIANT_TRUE;
  m_manualVerItem = bManualVerItem == VARIANT_TRUE;
}

long CDependencyGen1::ItemActionCode(const std::wstring& itemStatus, const std::wstring& itemRevision, long actionCode,
                                     VARIANT_BOOL addItem) {
  // An opened file keeps its items open.
  if (actionCode != 0 && actionCode != 1) return actionCode;
  // An item that has left the UNDEFINED state, or the revision "TARVOST", is only opened.
  if (!itemStatus.empty() && itemStatus != L"UNDEFINED") return 2;
  if (!itemRevision.empty() && itemRevision == L"TARVOST") return 2;
  // An item asked for without a revision is a new one.
  if (addItem == VARIANT_TRUE && itemRevision.empty()) return 0;
  return actionCode;
}

HRESULT CDependencyGen1::Run(std::wstring_view method, std::initializer_list<std::wstring> arguments,
                             CallRef<HRESULT> body) {
  return RunGeneratorMethod(&m_trace, L"IDependencyGen1", method, arguments, body);
}

HRESULT CDependencyGen1::Run(std::wstring_view method, TraceArgumentsMaker arguments, CallRef<HRESULT> body) {
  return RunGeneratorMethod(&m_trace, L"IDependencyGen1", method, arguments, body);
}

// ---- Manual identifiers ------------------------------------------------------------------------

HRESULT CDependencyGen1::AddManualIDs(BSTR bstrFullName, BSTR bstrDocId, BSTR bstrDocRev, BSTR bstrDsetId,
                                      BSTR bstrDsetRev, BSTR bstrItemId, BSTR bstrItemRev) {
  return Run(L"AddManualIDs",
             [&] {
               return TraceArguments{TraceText(bstrFullName), TraceText(bstrDocId), TraceText(bstrDocRev),
                                     TraceText(bstrDsetId), TraceText(bstrDsetRev), TraceText(bstrItemId),
                                     TraceText(bstrItemRev)};
             },
             [&]() -> HRESULT {
               std::wstring fileKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFullName));
               CAssemblyFile* file = FindFile(fileKey);
               if (!file) RaiseGeneratorError(E_NO_PARENT_FILE, keelbase::FormatWide(kFileNotInModel, {fileKey}));

               // Each identifier replaces the stored one only when it is given.
               auto setWhenGiven = [](auto&& setter, BSTR value) {
                 std::wstring text = BstrToWstring(value);
                 if (!text.empty()) setter(text);
               };
               setWhenGiven([&](const std::wstring& v) { file->SetFileValue(L"FILE.FILE_ID", v, false); },
                            bstrDsetId);
               setWhenGiven([&](const std::wstring& v) { file->SetFileValue(L"FILE.VERSION", v, false); },
                            bstrDsetRev);
               setWhenGiven([&](const std::wstring& v) { file->SetDocValue(L"DOC.DOC_KEY", v, false); }, bstrDocId);
               setWhenGiven([&](const std::wstring& v) { file->SetDocValue(L"DOC.REVISION", v, false); },
                            bstrDocRev);

               // The item of the main configuration is made even when no item identifier is given.
               CPdmObject& item = file->FindOrCreateItem(file->MainConfiguration());
               setWhenGiven([&](const std::wstring& v) { item.Set(L"ITEM.ITEM_KEY", v, false); }, bstrItemId);
               setWhenGiven([&](const std::wstring& v) { item.Set(L"ITEM.REVISION", v, false); }, bstrItemRev);
               return S_OK;
             });
}

// ---- File links --------------------------------------------------------------------------------

HRESULT CDependencyGen1::LinkDocs(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity,
                                  long nFindNo) {
  return ForwardWithoutConfigurations([&](BSTR none) {
    IDependencyGen1* self = this;
    return self->LinkDocsWithConfigurations(bstrFileName1, bstrFileName2, nLinkMask, dQuantity, nFindNo, none, none);
  });
}

HRESULT CDependencyGen1::LinkDocsWithConfigurations(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask,
                                                    double dQuantity, long nFindNo, BSTR bstrParentConfigName,
                                                    BSTR bstrChildConfigName) {
  return Run(
      L"LinkDocsWithConfigurations",
      [&] {
        return TraceArguments{TraceText(bstrFileName1), TraceText(bstrFileName2), TraceNumber(nLinkMask),
                              TraceReal(dQuantity), TraceNumber(nFindNo), TraceText(bstrParentConfigName),
                              TraceText(bstrChildConfigName)};
      },
      [&]() -> HRESULT {
        const LinkKeyParts parts = BuildLinkKey(bstrFileName1, bstrParentConfigName, bstrFileName2, bstrChildConfigName);
        // The slots of the child's key and of the link's key lie anywhere in tables that grow with
        // the model: both are fetched at once, before either is read.
        const size_t firstHash = KeySlotHash(parts.firstKey);
        const size_t secondHash = KeySlotHash(parts.secondKey);
        const size_t linkHash = KeySlotHash(parts.key);
        m_mapFilesOrder.Prefetch(secondHash);
        m_mapFileLinks.Prefetch(linkHash);
        CAssemblyFile* first = FindFile(parts.firstKey, firstHash);
        if (!first)
          RaiseGeneratorError(E_NO_PARENT_FILE,
                              keelbase::FormatWide(kFileNotInModel, {BstrToWstring(bstrFileName1)}));
        const long secondPosition = PositionOf(parts.secondKey, secondHash);
        CAssemblyFile* second = FileAt(secondPosition);
        if (!second)
          RaiseGeneratorError(E_NO_CHILD_FILE, keelbase::FormatWide(kFileNotInModel, {BstrToWstring(bstrFileName2)}));

        // A mask the request has no element for would be stored and sent as nothing.
        if (LinkElementOf(nLinkMask) == LinkElement::None) return E_INVALIDARG;

        if (IsNeutralLinkMask(nLinkMask)) {
          // The second file is a neutral format of the first file's document: it takes that
          // document and loses its own document values and items. A first file that is only
          // opened cannot give its document away; this is checked before anything is cleared.
          if (first->GetFileAction() == L"Open")
            RaiseGeneratorError(E_MODEL_FILE_IS_NOT_EDITABLE,
                                keelbase::FormatWide(kFileNotEditable, {first->GetFileName()}));
          std::wstring docKey = first->GetDocValue(L"DOC.DOC_KEY", false);
          std::wstring docRevision = first->GetDocValue(L"DOC.REVISION", false);
          std::wstring action = first->GetFileAction();
          ClearFile(*second);
          second->SetFileValue(L"_DOC_KEY", docKey, true);
          second->SetFileValue(L"_DOC_REVISION", docRevision, true);
          second->SetFileValue(L"_ACTION", action, true);
        }

        // An empty configuration stands for "Default" (no text is made for it).
        const std::wstring_view parentConfig = ConfigOrDefault(BstrText(bstrParentConfigName));
        const std::wstring_view childConfig = ConfigOrDefault(BstrText(bstrChildConfigName));
        // A link already stored under the key is replaced.
        m_mapFileLinks.insert_or_assign(parts.key, linkHash,
                                        NewLink(parts.firstKey, parts.secondKey, nLinkMask, dQuantity, nFindNo,
                                                parentConfig, childConfig, secondPosition));
        return S_OK;
      });
}

CDependencyGen1::LinkKeyParts CDependencyGen1::BuildLinkKey(BSTR firstFile, BSTR parentConfig, BSTR secondFile,
                                                            BSTR childConfig) {
  std::wstring& key = m_linkKeyText;
  key.clear();
  size_t firstLength = 0, secondLength = 0;
  auto appendFirst = [&](std::wstring& k) { firstLength = CDepHelper::AppendFileKey(k, BstrText(firstFile)); };
  auto appendSecond = [&](std::wstring& k) { secondLength = CDepHelper::AppendFileKey(k, BstrText(secondFile)); };
  const size_t secondStart =
      AppendLinkKey(key, appendFirst, BstrText(parentConfig), appendSecond, BstrText(childConfig));
  const std::wstring_view whole = key;
  return LinkKeyParts{whole, whole.substr(0, firstLength), whole.substr(secondStart, secondLength)};
}

CFileLink* CDependencyGen1::FindLink(BSTR parentFile, BSTR childFile, BSTR parentConfig, BSTR childConfig) {
  const std::wstring_view key = BuildLinkKey(parentFile, parentConfig, childFile, childConfig).key;
  auto found = m_mapFileLinks.find(key, KeySlotHash(key));
  return found == m_mapFileLinks.end() ? nullptr : found->second.get();
}

HRESULT CDependencyGen1::UpdateQuantity(BSTR bstrParentFile, BSTR bstrChildFile, double dQuantity) {
  return ForwardWithoutConfigurations([&](BSTR none) {
    IDependencyGen1* self = this;
    return self->UpdateQuantityWithConfigurations(bstrParentFile, bstrChildFile, dQuantity, none, none);
  });
}

HRESULT CDependencyGen1::UpdateQuantityWithConfigurations(BSTR bstrParentFile, BSTR bstrChildFile, double dQuantity,
                                                          BSTR bstrParentConfigName, BSTR bstrChildConfigName) {
  // Files or links the model does not hold are no error: nothing changes then.
  return Run(L"UpdateQuantityWithConfigurations",
             [&] {
               return TraceArguments{TraceText(bstrParentFile), TraceText(bstrChildFile), TraceReal(dQuantity),
                                     TraceText(bstrParentConfigName), TraceText(bstrChildConfigName)};
             },
             [&]() -> HRESULT {
               if (CFileLink* link =
                       FindLink(bstrParentFile, bstrChildFile, bstrParentConfigName, bstrChildConfigName))
                 link->SetQuantity(dQuantity);
               return S_OK;
             });
}

HRESULT CDependencyGen1::UpdateLinkMask(BSTR bstrParentFile, BSTR bstrChildFile, long nLinkMask) {
  return ForwardWithoutConfigurations([&](BSTR none) {
    IDependencyGen1* self = this;
    return self->UpdateLinkMaskWithConfigurations(bstrParentFile, bstrChildFile, nLinkMask, none, none);
  });
}

HRESULT CDependencyGen1::UpdateLinkMaskWithConfigurations(BSTR bstrParentFile, BSTR bstrChildFile, long nLinkMask,
                                                          BSTR bstrParentConfigName, BSTR bstrChildConfigName) {
  // Only the mask changes: a neutral mask set here does not hand the document over. A mask the
  // request has no element for is refused, as LinkDocs refuses it.
  return Run(L"UpdateLinkMaskWithConfigurations",
             [&] {
               return TraceArguments{TraceText(bstrParentFile), TraceText(bstrChildFile), TraceNumber(nLinkMask),
                                     TraceText(bstrParentConfigName), TraceText(bstrChildConfigName)};
             },
             [&]() -> HRESULT {
               if (LinkElementOf(nLinkMask) == LinkElement::None) return E_INVALIDARG;
               if (CFileLink* link =
                       FindLink(bstrParentFile, bstrChildFile, bstrParentConfigName, bstrChildConfigName))
                 link->SetMask(nLinkMask);
               return S_OK;
             });
}

// ---- Queries -----------------------------------------------------------------------------------

HRESULT CDependencyGen1::DoesFileExists(BSTR bstrFullName, VARIANT_BOOL* pboolExists) {
  if (!pboolExists) return E_INVALIDARG;
  // Not traced.
  return RunGeneratorMethod(nullptr, L"IDependencyGen1", L"DoesFileExists", {}, [&]() -> HRESULT {
    bool exists = FindFile(CDepHelper::FileKeyOf(BstrToWstring(bstrFullName))) != nullptr;
    *pboolExists = exists ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}
