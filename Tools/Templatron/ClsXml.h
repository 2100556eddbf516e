// The mapping document: the DOM tree of the mapping-template XML, built element by element and
// saved unchanged (no declaration, no indentation, UTF-8):
//
//   <OBJS UI_LABEL="MS_Office" UI_ICON="5">
//     <OBJ ID="SUMMARY" UI_LABEL="Summary" UI_ICON="5" integration="MS_Office" template="x.dot">
//       <ATTR ID="SUMMARY.TITLE" UI_LABEL="Title" UI_ICON="5" UI_TYPE="string" UI_LENGTH="256"
//             TO_PDM="1" TO_CAD="1"/> ...
//     </OBJ> ... (FILEATTRIBUTES, STATISTICS, CUSTOM)
//   </OBJS>
//
// AddNode, AddNodeToXml, getNode and addAttrToNode report their own failures (under their own
// names) and return nothing; the other operations raise theirs to the caller.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Xml/Dom.h"

namespace templatron {

class ModStart;

class ClsXml {
 public:
  explicit ClsXml(ModStart& start) : start_(start) {}

  // Creates the DOM document when there is none yet.
  void CreateDocument();
  // The root OBJS with its two attributes.
  void addObjs();
  // An OBJ under the root for a group ("Summary") of a template (its file name).
  void AddObj(const std::wstring& strObject, const std::wstring& strTemplate);
  // An ATTR under the group's OBJ for a property: its name, whether it maps to CAD, its type name.
  void AddAttr(const std::wstring& strObject, const std::wstring& strAttribute, bool toCad, const std::wstring& type);
  void Save(const std::wstring& path);

  // With an empty parent name: the first element of that name in the document, else a new one
  // appended to the document. With a parent name: a new element appended to the first element of
  // that name (to nothing when there is none).
  Xml::Node AddNode(const std::wstring& name, const std::wstring& parentName);
  // A new element, appended to the parent when there is one.
  Xml::Node AddNodeToXml(const Xml::Node& parent, const std::wstring& name);
  // The first node matching "//<parent>/<element>[@ID='<id>']", or nothing.
  Xml::Node getNode(const std::wstring& parentName, const std::wstring& elementName, const std::wstring& id);
  // Sets an attribute through an attribute node of the element's document (replacing one of the
  // same name).
  void addAttrToNode(const Xml::Node& element, const std::wstring& name, const std::wstring& value);

  const std::optional<Xml::Document>& Document() const { return doc_; }

 private:
  Xml::Document& Doc();
  // getNode's answers are kept until an element or an ID attribute that a kept selection names is
  // made, so that adding a property does not search the whole document again.
  void Touch(const std::wstring& elementName, bool idAttribute);

  struct Selection {
    std::wstring parent, element;
    Xml::Node node;
  };
  ModStart& start_;
  std::optional<Xml::Document> doc_;
  std::map<std::wstring, Selection> selections_;
};

}  // namespace templatron
