// CAD instances: AddCadLink counts the instances of a child under a parent file and configuration
// in the link's quantity and records each instance (by its CAD unique id) in the parent's child
// list; DelCadLink takes one instance away again.
#include "Linkweave/Dependency/DependencyGen1.h"

namespace {

std::wstring NotInModelMessage(const std::wstring& name) {
  return L"File " + name + L" doesn't exists in the dependency list.";
}

// The positions of both files; a file the model does not hold fails the call with the name the
// caller passed, the parent first.
std::pair<long, long> RequireLinkedFiles(const CDependencyModel& model, BSTR bstrFileName1, BSTR bstrFileName2,
                                         const std::wstring& parentKey, const std::wstring& childKey) {
  long parent = model.PositionOf(parentKey);
  if (parent < 0) RaiseGeneratorError(E_NO_PARENT_FILE, NotInModelMessage(BstrToWstring(bstrFileName1)));
  long child = model.PositionOf(childKey);
  if (child < 0) RaiseGeneratorError(E_NO_CHILD_FILE, NotInModelMessage(BstrToWstring(bstrFileName2)));
  return {parent, child};
}

// How far below 1 the quantity left after a removal may fall by rounding alone.
constexpr double kQuantityRounding = 1e-9;

}  // namespace

HRESULT CDependencyGen1::AddCadLink(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity,
                                    long nFindNo, BSTR bstrParentConfigName, BSTR bstrParentCadUniqueID,
                                    BSTR bstrChildConfigName, BSTR bstrChildCadUniqueID) {
  return Run(L"AddCadLink",
             [&] {
               return TraceArguments{TraceText(bstrFileName1), TraceText(bstrFileName2), TraceNumber(nLinkMask),
                                     TraceReal(dQuantity), TraceNumber(nFindNo), TraceText(bstrParentConfigName),
                                     TraceText(bstrParentCadUniqueID), TraceText(bstrChildConfigName),
                                     TraceText(bstrChildCadUniqueID)};
             },
             [&]() -> HRESULT {
               const std::wstring parentKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFileName1));
               const std::wstring childKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFileName2));
               const auto [parentPosition, childPosition] =
                   RequireLinkedFiles(*this, bstrFileName1, bstrFileName2, parentKey, childKey);
               CAssemblyFile* parent = FindFile(parentKey);
               CAssemblyFile* child = FindFile(childKey);
               if (!parent || !child) _com_issue_error(E_FAIL);  // an order entry without its node

               // A mask the request has no element for would be stored and sent as nothing.
               if (LinkElementOf(nLinkMask) == LinkElement::None) return E_INVALIDARG;

               // A neutral link: the child is a neutral format of the parent's document.
               if (IsNeutralLinkMask(nLinkMask)) {
                 // The parent is checked before the child is touched, so that a refused link leaves
                 // the child's items and document values as they were.
                 if (parent->GetFileAction() == L"Open") {
                   RaiseGeneratorError(E_MODEL_FILE_IS_NOT_EDITABLE,
                                       L"FileName '" + parent->GetFileName() + L"' is not editable.");
                 }
                 // Read before the child is cleared: parent and child may be the same node.
                 const std::wstring docKey = parent->GetDocValue(L"DOC.DOC_KEY", false);
                 const std::wstring docRevision = parent->GetDocValue(L"DOC.REVISION", false);
                 const std::wstring action = parent->GetFileAction();
                 ClearFile(*child);
                 child->SetFileValue(L"_DOC_KEY", docKey, true);
                 child->SetFileValue(L"_DOC_REVISION", docRevision, true);
                 child->SetFileValue(L"_ACTION", action, true);
               }

               const std::wstring parentConfig(ConfigOrDefault(BstrToWstring(bstrParentConfigName)));
               const std::wstring childConfig(ConfigOrDefault(BstrToWstring(bstrChildConfigName)));
               const std::wstring linkKey = MakeLinkKey(parentKey, parentConfig, childKey, childConfig);

               // The link and the instance are prepared before either is stored, and a link stored
               // for an instance that cannot be is taken away again, so that a failure leaves the
               // links and the child list in step.
               PoolPtr<CFileLink> newLink;
               auto existing = m_mapFileLinks.find(linkKey);
               if (existing == m_mapFileLinks.end()) {
                 newLink = NewLink(parentKey, childKey, nLinkMask, dQuantity, nFindNo, parentConfig, childConfig,
                                   childPosition);
               }
               CChildEntry instance{childPosition, BstrToWstring(bstrChildConfigName),
                                    BstrToWstring(bstrChildCadUniqueID)};
               CChildList& children = m_mapFileChildren[parentPosition];

               const bool linkAdded = newLink != nullptr;
               if (linkAdded) m_mapFileLinks.emplace(linkKey, std::move(newLink));
               try {
                 children.push_back(std::move(instance));
               } catch (...) {
                 if (linkAdded) m_mapFileLinks.erase(linkKey);
                 throw;
               }
               if (!linkAdded) {
                 // A further instance: only the quantity grows; mask, find number and
                 // configurations stay those of the first instance.
                 existing->second->SetQuantity(existing->second->Quantity() + dQuantity);
               }
               return S_OK;
             });
}

HRESULT CDependencyGen1::DelCadLink(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity,
                                    long nFindNo, BSTR bstrParentConfigName, BSTR bstrParentCadUniqueID,
                                    BSTR bstrChildConfigName, BSTR bstrChildCadUniqueID) {
  return Run(L"DelCadLink",
             [&] {
               return TraceArguments{TraceText(bstrFileName1), TraceText(bstrFileName2), TraceNumber(nLinkMask),
                                     TraceReal(dQuantity), TraceNumber(nFindNo), TraceText(bstrParentConfigName),
                                     TraceText(bstrParentCadUniqueID), TraceText(bstrChildConfigName),
                                     TraceText(bstrChildCadUniqueID)};
             },
             [&]() -> HRESULT {
               const std::wstring parentKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFileName1));
               const std::wstring childKey = CDepHelper::FileKeyOf(BstrToWstring(bstrFileName2));
               // A file the model does not hold can have neither links nor instances: naming one is
               // the caller's mistake, reported as AddCadLink reports it.
               const auto [parentPosition, childPosition] =
                   RequireLinkedFiles(*this, bstrFileName1, bstrFileName2, parentKey, childKey);

               // The link is found by its files and configurations; it goes when fewer than one
               // instance is left. Quantities are reals: a remainder that misses 1 only by the
               // rounding of the subtraction (1.4 less 0.4) still counts as one instance.
               const std::wstring linkKey = MakeLinkKey(parentKey, BstrToWstring(bstrParentConfigName), childKey,
                                                        BstrToWstring(bstrChildConfigName));
               auto link = m_mapFileLinks.find(linkKey);
               if (link != m_mapFileLinks.end()) {
                 const double left = link->second->Quantity() - dQuantity;
                 if (left >= 1.0 - kQuantityRounding) {
                   link->second->SetQuantity(left);
                 } else {
                   m_mapFileLinks.erase(link);
                 }
               }

               // The instance is found by the child and its CAD unique id; only the first match goes.
               auto list = m_mapFileChildren.find(parentPosition);
               if (list != m_mapFileChildren.end())
                 list->second.RemoveFirst(childPosition, BstrText(bstrChildCadUniqueID));
               return S_OK;
             });
}
