// The events the Office stand-in raises, by outgoing interface: their ids, dispatch ids and
// argument lists. An add-in sinks them with an EventSink on the application (or the button, or the
// Inspectors collection), through its IConnectionPointContainer.
#pragma once

#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"

namespace office {

// Word's application: DocumentChange(), WindowActivate(Doc, Wn).
inline constexpr IID kWordApplicationEventsIid = MakeGuid("{3B5C1A7E-6D0F-4E2B-9A41-0C8D5E7F2A13}");
constexpr DISPID kWordDocumentChange = 3;
constexpr DISPID kWordWindowActivate = 10;
inline constexpr DispMember kWordApplicationEvents[] = {
    DispEvent<void()>(L"DocumentChange", kWordDocumentChange),
    DispEvent<void(IDispatch*, IDispatch*)>(L"WindowActivate", kWordWindowActivate),
};
inline constexpr DispatchTable kWordApplicationEventsTable(kWordApplicationEventsIid, kWordApplicationEvents);

// Excel's application: WorkbookOpen(Wb), WorkbookBeforeClose(Wb, Cancel by reference),
// WindowActivate(Wb, Wn).
inline constexpr IID kExcelApplicationEventsIid = MakeGuid("{8E4A2C61-0B3D-4F75-A1C9-5D2E7B04F386}");
constexpr DISPID kExcelWorkbookOpen = 0x61F;
constexpr DISPID kExcelWorkbookBeforeClose = 0x622;
constexpr DISPID kExcelWindowActivate = 0x614;
inline constexpr DispMember kExcelApplicationEvents[] = {
    DispEvent<void(IDispatch*)>(L"WorkbookOpen", kExcelWorkbookOpen),
    DispEvent<void(IDispatch*, VARIANT_BOOL*)>(L"WorkbookBeforeClose", kExcelWorkbookBeforeClose).Bool(1),
    DispEvent<void(IDispatch*, IDispatch*)>(L"WindowActivate", kExcelWindowActivate),
};
inline constexpr DispatchTable kExcelApplicationEventsTable(kExcelApplicationEventsIid, kExcelApplicationEvents);

// PowerPoint's application: PresentationClose(Pres) before a presentation closes,
// PresentationSave(Pres) once per completed save (after the file is written, Saved already true),
// WindowActivate(Pres, Wn).
inline constexpr IID kPowerPointApplicationEventsIid = MakeGuid("{914934C2-5A91-11CF-8700-00AA0060263B}");
constexpr DISPID kPowerPointPresentationClose = 2004;
constexpr DISPID kPowerPointPresentationSave = 2005;
constexpr DISPID kPowerPointWindowActivate = 2009;
inline constexpr DispMember kPowerPointApplicationEvents[] = {
    DispEvent<void(IDispatch*)>(L"PresentationClose", kPowerPointPresentationClose),
    DispEvent<void(IDispatch*)>(L"PresentationSave", kPowerPointPresentationSave),
    DispEvent<void(IDispatch*, IDispatch*)>(L"WindowActivate", kPowerPointWindowActivate),
};
inline constexpr DispatchTable kPowerPointApplicationEventsTable(kPowerPointApplicationEventsIid,
                                                                 kPowerPointApplicationEvents);

// Project's application offers its event interface for advising; the stand-in raises none of its
// events (the add-in handles none).
inline constexpr IID kProjectApplicationEventsIid = MakeGuid("{7B7597D0-0C9F-11D0-8C43-00A0C904DCD4}");

// Outlook's Inspectors collection: NewInspector(Inspector) when an inspector window is made.
inline constexpr IID kOutlookInspectorsEventsIid = MakeGuid("{5C7E9A13-2F4B-4D86-B0A5-9E3C1D7F8B24}");
constexpr DISPID kOutlookNewInspector = 0xF001;
inline constexpr DispMember kOutlookInspectorsEvents[] = {
    DispEvent<void(IDispatch*)>(L"NewInspector", kOutlookNewInspector),
};
inline constexpr DispatchTable kOutlookInspectorsEventsTable(kOutlookInspectorsEventsIid, kOutlookInspectorsEvents);

// A command-bar button: Click(Ctrl, CancelDefault by reference), Ctrl being the clicked control.
inline constexpr IID kCommandBarButtonEventsIid = MakeGuid("{A1F39C27-7E50-4B1D-8C62-3F04D9E5B718}");
constexpr DISPID kCommandBarButtonClick = 1;
inline constexpr DispMember kCommandBarButtonEvents[] = {
    DispEvent<void(IDispatch*, VARIANT_BOOL*)>(L"Click", kCommandBarButtonClick).Bool(1),
};
inline constexpr DispatchTable kCommandBarButtonEventsTable(kCommandBarButtonEventsIid, kCommandBarButtonEvents);

}  // namespace office
