// What a user does in the Office applications that no member of their object models does for the
// suite: clicking a command-bar control, inserting objects, pictures, fields and sheets, starting a
// new plan, and Outlook's options. Tests build their documents and play the user with these; each
// answers S_OK or the failure with its description on the thread (as a failed call would).
#pragma once

#include <string>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"

namespace office::user {

// A click on a command-bar control: every button of the application with the same tag raises
// Click; a built-in control (Save, id 3) runs its command. A hidden or disabled control cannot be
// clicked.
HRESULT Click(IDispatch* control);

// Word, Insert > Object (linked or embedded) and Insert > Picture (linked or not), floating or in
// line with the text, at the end of the document.
HRESULT InsertWordObject(IDispatch* document, const std::wstring& file, bool link, bool floating);
HRESULT InsertWordPicture(IDispatch* document, const std::wstring& file, bool link, bool floating);
// A field (its instruction, such as L"DOCVARIABLE PdmDocHeader") in a new paragraph of the body,
// or of the last section's primary header or footer (made when missing).
enum class WordStory { Body, Header, Footer };
HRESULT InsertWordField(IDispatch* document, const std::wstring& instruction, WordStory story);

// Excel: an object on a sheet (counted from 1), linked or embedded; a new worksheet or chart sheet.
HRESULT InsertExcelObject(IDispatch* workbook, long sheet, const std::wstring& file, bool link);
HRESULT AddExcelSheet(IDispatch* workbook, const std::wstring& name, bool chart);

// PowerPoint: a picture or a movie on a slide (counted from 1), linked or embedded; a new slide.
HRESULT InsertPowerPointPicture(IDispatch* presentation, long slide, const std::wstring& file, bool link);
HRESULT InsertPowerPointMedia(IDispatch* presentation, long slide, const std::wstring& file, bool link);
HRESULT AddPowerPointSlide(IDispatch* presentation);

// Word, Excel, PowerPoint and Project: File > New (a document of the application's own kind).
HRESULT NewDocument(IDispatch* application, IDispatch** document);

// Outlook's options: mail written in Word (inspectors then report editor type 4), and the
// customised form pages an item's inspector reports (-1: the count cannot be read).
void SetWordAsMailEditor(bool word);
HRESULT SetModifiedFormPages(IDispatch* mailItem, long count);
// A mail that arrives in the Inbox, sent at `sentOn` (an OLE date, local time); the item in *item.
HRESULT ReceiveMail(const std::wstring& subject, double sentOn, IDispatch** item);

}  // namespace office::user
