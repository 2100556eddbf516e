// Reads one reply of the PDM server: loads it into a DOM, decides whether the server reports
// success, keeps the identifier of the server's message when it does not, and offers the node and
// attribute reads that the requests use to pick their results out of the reply.
//
// One-method reply: MethodResponse with ResultCode, optional Messages/Message (@ID, @Desc) and the
// results under UvoResult. Multi-method reply: Response with one MethodResponse per method. A
// ResultCode of "Ok" or "Warning" is success (exact comparison); anything else is failure. A reply
// wrapped in "<![CDATA[" ... "]]>" (white space around it aside) is unwrapped first. Positions in
// the XPaths are plain XPath ("Message[1]" is the first message).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "Platform/OleAuto/OleAuto.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Platform/Xml/Dom.h"

namespace hubrelay {

// The message identifier with which the server says it is blocked.
inline constexpr const wchar_t* kServerIsBlocked = L"E-060006-SERVER_IS_BLOCKED";

// Where a reply carries a table: its data element, and the data's rows (a row's attributes are its
// values, one a column).
inline constexpr const wchar_t* kReplyDataPath = L"//MethodResponse/UvoResult/xml/rs:data";
inline constexpr const wchar_t* kReplyRowsPath = L"//MethodResponse/UvoResult/xml/rs:data/z:row";
// The first of those rows.
inline constexpr const wchar_t* kReplyFirstRowPath = L"//MethodResponse/UvoResult/xml/rs:data/z:row[1]";

// Tells the user in the "Server Error!" box that a reply of the server cannot be read and why ("the
// reply has no node ..."), then raises _com_error(E_FAIL). For the readers of replies that find the
// server's reply lacking what they need.
[[noreturn]] void RaiseUnreadableReply(std::wstring_view why, const char* source, int line);

// ---- Tables read from replies ----
// Every table the hub builds from a reply (rows x columns of cells) is bounded in its cells by the
// setting HUBRELAY_MAX_TABLE_CELLS, by default two million, the most elements and attributes the
// XML loader reads of a reply by default (PLATFORM_XML_MAX_NODES), and so the most cells a reply
// can carry values for: a reply of a few hundred kilobytes can otherwise ask for gigabytes (a wide
// first row over many rows).
inline constexpr const char* kMaxTableCellsSetting = "HUBRELAY_MAX_TABLE_CELLS";
inline constexpr long kDefaultMaxTableCells = 2'000'000;

// The bound on the cells of a table: the setting's positive whole number, else the default (a value
// that cannot be used is named on the standard error).
long MaxTableCells();

// Tells the user in the "Server Error!" box that a table of the reply passes `bound` (`rows` rows,
// at least `columns` columns) and was not read, then raises _com_error(E_FAIL).
[[noreturn]] void RaiseTableTooLarge(std::size_t rows, std::size_t columns, long bound, const char* source, int line);

// A table of `rows` x `columns` cells about to be made: refused as RaiseTableTooLarge says when it
// passes MaxTableCells(), before any of its memory is taken.
void CheckTableCells(std::size_t rows, std::size_t columns, const char* source, int line);

// A check of what the server's reply holds. Holds: the trace line a passed assertion writes
// (TraceCheckHeld). Fails: RaiseUnreadableReply with the text `why()` gives.
template <typename Why>
void CheckReply(bool holds, const char* expression, const char* source, int line, Why&& why) {
  if (!holds) RaiseUnreadableReply(why(), source, line);
  TraceCheckHeld(expression, source, line);
}

// The text of the first node the XPath selects below `node`; "" when none (or `node` is null).
std::wstring SelectNodeText(const Xml::Node& node, std::wstring_view xpath);

class CServerResponseParser {
 public:
  // Loads the reply (a temporary is taken over, not copied). A reply that cannot be read (empty,
  // or not XML) raises _com_error(E_FAIL) after the "Server Error!" box says so; the poster's
  // failed-post text raises it without a second box (the poster has told that failure already).
  explicit CServerResponseParser(std::wstring reply);
  // Loads a reply that the caller keeps (a large one it hands on as it is): no copy of the text is
  // made, and `reply` must outlive the parser.
  struct Borrowed {};
  static constexpr Borrowed kBorrowed{};
  CServerResponseParser(std::wstring_view reply, Borrowed);
  // Loads a reply as the poster handed its bytes over (taken over, read where they lie): the reply
  // is held as those bytes and as the tree, with no wide copy made.
  explicit CServerResponseParser(ServerReply reply);
  virtual ~CServerResponseParser();
  CServerResponseParser(const CServerResponseParser&) = delete;
  CServerResponseParser& operator=(const CServerResponseParser&) = delete;

