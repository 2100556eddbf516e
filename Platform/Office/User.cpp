/*
 * Plays a user's actions in the Office applications on their native objects. Each entry point
 * takes the dispatch object it acts on, checks that it is the expected native class and still
 * alive, and calls that object's own method. Every body runs inside Run, so an Error thrown by
 * Fail or by the object becomes the HRESULT that FailWithError returns, with its text.
 * Out-parameters are set to null before the action runs, so a failure leaves them null.
 */
#include "Platform/Office/User.h"

#include <functional>

#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/CommandBars.h"
#include "Platform/Office/Excel.h"
#include "Platform/Office/Outlook.h"
#include "Platform/Office/PowerPoint.h"
#include "Platform/Office/Project.h"
#include "Platform/Office/Word.h"

namespace office::user {

namespace {

// S_OK when the action returns; an Error thrown anywhere inside it becomes FailWithError's result
// with its code and text. Exceptions of any other type are not caught here.
HRESULT Run(const std::function<void()>& action) {
  try {
    action();
    return S_OK;
  } catch (const Error& e) {
    return FailWithError(e.hr, e.text);
  }
}

// Native<T> gives null when p is null or is another class, and that fails with E_INVALIDARG naming
// `what`. CheckAlive may then throw as well. The local ComPtr is released on return, so the
// reference relies on the caller's own reference to p.
template <class T>
T& Require(IDispatch* p, const wchar_t* what) {
  ComPtr<T> object = Native<T>(p);
  if (!object) Fail(E_INVALIDARG, std::wstring(L"The object is no ") + what + L".");
  object->CheckAlive();
  return *object;
}

}  // namespace

HRESULT Click(IDispatch* control) {
  return Run([&] { Require<CommandBarControl>(control, L"command-bar control").Click(); });
}

HRESULT InsertWordObject(IDispatch* document, const std::wstring& file, bool link, bool floating) {
  return Run([&] { Require<WordDocument>(document, L"Word document").InsertObject(file, link, floating, false); });
}

HRESULT InsertWordPicture(IDispatch* document, const std::wstring& file, bool link, bool floating) {
  return Run([&] { Require<WordDocument>(document, L"Word document").InsertObject(file, link, floating, true); });
}

HRESULT InsertWordField(IDispatch* document, const std::wstring& instruction, WordStory story) {
  return Run([&] {
    WordDocument& doc = Require<WordDocument>(document, L"Word document");
    // The body's part is the main part; a header or footer part comes from AddHeader, whose flag
    // picks the footer.
    std::string part = story == WordStory::Body ? doc.MainPart() : doc.AddHeader(story == WordStory::Footer);
    doc.InsertField(part, instruction);
  });
}

HRESULT InsertExcelObject(IDispatch* workbook, long sheet, const std::wstring& file, bool link) {
  return Run([&] {
    // Sheets count from 1: sheet 1 becomes index 0. Zero or a negative number fails before the
    // workbook is checked; too high a number is left to Workbook::InsertObject.
    if (sheet < 1) Fail(DISP_E_BADINDEX, L"Sheets are counted from 1.");
    Require<Workbook>(workbook, L"workbook").InsertObject(static_cast<std::size_t>(sheet - 1), file, link);
  });
}

HRESULT AddExcelSheet(IDispatch* workbook, const std::wstring& name, bool chart) {
  return Run([&] { Require<Workbook>(workbook, L"workbook").AddSheet(name, chart); });
}

HRESULT InsertPowerPointPicture(IDispatch* presentation, long slide, const std::wstring& file, bool link) {
  return Run([&] {
    if (slide < 1) Fail(DISP_E_BADINDEX, L"Slides are counted from 1.");
    // Slide 3 becomes index 2. The picture and media entry points differ only in the last argument
    // passed to AddPicture.
    Require<Presentation>(presentation, L"presentation").AddPicture(static_cast<std::size_t>(slide - 1), file, link, false);
  });
}

HRESULT InsertPowerPointMedia(IDispatch* presentation, long slide, const std::wstring& file, bool link) {
  return Run([&] {
    if (slide < 1) Fail(DISP_E_BADINDEX, L"Slides are counted from 1.");
    Require<Presentation>(presentation, L"presentation").AddPicture(static_cast<std::size_t>(slide - 1), file, link, true);
  });
}

HRESULT AddPowerPointSlide(IDispatch* presentation) {
  return Run([&] { Require<Presentation>(presentation, L"presentation").AddSlide(); });
}

HRESULT NewDocument(IDispatch* application, IDispatch** document) {
  // A null out-pointer is returned directly, not through Run, so no error description is set for
  // it.
  if (!document) return E_POINTER;
  *document = nullptr;
  return Run([&] {
    Application& app = Require<Application>(application, L"Office application");
    ComPtr<Document> doc;
    // Word's NewDocument returns a ComPtr<WordDocument>, so it is rewrapped as a ComPtr<Document>
    // from the raw pointer. The Outlook case throws, so *document stays null.
    switch (app.Kind()) {
      case AppKind::Word: doc = ComPtr<Document>(static_cast<WordApplication&>(app).NewDocument(L"", true).get()); break;
      case AppKind::Excel: doc = static_cast<ExcelApplication&>(app).NewWorkbook(L""); break;
      case AppKind::PowerPoint: doc = static_cast<PowerPointApplication&>(app).NewPresentation(true); break;
      case AppKind::Project: doc = static_cast<ProjectApplication&>(app).NewPlan(); break;
      case AppKind::Outlook: Fail(E_INVALIDARG, L"Outlook makes items, not documents (CreateItem).");
    }
    *document = static_cast<IDispatch*>(doc.Detach());
  });
}

void SetWordAsMailEditor(bool word) { office::SetWordAsMailEditor(word); }

HRESULT ReceiveMail(const std::wstring& subject, double sentOn, IDispatch** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  return Run([&] {
    // Fails unless an Outlook application is live.
    if (LiveApplications(AppKind::Outlook).empty()) Fail(E_FAIL, L"Outlook is not running.");
    ComPtr<MailItem> received = office::ReceiveMail(subject, sentOn);
    *item = static_cast<IDispatch*>(received.get());
    (*item)->AddRef();
  });
}

HRESULT SetModifiedFormPages(IDispatch* mailItem, long count) {
  return Run([&] { office::SetModifiedFormPages(Require<MailItem>(mailItem, L"mail item"), count); });
}

}  // namespace office::user
