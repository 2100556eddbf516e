/*
 * Builds an XML request document behind a COM object. Each object call, link call or
 * classification builds one Method element apart from the document, and Commit appends it under
 * the Request root only after every part is built, so a call that throws adds nothing. Table
 * arguments arrive as two-dimensional SAFEARRAY variants, and ReadTable turns them into rows of
 * text; a wrong shape throws ArgumentError, which each entry point turns into an HRESULT plus
 * error info through Fail. ClassifyItem also numbers its Methods from classifications_, marks the
 * Request on its first commit, and can pass values through a converter it creates for that call.
 * It keeps its partial Method when the value table is not five columns wide.
 */
#include "Linkweave/PdmObjectGen.h"

#include <new>
#include <optional>

#include "Keelbase/DpOleVariant.h"
#include "Linkweave/LateBound.h"
#include "Linkweave/XmlHelpers.h"
#include "Platform/Com/ClassRegistry.h"

namespace {

// A wrong argument, reported with its own text.
struct ArgumentError {
  // The HRESULT the entry point returns; every throw in this file uses E_INVALIDARG.
  HRESULT hr;
  // Passed to Fail as the error description, so the caller sees which argument was wrong.
  std::wstring description;
};


// After ReferencedVariant, a VT_EMPTY value counts as a table of no rows rather than a wrong
// argument, so an omitted optional table is accepted.
bool IsEmptyTable(const VARIANT& v) { return ReferencedVariant(v).vt == VT_EMPTY; }

// The rows of a two-dimensional string table, each cell read as text. A value that is not such a
// table, or that has rows but fewer than `minColumns` columns, is a wrong argument.
struct Table {
  // Both counts stay 0 for an empty value; columns can exceed the minimum, and callers read only
  // the columns they need.
  long rows = 0;
  long columns = 0;
  std::vector<std::vector<std::wstring>> cells;  // [row][column]
};

// Checks run in order: empty, then rank, then width, then cells. With minColumns 2, a 3x1 table
// throws "... must be a table of at least 2 columns.", while a table with 0 rows passes whatever
// its width. Callers index row[0] to row[minColumns-1] and rely on this check.
Table ReadTable(VARIANT* value, const wchar_t* what, long minColumns) {
  Table table;
  if (IsEmptyTable(*value)) return table;
  CDpOleVariant2Dim view(value);
  SAFEARRAY* array = view.GetArrayPtr();
  // Anything that is not a two-dimensional array is rejected here, before the element counts are
  // read.
  if (!array || SafeArrayGetDim(array) != 2) {
    throw ArgumentError{E_INVALIDARG, std::wstring(what) + L" must be a two-dimensional table of strings."};
  }
  table.rows = view.GetNumElements(true);
  table.columns = view.GetNumElements(false);
  if (table.rows > 0 && table.columns < minColumns) {
    throw ArgumentError{E_INVALIDARG, std::wstring(what) + L" must be a table of at least " +
                                          std::to_wstring(minColumns) + L" columns."};
  }
  // A caller's table may start at any index: its cells are read from the lower bounds on.
  const long firstRow = view.GetLowerBound(true), firstColumn = view.GetLowerBound(false);
  // r and c are zero-based offsets added to the lower bounds. If rows start at 5, row 0 is read
  // from index 5, and cells come out in row order.
  for (long r = 0; r < table.rows; ++r) {
    std::vector<std::wstring> row;
    for (long c = 0; c < table.columns; ++c) {
      // Passing false attaches _bstr_t to the returned BSTR without copying it, so the BSTR is
      // freed when cell leaves scope.
      _bstr_t cell(view.GetString(firstRow + r, firstColumn + c, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
      row.push_back(cell.str());
    }
    table.cells.push_back(std::move(row));
  }
  return table;
}

// Wraps text as a BSTR variant, the form the XML helpers take for element values and attributes.
_variant_t VariantText(const std::wstring& s) { return _variant_t(s); }

// Every error return with a description goes through here, so the error info carries this class's
// ProgID and IID; the tests expect the source "Linkweave.PdmObjectGen".
HRESULT Fail(HRESULT hr, const std::wstring& description) {
  return FailWithError(hr, description, kProgIdPdmObjectGen, IID_IPdmObjectGen);
}

// Keeps the exception's HRESULT. It uses the description the exception carries and, when that is
// null, the system message for the code.
HRESULT FailFromComError(const _com_error& err) {
  _bstr_t description = err.Description();
  std::wstring text = !!description ? description.str() : err.ErrorMessage();
  return Fail(err.Error(), text);
}

const wchar_t kNoDocument[] = L"The request document could not be created.";

}  // namespace

// The Request root is created once and kept in request_, and every later Method is appended under
// it. If creation or appending yields no node or throws, ready_ stays false.
CPdmObjectGen::CPdmObjectGen() {
  try {
    Xml::Node request = document_.createElement(L"Request");
    if (request) request_ = document_.appendChild(request);
    ready_ = static_cast<bool>(request_);
  } catch (...) {
    ready_ = false;
  }
}

// A null out-pointer returns E_FAIL without error info. Otherwise *pVal is cleared before any
// other exit, so a failed call hands back null. Reading leaves the document unchanged and may be
// repeated.
HRESULT CPdmObjectGen::get_XML(BSTR* pVal) {
  if (!pVal) return E_FAIL;
  *pVal = nullptr;
  if (!ready_) return Fail(E_POINTER, kNoDocument);
  try {
    std::wstring text = document_.xml();
    if (text.empty()) return Fail(E_FAIL, L"The request could not be written as text.");
    *pVal = SysAllocString(std::wstring_view(text));
    // A null result from the allocation is reported as out of memory.
    return *pVal ? S_OK : E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The Method stays detached until Commit, which is what keeps a failed call out of the request. An
// element that cannot be created raises XML_E_BADNAME as a _com_error, which the entry points
// catch.
Xml::Node CPdmObjectGen::NewMethod(const wchar_t* methodName) {
  Xml::Node method = document_.createElement(L"Method");
  if (!method) _com_issue_error(Xml::XML_E_BADNAME);
  // Name goes in first, so it precedes every other child of the Method.
  AppendElementWithValue(document_, method, L"Name", VariantText(methodName));
  return method;
}

// Adds one ATTR child with id and value attributes; characters such as & and < are escaped when
// the document is written, as the tests show.
void CPdmObjectGen::AppendAttr(Xml::Node& attrs, const std::wstring& id, const std::wstring& value) {
  Xml::Node attr = AppendElement(document_, attrs, L"ATTR");
  SetAttribute(document_, attr, L"id", VariantText(id));
  SetAttribute(document_, attr, L"value", VariantText(value));
}

// The field table is read before anything is appended, so a wrong table throws before IN_OBJECT
// exists. ATTRs follow in a fixed order: key, revision, then the field rows.
void CPdmObjectGen::AppendObjectElement(Xml::Node& method, const ObjectArgs& object) {
  Table fields = ReadTable(object.fields, L"The additional fields", 2);
  std::wstring type = BstrToWstring(object.type);
  Xml::Node element = AppendElement(document_, method, L"IN_OBJECT");
  SetAttribute(document_, element, L"id", VariantText(type));
  Xml::Node attrs = AppendElement(document_, element, L"ATTRS");
  // Exact, case-sensitive match, so "File" takes the general rule and gives "File.File_KEY".
  bool file = type == L"FILE";
  // SysStringLen gives 0 for both a null and an empty BSTR, so either one omits the attribute.
  // Type "DOC" with key "D1" gives id "DOC.DOC_KEY"; type "FILE" gives "FILE.FILE_ID".
  if (SysStringLen(object.key) > 0) {
    AppendAttr(attrs, file ? L"FILE.FILE_ID" : type + L"." + type + L"_KEY", BstrToWstring(object.key));
  }
  if (SysStringLen(object.revision) > 0) {
    AppendAttr(attrs, file ? L"FILE.VERSION" : type + L".REVISION", BstrToWstring(object.revision));
  }
  // Column 0 is the attribute id and column 1 its value; ReadTable guarantees both exist whenever
  // there are rows.
  for (const auto& row : fields.cells) AppendAttr(attrs, row[0], row[1]);
}

// The only place a Method enters the request; if it cannot be appended, XML_E_HIERARCHY is raised.
void CPdmObjectGen::Commit(const Xml::Node& method) {
  if (!request_.appendChild(method)) _com_issue_error(Xml::XML_E_HIERARCHY);
}

HRESULT CPdmObjectGen::ObjectMethod(const wchar_t* methodName, const ObjectArgs& object, bool deleteAll) {
  if (!ready_) return Fail(E_POINTER, kNoDocument);
  try {
    Xml::Node method = NewMethod(methodName);
    AppendObjectElement(method, object);
    // PARAMS follows IN_OBJECT, inside the same Method.
    if (deleteAll) {
      Xml::Node params = AppendElement(document_, method, L"PARAMS");
      Xml::Node param = AppendElement(document_, params, L"PARAM");
      SetAttribute(document_, param, L"id", VariantText(L"DeleteAll"));
      SetAttribute(document_, param, L"value", VariantText(L"Yes"));
    }
    Commit(method);
    return S_OK;
  } catch (const ArgumentError& err) {
    return Fail(err.hr, err.description);
  } catch (const _com_error& err) {
    return FailFromComError(err);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, L"Out of memory.");
  }
}

// The link table is read first, so a wrong link table fails before either object is read. Children
// come in the order: first object, second object, IN_LINK.
HRESULT CPdmObjectGen::LinkMethod(const wchar_t* methodName, BSTR linkName, VARIANT* linkFields,
                                  const ObjectArgs& object1, const ObjectArgs& object2) {
  if (!ready_) return Fail(E_POINTER, kNoDocument);
  try {
    Table fields = ReadTable(linkFields, L"The additional link fields", 2);
    Xml::Node method = NewMethod(methodName);
    AppendObjectElement(method, object1);
    AppendObjectElement(method, object2);
    Xml::Node link = AppendElement(document_, method, L"IN_LINK");
    // objID repeats the first object's type; with DOC and ITEM the link gets objID "DOC".
    SetAttribute(document_, link, L"objID", VariantText(BstrToWstring(object1.type)));
    SetAttribute(document_, link, L"id", VariantText(BstrToWstring(linkName)));
    // With no rows, whether from an empty value or a zero-row table, IN_LINK gets no ATTRS child.
    if (fields.rows > 0) {
      Xml::Node attrs = AppendElement(document_, link, L"ATTRS");
      for (const auto& row : fields.cells) AppendAttr(attrs, row[0], row[1]);
    }
    Commit(method);
    return S_OK;
  } catch (const ArgumentError& err) {
    return Fail(err.hr, err.description);
  } catch (const _com_error& err) {
    return FailFromComError(err);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, L"Out of memory.");
  }
}

HRESULT CPdmObjectGen::CreateObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields) {
  // The address of the by-value parameter stays valid, because ObjectMethod finishes before this
  // returns.
  return ObjectMethod(L"CreateObj", {bstrObjectType, bstrKey, bstrRevision, &varAdditionalFields}, false);
}

HRESULT CPdmObjectGen::UpdateObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields) {
  return ObjectMethod(L"UpdateObj", {bstrObjectType, bstrKey, bstrRevision, &varAdditionalFields}, false);
}

