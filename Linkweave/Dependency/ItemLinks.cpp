// Item links: the item of one configuration of a file (LinkItem2Doc), and child items without a
// file of their own under a file's item (LinkItem2Item), kept as file links of the item-link kind
// and written as part-list entries of the request.
#include "Linkweave/Dependency/DependencyGen1.h"

#include "Platform/OleAuto/Strings.h"

namespace {

std::wstring ItemNotInModelMessage(const std::wstring& fileKey) {
  return L"File " + fileKey + L" doesn't exists in the dependency list.";
}

std::wstring NotEditableMessage(const CAssemblyFile& file) {
  return L"FileName '" + file.GetFileName() + L"' is not editable.";
}

}  // namespace

HRESULT CDependencyGen1::LinkItem2Doc(BSTR bstrFile, BSTR bstrItemId, BSTR bstrItemRev, BSTR bstrItemDesc,
                                      BSTR bstrConfigName, VARIANT_BOOL bNew) {
  return Run(L"LinkItem2Doc",
             [&] {
               return TraceArguments{TraceText(bstrFile), TraceText(bstrItemId), TraceText(bstrItemRev),
                                     TraceText(bstrItemDesc), TraceText(bstrConfigName), TraceNumber(bNew)};
             },
             [&]() -> HRESULT {
               const std::wstring fileKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFile));
               if (m_mapFilesOrder.find(fileKey) == m_mapFilesOrder.end())
                 RaiseGeneratorError(E_NO_PARENT_FILE, ItemNotInModelMessage(fileKey));

               const std::wstring itemId = ToUpper(BstrToWstring(bstrItemId));
               const std::wstring itemRev = ToUpper(BstrToWstring(bstrItemRev));
               CAssemblyFile* file = FindFile(fileKey);
               if (file == nullptr) return S_OK;
               const std::wstring config(ConfigOrDefault(BstrToWstring(bstrConfigName)));

               // A file that is only opened keeps its items: a call that names the item it already
               // has is ignored, any other is refused. Neither leaves anything behind in the node.
               if (file->GetFileAction() == L"Open") {
                 const CPdmObject* current = file->FindItem(config);
                 const std::wstring currentId = current ? current->Get(L"ITEM.ITEM_KEY", false) : std::wstring();
                 const std::wstring currentRev = current ? current->Get(L"ITEM.REVISION", false) : std::wstring();
                 if (currentId == itemId && currentRev == itemRev) {
                   Trace().WriteLine(L"#### File is not EDITABLE - call is ignored");
                   Trace().Flush();
                   return S_OK;
                 }
                 RaiseGeneratorError(E_MODEL_FILE_IS_NOT_EDITABLE, NotEditableMessage(*file));
               }

               // The first item of a file, or the item of its main configuration, is its main item.
               const bool isMain = file->ItemCount() == 0 || file->MainConfiguration() == config;
               CPdmObject& item = file->FindOrCreateItem(config);

               item.Set(L"ITEM.ITEM_KEY", itemId, false);
               item.Set(L"ITEM.REVISION", itemRev, false);
               item.Set(L"ITEM.CAD_INSTANCE_NAME", config, false);
               item.Set(L"ITEM.ORIGINATING_APP", file->OriginatingApplication(), false);
               if (isMain) {
                 item.Set(L"ITEM.ORIGINATING_ITEM", L"Yes", false);
                 file->SetMainConfiguration(config);
               } else {
                 item.Set(L"ITEM.ORIGINATING_ITEM", L"No", false);
               }
               item.Set(L"ITEM.OBJECT_TYPE", L"Item", false);

               const std::wstring status = item.Get(L"ITEM.STATUS", false);
               const std::wstring revision = item.Get(L"ITEM.REVISION", false);
               std::wstring action = item.Get(L"_ACTION", true);
               if (bNew == VARIANT_FALSE && (action.empty() || action == L"Create")) action = L"Update";

               const long startCode = action.empty() ? GetActionType(file->GetFileAction()) : GetActionType(action);
               const long code = ItemActionCode(status, revision, startCode, VARIANT_FALSE);
               const std::wstring newAction = GetActionText(code);

               std::wstring statusText;
               switch (code) {
                 case 0: {
                   const std::wstring description = BstrToWstring(bstrItemDesc);
                   item.Set(L"ITEM.ITEM_NAME", description.empty() ? fileKey : description, false);
                   break;
                 }
                 case 1:
                   item.Set(L"ITEM.ITEM_NAME", BstrToWstring(bstrItemDesc), false);
                   break;
                 case 2: {
                   // The status the server knows: the item's own, else the one noted by an earlier
                   // call (which removed the attribute), else released.
                   statusText = status;
                   if (statusText.empty()) statusText = item.Get(L"_ITEM.STATUS", true);
                   if (statusText.empty()) statusText = L"RELEASED";
                   item.Set(L"_ITEM.STATUS", statusText, true);
                   break;
                 }
                 default:
                   break;
               }

               item.Set(L"_ACTION", newAction, true);
               item.Remove(L"ITEM.STATUS", false);

               if (code != 2) statusText = status.empty() ? std::wstring(L"UNDEFINED") : status;
               item.SetStatusCode(code == 0 ? 0 : GetStatusCode(code, statusText));
               return S_OK;
             });
}

