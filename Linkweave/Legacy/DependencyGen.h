// The legacy generator: keeps no model, every call writes straight into one request document
//   <Request><Method><Name>Register|Checkin</Name><ORIGINATING_APP>..</ORIGINATING_APP>
//     <FILE><FileName/><FileFormat/><AppFormatType/><_ACTION/>[<_OBJECT_LOCK/>]<DOC>..</DOC>[<ITEM>..</ITEM>]
//       <DATASET>..</DATASET></FILE>...
//     <Link>[<Quantity/>][<FindNo/>]<Type/><FILE><FileName/></FILE><FILE><FileName/></FILE></Link>...
//     <ITEM>..</ITEM>... <PDM_Link><_UNLINK/><Quantity/>[<FindNo/>]<ITEM>..</ITEM><ITEM>..</ITEM></PDM_Link>...
//   </Method></Request>
// and XML hands out the document's text. Every value is the text of its own element. An operation
// that fails leaves the request as it was before the call.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Interfaces/Linkweave.h"
#include "Linkweave/GeneratorMethod.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/Xml/Dom.h"

class CDependencyGen : public ComObject<DispatchImpl<IDependencyGen>, SupportErrorInfoImpl<IDependencyGen>> {
 public:
  // An empty request (Request and Method) and the trace file.
  CDependencyGen();

  // Stores the creator's arguments (a flag is true only when it is exactly VARIANT_TRUE) and writes
  // the method's Name and ORIGINATING_APP. E_INVALIDARG for a text that XML cannot carry (nothing is
  // written then); E_POINTER without a request document.
  HRESULT Initialise(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc, VARIANT_BOOL bManualVerDoc,
                     VARIANT_BOOL bManualIdDset, VARIANT_BOOL bManualVerDset, VARIANT_BOOL bManualIdItem,
                     VARIANT_BOOL bManualVerItem, BSTR bstrUserName, BSTR bstrOriginatingApplication);

  // ---- IDependencyGen ----
  HRESULT AddFile(BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType, BSTR bstrCallingAppVersion,
                  BSTR bstrPdmDocHeader, VARIANT varAttribs, VARIANT_BOOL bAddItem, BSTR bstrConfigName,
                  BSTR bstrOriginatingApplication) override;
  HRESULT LinkDocs(BSTR bstrFile1, BSTR bstrFile2, long nLinkMask, double dQuantity, long nFindNo) override;
  HRESULT LinkItem2Doc(BSTR bstrFile, BSTR bstrItemId, BSTR bstrItemRev, BSTR bstrItemDesc, BSTR bstrConfigName,
                       VARIANT_BOOL bNew) override;
  HRESULT LinkItem2Item(BSTR bstrParentFile, BSTR bstrConfigName, BSTR bstrChildItemId, BSTR bstrChildItemRev,
                        BSTR bstrChildItemDesc, double dQuantity, long nFindNo, VARIANT_BOOL bNew) override;
  HRESULT get_XML(BSTR* pVal) override;
  HRESULT get_Checkin(VARIANT_BOOL* pVal) override;
  HRESULT put_Checkin(VARIANT_BOOL newVal) override;
  HRESULT UpdateQuantity(BSTR bstrParentFile, BSTR bstrChildFile, double dQuantity) override;
  HRESULT AddManualIDs(BSTR bstrFullName, BSTR bstrDocId, BSTR bstrDocRev, BSTR bstrDsetId, BSTR bstrDsetRev,
                       BSTR bstrItemId, BSTR bstrItemRev) override;
  HRESULT UpdateLinkMask(BSTR bstrParentFile, BSTR bstrChildFile, long nLinkMask) override;

  // ---- What the creator stored ----
  const std::wstring& CreatorFileName() const { return m_fileName; }
  const std::wstring& UserName() const { return m_userName; }
  const std::wstring& OriginatingApplication() const { return m_originatingApplication; }
  bool CheckinFlag() const { return m_checkin; }
  CGeneratorTrace& Trace() { return m_trace; }

