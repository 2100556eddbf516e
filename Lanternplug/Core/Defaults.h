// clsDefultsWrapper: default attribute values for new PDM objects and links, read from
// "defaults.xml" in the DOWNLOAD_DIR folder. The file, found by path from anywhere in the document:
//
//   <DEFAULTS>
//     <OBJECT_DEF TITLE="Item">
//       <TEMPLATE ID="Standard" PREFERRED="1">
//         <ATTRS><ATTR ATTR_NAME="ITEM.UNIT" DEFAULT_VALUE="pcs"/><!-- a comment --></ATTRS>
//       </TEMPLATE>
//       <LINKS>
//         <LINK_DEF TITLE="Assembly">
//           <TEMPLATE ID="..." PREFERRED="0"><ATTRS>...</ATTRS></TEMPLATE>
//           <ATTRS><ATTR ATTR_NAME="QTY" DEFAULT_VALUE="1"/></ATTRS>
//         </LINK_DEF>
//       </LINKS>
//     </OBJECT_DEF>
//   </DEFAULTS>
//
// The template list of an object type is made of its TEMPLATE children (each with ID and
// PREFERRED; PREFERRED 1 marks the preferred one). Titles, ids and names go into the paths as XPath
// string literals, so any text is looked up as it stands.
//
// A name/value result is a two-dimensional array of VARIANTs (0 to 1, 0 to n-1) over the n child
// nodes of the chosen ATTRS: (0, i) the ATTR_NAME of child i, (1, i) its DEFAULT_VALUE; a comment or
// a missing attribute leaves its cells empty.
#pragma once

#include <string>

#include "Interfaces/Lanternplug.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Xml/Dom.h"

namespace officecore {

class clsDefultsWrapper : public ComObject<DispatchImpl<_clsDefultsWrapper>> {
 public:
  // Loads the file; when it does not load no error is raised: the thread's error description says
  // " Can not load file :" with the path, and every lookup finds nothing.
  clsDefultsWrapper();

  bool Loaded() const { return loaded_; }

  // The ids of the object type's templates, the preferred one first (one-dimensional array of
  // VARIANTs); empty when the type is missing or has no templates.
  _variant_t GetObjectDefTypeList(const std::wstring& objectTitle);
  // The name/value result of a template of the object type (empty id: the preferred template).
  _variant_t GetObjectDefaultValues(const std::wstring& objectTitle, const std::wstring& templateId);
  // The same for a link type of the object type.
  _variant_t GetLinkDefaultValues(const std::wstring& objectTitle, const std::wstring& linkTitle,
                                  const std::wstring& templateId);
  // The default of one attribute: of the link type's own ATTRS when a link title is given, else of
  // the object type's first template.
  std::wstring GetAttributeDefaultValue(const std::wstring& objectTitle, const std::wstring& attributeName,
                                        const std::wstring& linkTitle);

  // The file: the DOWNLOAD_DIR folder followed by "defaults.xml".
  static std::wstring FilePath();

 private:
  bool loaded_ = false;
  Xml::Document document_;
};

}  // namespace officecore
