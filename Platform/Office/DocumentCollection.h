// The collection of an application's open documents, as Word's Documents, Excel's Workbooks,
// PowerPoint's Presentations and Project's Projects answer it.
#pragma once

#include <utility>
#include <vector>

#include "Platform/Office/Application.h"

namespace office {

// Item (by a number from 1 or a name, letter case ignored), Count and _NewEnum over the documents
// in the order they joined the application, and between Count and _NewEnum the members the
// application adds (Open, Add, ...). Every member fails once the application has quit.
//
// Traits describes the application's collection:
//   using App = WordApplication;                     the application class
//   static constexpr const wchar_t* kName;           the collection's class name ("Documents")
//   static constexpr const wchar_t* kItem;           what an index that finds nothing misses ("document")
//   static constexpr DISPID kCountId;                Count's dispatch id, where the application fixes it
//   static void AddMembers(Members<DocumentCollection<Traits>>&);   the application's own members
template <class Traits>
class DocumentCollection final : public Object {
 public:
  using App = typename Traits::App;

  explicit DocumentCollection(App& app) : app_(&app) {}

  const ClassInfo& Info() const override {
    using C = DocumentCollection;
    static const ClassInfo& info = []() -> const ClassInfo& {
      Members<C> members(Traits::kName);
      members
          .Get(L"Item",
               [](C& d, Call& c) {
                 const std::vector<ComPtr<Document>>& docs = d.Docs();
                 const std::size_t i =
                     PickIndex(c.Arg(0), docs.size(), [&](std::size_t k) { return docs[k]->Name(); }, Traits::kItem);
                 c.result = Dispatch(docs[i].get());
               },
               {L"Index"}, DISPID_VALUE)
          .Get(L"Count", [](C& d, Call& c) { c.result = static_cast<long>(d.Docs().size()); }, {}, CountId());
      Traits::AddMembers(members);
      return members
          .Get(L"_NewEnum",
               [](C& d, Call& c) {
                 std::vector<_variant_t> items;
                 for (const ComPtr<Document>& doc : d.Docs()) items.push_back(Dispatch(doc.get()));
                 ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&d));
               },
               {}, DISPID_NEWENUM)
          .Done();
    }();
    return info;
  }

  // The application, while it runs.
  App& Owner() const {
    app_->CheckAlive();
    return *app_;
  }
  const std::vector<ComPtr<Document>>& Docs() const { return Owner().Docs(); }

 private:
  static constexpr DISPID CountId() {
    if constexpr (requires { Traits::kCountId; })
      return Traits::kCountId;
    else
      return DISPID_UNKNOWN;
  }

  ComPtr<App> app_;
};

}  // namespace office