HRESULT CPdmObjectGen::DeleteObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields,
                                    VARIANT_BOOL bDeleteAllVersions) {
  // Only VARIANT_TRUE (-1) asks for DeleteAll; another nonzero value such as 1 gives no PARAMS.
  return ObjectMethod(L"DeleteObj", {bstrObjectType, bstrKey, bstrRevision, &varAdditionalFields},
                      bDeleteAllVersions == VARIANT_TRUE);
}

HRESULT CPdmObjectGen::CreateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1,
                                  BSTR bstrKey1, BSTR bstrRevision1, VARIANT varAdditionalFields1,
                                  BSTR bstrObjectType2, BSTR bstrKey2, BSTR bstrRevision2,
                                  VARIANT varAdditionalFields2) {
  // The three link calls share LinkMethod and differ only in the Method name.
  return LinkMethod(L"CreateLink", bstrLinkName, &varAdditionalLinkFields,
                    {bstrObjectType1, bstrKey1, bstrRevision1, &varAdditionalFields1},
                    {bstrObjectType2, bstrKey2, bstrRevision2, &varAdditionalFields2});
}

HRESULT CPdmObjectGen::UpdateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1,
                                  BSTR bstrKey1, BSTR bstrRevision1, VARIANT varAdditionalFields1,
                                  BSTR bstrObjectType2, BSTR bstrKey2, BSTR bstrRevision2,
                                  VARIANT varAdditionalFields2) {
  return LinkMethod(L"UpdateLink", bstrLinkName, &varAdditionalLinkFields,
                    {bstrObjectType1, bstrKey1, bstrRevision1, &varAdditionalFields1},
                    {bstrObjectType2, bstrKey2, bstrRevision2, &varAdditionalFields2});
}