  // The success decision for a one-method reply. A multi-method reply answers false here (and a
  // blocked server is told to the user). A reply without any result code cannot be decided: it is
  // reported as unreadable and raises _com_error(E_FAIL).
  bool Ok();
  // The success decision for a multi-method reply: every MethodResponse succeeded (false without
  // any). The last message then lists the failing methods' identifiers, one per line.
  bool AllMethodsOk();
  // The decision for one MethodResponse element; its message identifier goes to *message.
  bool IsMethodOk(const Xml::Node& methodResponse, std::wstring* message);

  // The reads below fail on a node or attribute the reply lacks as on a reply that cannot be read:
  // the "Server Error!" box names what is missing and _com_error(E_FAIL) is raised. A null node or
  // one that is no element, passed in by the caller, fails the caller's assertion instead.

  // Text of the node the XPath selects.
  std::wstring GetNodeValue(const std::wstring& xpath);
  // Text of the node selected below `node`, or "".
  std::wstring GetNodeValueOrEmpty(const Xml::Node& node, const std::wstring& xpath);
  // Value of the named attribute of the node the XPath selects.
  std::wstring GetAttributeAt(const std::wstring& xpath, const std::wstring& attribute);
  std::wstring GetAttribute(const Xml::Node& node, const std::wstring& attribute);
  std::wstring GetAttributeOrEmpty(const Xml::Node& node, const std::wstring& attribute);
  std::wstring GetElementAttribute(const Xml::Node& node, const _bstr_t& attribute);
  std::wstring GetElementAttributeOrEmpty(const Xml::Node& node, const _bstr_t& attribute);
  bool HasNode(const std::wstring& xpath);
  std::wstring GetLastMessage() const { return lastMessage_; }

  // Fills the map from the node's child elements (name -> text) or its attributes (name -> value).
  HRESULT GetAttributeMap(const Xml::Node& node, std::map<std::wstring, std::wstring>& map, bool childElements);

  Xml::Document GetDocument() const { return document_; }
  Xml::Node GetResponse() const { return response_; }
  // The reply text after unwrapping (of a reply loaded from its bytes: a wide copy of them).
  std::wstring Text() const;

 private:
  void LoadResponse(std::wstring_view reply);
  void LoadResponse(std::string_view reply);
  // The reply's document element, once the reply is loaded (a reply that is no XML is raised).
  void TakeResponse();
  // Whether the reply is empty or white space, or the poster's failed-post text.
  bool IsBlank() const;
  bool IsFailedPost() const;
  void ReportBlockedServer();
  // Why the loaded text is no reply: empty, or not XML (with the parser's reason and line).
  std::wstring UnreadableReason() const;
  // Reports a reply that cannot be read and raises _com_error(E_FAIL).
  [[noreturn]] void RaiseUnreadable(const std::wstring& why, int line) const;

  Xml::Node response_;
  std::wstring ownText_;   // the reply, unless it is borrowed
  std::wstring_view text_;
  ServerReply ownBytes_;   // the reply, when it came as bytes
  std::string_view bytes_;  // the reply's bytes after unwrapping; text_ is then empty
  bool fromBytes_ = false;
  Xml::Document document_;
  std::wstring lastMessage_;
};

}  // namespace hubrelay