  // Number formats of the request: a quantity with six decimals and a point ("2.500000"), a find
  // number with at least four digits ("0007").
  static std::wstring FormatQuantity(double quantity);
  static std::wstring FormatFindNo(long findNo);

 private:
  // Runs one member: the trace line "#### IDependencyGen::<method>" and the argument lines when
  // `traced`, then the body; a COM error becomes its HRESULT, any other failure E_FAIL.
  HRESULT Run(std::wstring_view method, bool traced, std::initializer_list<std::wstring> arguments,
              const std::function<HRESULT()>& body);
  // The method element, raising E_POINTER when there is no request document.
  Xml::Node& Method();
  // The first Link that holds a FILE of each key, in either order (null when none).
  Xml::Node FindLink(const std::wstring& fileKey1, const std::wstring& fileKey2) const;
  // The steps of Initialise; may throw.
  HRESULT Store(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc, VARIANT_BOOL bManualVerDoc,
                VARIANT_BOOL bManualIdDset, VARIANT_BOOL bManualVerDset, VARIANT_BOOL bManualIdItem,
                VARIANT_BOOL bManualVerItem, BSTR bstrUserName, BSTR bstrOriginatingApplication);
  void UpdateLink(BSTR bstrParentFile, BSTR bstrChildFile, const std::function<void(Xml::Node&)>& change);

  // ---- What the request holds, found without a walk of the request ----
  // Each query below answers as the selection under the method element it stands for would: the
  // elements it looks at are only ever appended there, so the first one noted is the first in the
  // document. Values are noted as they were written (the texts the selection would compare).

  // An ITEM of a FILE, with the texts of its ITEM_KEY and REVISION when it has them.
  struct ItemNote {
    Xml::Node node;
    std::optional<std::wstring> key;
    std::optional<std::wstring> revision;
  };
  // A FILE and its ITEMs in document order.
  struct FileNote {
    Xml::Node node;
    std::vector<ItemNote> items;
  };
  using ItemIdentity = std::pair<std::wstring, std::wstring>;  // key, revision

  // The first FILE of a file key, null when there is none.
  FileNote* FirstFileOf(const std::wstring& fileKey);
  // Checks a file for a link or an item with the file check and raises its failure (code and
  // message as the check gives them); the file's first FILE.
  FileNote& CheckFile(const std::wstring& fileKey, std::wstring_view nameForMessages);
  // Counts an item's identity in or out of the items the request holds (when it has both texts).
  void CountItem(const ItemNote& item, long change);
  // Whether an ITEM of a FILE, or one directly under the method, has that key and revision.
  bool ItemInRequest(const std::wstring& key, const std::wstring& revision) const;
  // Sets (or appends) the key and the revision of a FILE's ITEM, each when given, and notes them.
  void SetItemIdentity(ItemNote& item, const std::wstring* key, const std::wstring* revision);

  Xml::Document m_document;
  Xml::Node m_method;

  std::unordered_map<std::wstring, std::vector<FileNote>> m_files;  // by FileName
  std::set<std::pair<std::wstring, std::wstring>> m_datasets;       // (FileName, DATASET/_CLIENT_PATH)
  // The first Link of two files (the smaller key first), and the first Link that holds a file (the
  // answer for a file asked with itself).
  std::map<std::pair<std::wstring, std::wstring>, Xml::Node> m_linkOfPair;
  std::unordered_map<std::wstring, Xml::Node> m_linkOfFile;
  // How many ITEMs of FILEs and of the method have each key and revision.
  std::map<ItemIdentity, size_t> m_items;
  // The (parent, child) item identities of the PDM_Links.
  std::set<std::pair<ItemIdentity, ItemIdentity>> m_itemLinks;

  std::wstring m_fileName;
  std::wstring m_userName;
  std::wstring m_originatingApplication;
  bool m_checkin = false;
  bool m_manualIdDoc = false;
  bool m_manualVerDoc = false;
  bool m_manualIdDset = false;
  bool m_manualVerDset = false;
  bool m_manualIdItem = false;
  bool m_manualVerItem = false;

  CGeneratorTrace m_trace;
};
