// The client's connection-information object, as a stand-in: created by its class id and called
// early-bound through IConnectionInfo (a dual interface: the same members by name through IDispatch).
// Every member answers from the connection component's state (Connect.h), read from its settings
// file on creation as "vixconn2.IConnect" reads it; a malformed settings file fails the creation.
//
// The tables are two-dimensional VARIANT arrays as MakeTable builds them: element (0, i) is the
// name of row i, element (1, i) its value.
//   ConnectionDetails   nine rows, always in this order, each value the ConnectionDetails row of
//                       that name in the state ("" when there is none): USER_NAME, USER_TYPE,
//                       PROJECT_ID, CONNECTION_NAME, DATABASE_NAME, DATABASE_TYPE, SERVER_VERSION,
//                       MANTEL_VERSION, DATABASE_INFO; in the settings file "connection.<name> = ...".
//   ClientInformation   four rows, in this order, from the ConfigDetails rows: ClientVersion,
//                       ClientHome, PortNumber, ServerName; in the settings file "config.<name> = ...".
//   ConfigDetails       every ConfigDetails row of the state, in its order.
#pragma once

#include <string>

#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"

namespace outside {

inline constexpr CLSID kConnectionInfoClsid = MakeGuid("{962B3A7B-E1EC-426C-ABB3-1743046DB8B5}");
// The name under which the class id is registered.
inline constexpr wchar_t kConnectionInfoProgId[] = L"vixconn2.ConnectionInfo";

struct IConnectionInfo : IDispatch {
  static constexpr IID kIid = MakeGuid("{20AA17DE-0E92-41F6-A5AF-449486A73C81}");
  // 1: the application ids logged in, a one-dimensional list of texts.
  virtual HRESULT LoggedInIds(VARIANT* ids) = 0;
  // 2: whether the client itself holds an open session.
  virtual HRESULT IsClientSessionOpen(VARIANT_BOOL* open) = 0;
  // 3: the session block for a connected application id, else "".
  virtual HRESULT SessionBlock(BSTR vendorId, BSTR* block) = 0;
  // 4: the configuration rows.
  virtual HRESULT ConfigDetails(VARIANT* details) = 0;
  // 5: whether a connection to the server exists for the application id ("" asks for any).
  virtual HRESULT IsConnected(BSTR vendorId, VARIANT_BOOL* connected) = 0;
  // 6, 7: the server's host and port, as the configuration rows ServerName and PortNumber give them.
  virtual HRESULT ServerName(BSTR* name) = 0;
  virtual HRESULT PortNumber(BSTR* port) = 0;
  // 8: the connection details (nine rows, above).
  virtual HRESULT ConnectionDetails(VARIANT* details) = 0;
  // 9: the client information (four rows, above).
  virtual HRESULT ClientInformation(VARIANT* info) = 0;

 protected:
  ~IConnectionInfo() = default;
};

inline constexpr DispMember kConnectionInfoMembers[] = {
    DispMethod<&IConnectionInfo::LoggedInIds>(L"LoggedInIds", 1),
    DispMethod<&IConnectionInfo::IsClientSessionOpen>(L"IsClientSessionOpen", 2).Bool(0),
    DispMethod<&IConnectionInfo::SessionBlock>(L"SessionBlock", 3),
    DispMethod<&IConnectionInfo::ConfigDetails>(L"ConfigDetails", 4),
    DispMethod<&IConnectionInfo::IsConnected>(L"IsConnected", 5).Bool(1),
    DispMethod<&IConnectionInfo::ServerName>(L"ServerName", 6),
    DispMethod<&IConnectionInfo::PortNumber>(L"PortNumber", 7),
    DispMethod<&IConnectionInfo::ConnectionDetails>(L"ConnectionDetails", 8),
    DispMethod<&IConnectionInfo::ClientInformation>(L"ClientInformation", 9),
};
inline constexpr DispatchTable kConnectionInfoTable(IConnectionInfo::kIid, kConnectionInfoMembers);
inline const DispatchTable& DispatchTableFor(IConnectionInfo*) { return kConnectionInfoTable; }

// A new object (the connection state is read first, as for the connection component).
HRESULT CreateConnectionInfo(REFIID riid, void** ppv);

}  // namespace outside
