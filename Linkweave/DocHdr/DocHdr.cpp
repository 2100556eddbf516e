/*
 * Parses a PDM document header from XML text into CDocHdr fields and writes those fields back as
 * header text. ParseInto reads each group's children in a fixed order. A missing required child,
 * or text that will not load, calls FailCheck, and ParseInto catches the _com_error it throws, so
 * fields set before the failure keep their values. Write emits the fields through CXmlTextWriter.
 */
#include "Linkweave/DocHdr/DocHdr.h"

#include "Linkweave/XmlHelpers.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Xml/Dom.h"

namespace {

// Shows the assertion box of a failed check and ends the parse (the parser catches the error).
[[noreturn]] void FailCheck(const wchar_t* condition, int line) {
  // The box's answer is not read: whichever button is pressed, the throw below follows.
  MessageBox(0, AssertionText(condition, line), kAssertionCaption,
             MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
  // Throws a _com_error that ParseInto catches, so every failed check ends the whole parse, not
  // just the current group.
  _com_issue_error(E_FAIL);
}

// Returns an empty node when nothing matches; only a failing HRESULT throws, so callers test the
// node before use.
Xml::Node SelectNode(const Xml::Node& context, const wchar_t* query) {
  Xml::Node found;
  HRESULT hr = context.selectSingleNode(query, found);
  if (FAILED(hr)) _com_issue_error(hr);
  return found;
}

// The text of a required child; the check fails when the child is missing.
std::wstring Required(const Xml::Node& parent, const wchar_t* child, const wchar_t* condition, int line) {
  // An empty element such as <ITEM_KEY/> is found and gives empty text; only an absent one fails
  // the check.
  Xml::Node node = SelectNode(parent, child);
  if (!node) FailCheck(condition, line);
  return node.text();
}

}  // namespace

std::wstring AssertionText(std::wstring_view condition, int line) {
  return L"( " + std::wstring(condition) + L"), DocHdr," + std::to_wstring(line);
}

CDocHdr::CDocHdr(BSTR text) { ParseInto(std::wstring_view(text ? text : L"", SysStringLen(text))); }

CDocHdr CDocHdr::Parse(std::wstring_view text) {
  CDocHdr header;
  header.ParseInto(text);
  return header;
}

void CDocHdr::ParseInto(std::wstring_view text) {
  // Returns before loading, so empty or null text leaves every field empty and shows no box.
  if (text.empty()) return;
  try {
    Xml::Document document;
    bool bLoadOk = document.loadXML(text);
    if (!bLoadOk) FailCheck(L"bLoadOk", 31);

    // (//DOC)[1] is the first DOC in document order at any depth; any later DOC elements are
    // ignored.
    if (Xml::Node doc = SelectNode(document, L"(//DOC)[1]")) {
      docId_ = Required(doc, L"DOC_KEY", L"spDocKeyNode != NULL", 45);
      docRevision_ = Required(doc, L"REVISION", L"spDocRevisionNode != NULL", 50);
      docStatus_ = Required(doc, L"STATUS", L"spDocStatusNode != NULL", 55);
      if (Xml::Node author = SelectNode(doc, L"AUTHOR")) docAuthor_ = author.text();
    }
    if (Xml::Node item = SelectNode(document, L"(//ITEM)[1]")) {
      itemId_ = Required(item, L"ITEM_KEY", L"spItemKeyNode != NULL", 74);
      itemRevision_ = Required(item, L"REVISION", L"spItemRevisionNode != NULL", 79);
      itemStatus_ = Required(item, L"STATUS", L"spItemStatusNode != NULL", 84);
    }
    if (Xml::Node dataset = SelectNode(document, L"(//DATASET)[1]")) {
      datasetId_ = Required(dataset, L"DSET_KEY", L"spDatasetKeyNode != NULL", 95);
      datasetRevision_ = Required(dataset, L"REVISION", L"spDatasetRevisionNode != NULL", 100);
      datasetName_ = Required(dataset, L"DSET_NAME", L"spDatasetNameNode != NULL", 105);
    }
    // These three are read after the groups, so a failed check in any group leaves them empty even
    // when the text has them.
    if (Xml::Node editable = SelectNode(document, L"(//EDITABLE)[1]")) fileEditable_ = editable.text();
    if (Xml::Node date = SelectNode(document, L"(//LOCKED_DATE)[1]")) lockedDate_ = date.text();
    if (Xml::Node time = SelectNode(document, L"(//LOCKED_TIME)[1]")) lockedTime_ = time.text();
  } catch (const _com_error&) {
    // The parse ends here; what was read so far stays.
  }
}

std::wstring CDocHdr::Write() const {
  CXmlTextWriter writer;
  writer.OpenElement(L"PdmDocHeader");
  writer.Element(L"EDITABLE", fileEditable_);
  if (!lockedDate_.empty()) writer.Element(L"LOCKED_DATE", lockedDate_);
  if (!lockedTime_.empty()) writer.Element(L"LOCKED_TIME", lockedTime_);
  // A group is written only with a non-empty key, but then every child is written, empty ones as
  // open-close pairs such as <AUTHOR></AUTHOR>.
  if (!docId_.empty()) {
    writer.OpenElement(L"DOC");
    writer.Element(L"DOC_KEY", docId_);
    writer.Element(L"REVISION", docRevision_);
    writer.Element(L"STATUS", docStatus_);
    writer.Element(L"AUTHOR", docAuthor_);
    writer.CloseElement();
  }
  if (!itemId_.empty()) {
    writer.OpenElement(L"ITEM");
    writer.Element(L"ITEM_KEY", itemId_);
    writer.Element(L"REVISION", itemRevision_);
    writer.Element(L"STATUS", itemStatus_);
    writer.CloseElement();
  }
  if (!datasetId_.empty()) {
    writer.OpenElement(L"DATASET");
    writer.Element(L"DSET_KEY", datasetId_);
    writer.Element(L"REVISION", datasetRevision_);
    writer.Element(L"DSET_NAME", datasetName_);
    writer.CloseElement();
  }
  writer.CloseElement();
  return writer.Text();
}