HRESULT CDependencyGen1::LinkItem2Item(BSTR bstrParentFile, BSTR bstrConfigName, BSTR bstrChildItemId,
                                       BSTR bstrChildItemRev, BSTR bstrChildItemDesc, double dQuantity, long nFindNo,
                                       VARIANT_BOOL /*bNew*/) {
  return Run(L"LinkItem2Item",
             [&] {
               return TraceArguments{TraceText(bstrParentFile), TraceText(bstrConfigName), TraceText(bstrChildItemId),
                                     TraceText(bstrChildItemRev), TraceText(bstrChildItemDesc), TraceReal(dQuantity),
                                     TraceNumber(nFindNo)};
             },
             [&]() -> HRESULT {
               const std::wstring parentKey = CDepHelper::FileKeyOf(BstrToWstring(bstrParentFile));
               CAssemblyFile* parent = FindFile(parentKey);
               if (parent == nullptr) RaiseGeneratorError(E_NO_PARENT_FILE, ItemNotInModelMessage(parentKey));
               if (parent->GetFileAction() == L"Open")
                 RaiseGeneratorError(E_MODEL_FILE_IS_NOT_EDITABLE, NotEditableMessage(*parent));

               // Without a configuration the main item must be there for the child; the link
               // itself names "Default" then, as file links do, so that a later call naming
               // "Default" replaces it.
               const std::wstring config = BstrToWstring(bstrConfigName);
               const std::wstring parentConfig = config.empty() ? parent->MainConfiguration() : config;
               if (parentConfig.empty())
                 RaiseGeneratorError(E_MISSING_PARENT_ITEM,
                                     L"Parent file " + BstrToWstring(bstrParentFile) + L" has no item.");
               if (!parent->HasItem(parentConfig))
                 RaiseGeneratorError(E_MISSING_NAMED_PARENT_ITEM,
                                     L"Parent item with configname = " + parentConfig + L" not found.");

               // A child item is known only by its identifier: without one there is nothing to link.
               const std::wstring childKey = ToUpper(BstrToWstring(bstrChildItemId));
               if (childKey.empty()) return E_INVALIDARG;

               const std::wstring linkConfig(ConfigOrDefault(config));
               const std::wstring childConfig = L"Default";
               const std::wstring linkKey = MakeLinkKey(parentKey, linkConfig, childKey, childConfig);
               PoolPtr<CFileLink> link =
                   NewLink(parentKey, childKey, kItemLinkMask, dQuantity, nFindNo, linkConfig, childConfig);
               m_mapFileLinks.insert_or_assign(linkKey, std::move(link));
               return S_OK;
             });
}