HRESULT CPdmObjectGen::DeleteLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1,
                                  BSTR bstrKey1, BSTR bstrRevision1, VARIANT varAdditionalFields1,
                                  BSTR bstrObjectType2, BSTR bstrKey2, BSTR bstrRevision2,
                                  VARIANT varAdditionalFields2) {
  return LinkMethod(L"DeleteLink", bstrLinkName, &varAdditionalLinkFields,
                    {bstrObjectType1, bstrKey1, bstrRevision1, &varAdditionalFields1},
                    {bstrObjectType2, bstrKey2, bstrRevision2, &varAdditionalFields2});
}

namespace {

// The outside value converter, created on first need within one call; none when it is not
// registered or cannot be created.
class ConverterOnDemand {
 public:
  // tried_ is set before the attempt, so an instance that failed once does not try again. The
  // pointer it returns refers into converter_ and lives as long as this object.
  IClsConvert* Get() {
    if (!tried_) {
      tried_ = true;
      CLSID clsid{};
      ComPtr<IDispatch> disp;
      // The converter exists only if the ProgID resolves, creation succeeds and the pointer is
      // non-null. Otherwise Get returns nullptr and values stay unconverted.
      if (SUCCEEDED(CLSIDFromProgID(L"vixConvert.IclsConvert", &clsid)) &&
          SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid,
                                     reinterpret_cast<void**>(disp.put()))) &&
          disp) {
        converter_.emplace(disp.get());
      }
    }
    return converter_ ? &*converter_ : nullptr;
  }

 private:
  // Guards against a second creation attempt, including after a failure.
  bool tried_ = false;
  std::optional<IClsConvert> converter_;
};

}  // namespace

