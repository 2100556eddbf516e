// Tab definitions and tab requests: the records of "TabsDefinition.xml", their loader,
// and the building of a tab's request from the object the container selected.
//
// Every child element of every element named TABS is one tab definition, in document order; its
// children LABEL, CONTROL_ID, IS_ACTIVEX and PARENT are required (a definition lacking one makes the
// whole file count as not loaded: no tabs), TEMPLATE/Request and VIX_TAB are optional. A request is
// the template filled by the shared template filler (Shared/TemplateFiller.h): two "%s" fields, the
// parent object's key then its revision, escaped. A template the filler refuses gives an empty
// request, as a tab without a template does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/OleAuto.h"

inline constexpr const wchar_t* kTabsDefinitionFile = L"TabsDefinition.xml";

// The kind of parent object whose key and revision fill a tab's template.
enum TabParentKind : long { TAB_PARENT_FILE = 0, TAB_PARENT_DOC = 1, TAB_PARENT_ITEM = 2, TAB_PARENT_NONE = 3 };

// One tab of the file, in file order.
class CTabDefinition {
 public:
  virtual ~CTabDefinition() = default;

  std::wstring requestTemplate;  // the whole XML text of TEMPLATE/Request; empty when there is none
  std::wstring controlId;        // CONTROL_ID: a ProgID or class id (ActiveX page) or a window class
  std::wstring label;            // LABEL
  bool isActiveX = false;        // IS_ACTIVEX is exactly "1"
  long parentKind = TAB_PARENT_FILE;
  // The configuration section (the first child element of VIX_TAB) as an IXMLDOMNode object (Platform/
  // Xml/NodeDispatch.h); null when there is none.
  ComPtr<IDispatch> section;
  // The ActiveX control created for the page; null for plain pages and until it exists.
  ComPtr<IUnknown> control;
};

// The seven strings the container sets with SetPreRequestData.
struct TabPreRequestData {
  std::wstring fileId, fileRev, docId, docRev, itemId, itemRev, selectedObjectType;
};

// Reads the definitions. False (and no records) when the file is missing, not well-formed, or a
// definition lacks a required child (`error` says which, when given).
bool LoadTabDefinitions(const std::wstring& path, std::vector<std::unique_ptr<CTabDefinition>>* tabs,
                        std::wstring* error = nullptr);

// The tab's request: empty for the parent kind none, an empty key or revision of the parent, no
// template, or a template the filler refuses.
std::wstring BuildTabRequest(const CTabDefinition& tab, const TabPreRequestData& data);