HRESULT CPdmObjectGen::ClassifyItem(BSTR strItemKey, BSTR strItemRev, BSTR strCategoryID, VARIANT varClassifyValues) {
  if (!ready_) return Fail(E_POINTER, kNoDocument);
  try {
    // methodId is stored in classifications_ only after a commit, so a call that fails before
    // committing leaves its number to the next call: the first call fails, the next succeeds and
    // gets MethodID 1.
    long methodId = classifications_ + 1;
    Xml::Node method = NewMethod(L"SetObjectClassification");
    AppendElementWithValue(document_, method, L"MethodID", VariantText(std::to_wstring(methodId)));
    // An empty variant, so the item element gets key and revision ATTRs but no field rows.
    VARIANT noFields;
    VariantInit(&noFields);
    // Keeps the "ITEM" BSTR alive until AppendObjectElement returns; it gives ids such as
    // "ITEM.ITEM_KEY".
    _bstr_t itemType(L"ITEM");
    AppendObjectElement(method, {itemType.GetBSTR(), strItemKey, strItemRev, &noFields});

    // The counter advances only after Commit succeeds. ContinueOnFailure is set when the counter
    // first reaches 1; it only increases after that, so the attribute is set once per generator.
    auto commit = [&] {
      Commit(method);
      classifications_ = methodId;
      if (classifications_ == 1) SetAttribute(document_, request_, L"ContinueOnFailure", VariantText(L"Yes"));
    };

    // Empty values still commit a Method, with no IN_CATEGORY even when a category id is given.
    if (IsEmptyTable(varClassifyValues)) {
      commit();
      return S_OK;
    }
    CDpOleVariant2Dim view(&varClassifyValues);
    SAFEARRAY* array = view.GetArrayPtr();
    // This needs exactly five columns, unlike ReadTable's minimum, and checks the width even when
    // there are no rows.
    if (!array || SafeArrayGetDim(array) != 2 || view.GetNumElements(false) != 5) {
      // The Method as far as it goes stays in the request.
      commit();
      return Fail(E_INVALIDARG, L"The classification values must be a table of five columns.");
    }
    // Reads the rows as text, now that the shape is known to be right.
    Table values = ReadTable(&varClassifyValues, L"The classification values", 5);
    Xml::Node category = AppendElement(document_, method, L"IN_CATEGORY");
    SetAttribute(document_, category, L"id", VariantText(BstrToWstring(strCategoryID)));
    if (values.rows > 0) {
      Xml::Node attrs = AppendElement(document_, category, L"ATTRS");
      // Local to this call, so each call that needs conversion creates its own converter, and a
      // call that needs none creates nothing.
      ConverterOnDemand converter;
      for (const auto& row : values.cells) {
        // Column 1 is the attribute id, column 2 the value, and columns 3 and 4 the codes
        // compared; column 0 is not read.
        std::wstring value = row[2];
        // Conversion is tried only when the two codes differ; equal codes, including two empty
        // ones, keep the value as it is.
        if (row[3] != row[4]) {
          if (IClsConvert* convert = converter.Get()) {
            _bstr_t output(value);
            BSTR text = output.Detach();
            VARIANT_BOOL converted = VARIANT_FALSE;
            try {
              converted = convert->ConvertCalculate(_bstr_t(value), _bstr_t(row[3]), _bstr_t(row[4]), &text);
            } catch (...) {
              // The BSTR is freed before rethrowing, since no _bstr_t owns it yet; the outer
              // handlers then report the error.
              SysFreeString(text);
              throw;
            }
            // Attaches to whatever BSTR text holds after the call, so it is freed whether or not
            // the conversion succeeded.
            _bstr_t result(text, false);
            // The value is replaced only when the converter reports success; otherwise column 2
            // stays as it is.
            if (converted == VARIANT_TRUE) value = result.str();
          }
        }
        // One ATTR per row, in row order.
        AppendAttr(attrs, row[1], value);
      }
    }
    commit();
    return S_OK;
  } catch (const ArgumentError& err) {
    return Fail(err.hr, err.description);
  } catch (const _com_error& err) {
    return FailFromComError(err);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, L"Out of memory.");
  }
}
