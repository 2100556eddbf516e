/*
 * Exercises the running object table through its public calls. Strong registrations hold the
 * object until revoked, and weak ones end when the object's destructor revokes them. The earliest
 * registration of a class id or name wins lookups until it is revoked, and names match without
 * regard to letter case. Every test revokes each cookie it took, so the table is empty again for
 * the next test that uses CLSID_Host.
 */
#include "Platform/Com/Rot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Com/Object.h"
#include "Platform/Com/testsupport/TestWidget.h"
#include "Platform/OleAuto/Strings.h"

namespace {

constexpr CLSID CLSID_Host = MakeGuid("{5884B4A4-0000-4A7F-853D-163E38DE259B}");

// A weak registration is stored in cookie_ so that the destructor revokes it; destroyed lets a
// test see when the table's last reference goes.
class Host : public ComObject<ITestWidget> {
 public:
  explicit Host(LONG serial, bool* destroyed = nullptr) : serial_(serial), destroyed_(destroyed) {}
  ~Host() override {
    if (cookie_) RevokeActiveObject(cookie_, nullptr);
    if (destroyed_) *destroyed_ = true;
  }
  HRESULT GetSerial(LONG* serial) override {
    *serial = serial_;
    return S_OK;
  }
  DWORD cookie_ = 0;

 private:
  LONG serial_;
  bool* destroyed_;
};

// Gives -1 for a null pointer or an object without ITestWidget, so a wrong or missing object fails
// the serial comparison instead of crashing.
LONG SerialOf(IUnknown* unknown) {
  ComPtr<ITestWidget> widget;
  if (!unknown || FAILED(unknown->QueryInterface(widget.put()))) return -1;
  LONG serial = -1;
  widget->GetSerial(&serial);
  return serial;
}

}  // namespace

TEST(RunningObjects, StrongRegistrationHoldsTheObjectUntilRevoked) {
  ComPtr<IUnknown> found;
  // The table must hold nothing for this class id before the test registers.
  EXPECT_EQ(GetActiveObject(CLSID_Host, nullptr, found.put()), MK_E_UNAVAILABLE);
  bool destroyed = false;
  DWORD cookie = 0;
  {
    auto host = CreateInstance<Host>(1, &destroyed);
    ASSERT_EQ(RegisterActiveObject(host->Identity(), CLSID_Host, ACTIVEOBJECT_STRONG, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
  }
  // The local ComPtr has left scope, so only the strong registration still holds the object.
  EXPECT_FALSE(destroyed);  // the table keeps it
  ASSERT_EQ(GetActiveObject(CLSID_Host, nullptr, found.put()), S_OK);
  EXPECT_EQ(SerialOf(found), 1);
  // The lookup's reference is released first, so the revoke drops the last reference and the
  // destructor runs inside it.
  found = nullptr;
  EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
  EXPECT_TRUE(destroyed);
  // A cookie that was already revoked is unknown to the table.
  EXPECT_EQ(RevokeActiveObject(cookie, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetActiveObject(CLSID_Host, nullptr, found.put()), MK_E_UNAVAILABLE);
  EXPECT_FALSE(found);
}

TEST(RunningObjects, WeakRegistrationEndsWithTheObject) {
  bool destroyed = false;
  auto host = CreateInstance<Host>(2, &destroyed);
  ASSERT_EQ(RegisterActiveObject(host->Identity(), CLSID_Host, ACTIVEOBJECT_WEAK, &host->cookie_), S_OK);
  // A weak registration adds no reference, so the client's pointer is the only one.
  EXPECT_EQ(host->RefCount(), 1u);
  ComPtr<IUnknown> found;
  ASSERT_EQ(GetActiveObject(CLSID_Host, nullptr, found.put()), S_OK);
  EXPECT_EQ(SerialOf(found), 2);
  found = nullptr;
  host = nullptr;  // the last client goes; the destructor revokes
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(GetActiveObject(CLSID_Host, nullptr, found.put()), MK_E_UNAVAILABLE);
}

TEST(RunningObjects, SeveralRegistrationsAndDisplayNames) {
  auto first = CreateInstance<Host>(10);
  auto second = CreateInstance<Host>(20);
  DWORD a = 0, b = 0, c = 0;
  ASSERT_EQ(RegisterActiveObject(first->Identity(), CLSID_Host, ACTIVEOBJECT_STRONG, &a), S_OK);
  // The second registration still succeeds with its own cookie, but lookups keep finding the first
  // one until it is revoked.
  EXPECT_EQ(RegisterActiveObject(second->Identity(), CLSID_Host, ACTIVEOBJECT_STRONG, &b), MK_S_MONIKERALREADYREGISTERED);
  ComPtr<IUnknown> found;
  ASSERT_EQ(GetActiveObject(CLSID_Host, nullptr, found.put()), S_OK);
  EXPECT_EQ(SerialOf(found), 10);
  ASSERT_EQ(RevokeActiveObject(a, nullptr), S_OK);
  ASSERT_EQ(GetActiveObject(CLSID_Host, nullptr, found.put()), S_OK);
  EXPECT_EQ(SerialOf(found), 20);
  ASSERT_EQ(RevokeActiveObject(b, nullptr), S_OK);

  // By display name, without regard to letter case; class ids and names do not mix.
  ASSERT_EQ(RegisterActiveObjectByName(first->Identity(), L"/home/u/Plans/Tower.docx", ACTIVEOBJECT_STRONG, &c), S_OK);
  ASSERT_EQ(GetActiveObjectByName(L"/HOME/u/plans/tower.DOCX", found.put()), S_OK);
  EXPECT_EQ(SerialOf(found), 10);
  EXPECT_EQ(GetActiveObjectByName(L"/home/u/Plans/Other.docx", found.put()), MK_E_UNAVAILABLE);
  // A registration by name is invisible to a lookup by class id.
  EXPECT_EQ(GetActiveObject(CLSID_Host, nullptr, found.put()), MK_E_UNAVAILABLE);
  ASSERT_EQ(RevokeActiveObject(c, nullptr), S_OK);
  EXPECT_EQ(GetActiveObjectByName(L"/home/u/Plans/Tower.docx", found.put()), MK_E_UNAVAILABLE);

  DWORD none = 7;
  EXPECT_EQ(RegisterActiveObject(nullptr, CLSID_Host, ACTIVEOBJECT_STRONG, &none), E_INVALIDARG);
  // A failed registration writes 0 to the cookie instead of leaving the caller's value.
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(RegisterActiveObjectByName(first->Identity(), L"", ACTIVEOBJECT_STRONG, &none), E_INVALIDARG);
}

// Many documents at once: each name finds its own object, a second registration of a name in other
// letter case stands behind the first until that one is revoked, and revoking in any order leaves
// every other entry as it was.
TEST(RunningObjects, EachOfManyNamesFindsItsOwnObjectWhateverIsRevoked) {
  constexpr int kNames = 300;
  std::vector<ComPtr<Host>> hosts;
  std::vector<DWORD> cookies(kNames), later(kNames, 0);
  auto nameOf = [](int i) { return L"/home/u/Plans/Part" + std::to_wstring(i) + L".docx"; };
  for (int i = 0; i < kNames; ++i) {
    hosts.push_back(CreateInstance<Host>(i));
    ASSERT_EQ(RegisterActiveObjectByName(hosts.back()->Identity(), nameOf(i), ACTIVEOBJECT_STRONG, &cookies[i]), S_OK);
  }
  // Every third name is registered again, in upper case, by another object.
  for (int i = 0; i < kNames; i += 3) {
    hosts.push_back(CreateInstance<Host>(1000 + i));
    EXPECT_EQ(RegisterActiveObjectByName(hosts.back()->Identity(), ToUpper(nameOf(i)), ACTIVEOBJECT_STRONG, &later[i]),
              MK_S_MONIKERALREADYREGISTERED);
  }
  ComPtr<IUnknown> found;
  for (int i = 0; i < kNames; ++i) {
    ASSERT_EQ(GetActiveObjectByName(nameOf(i), found.put()), S_OK) << i;
    EXPECT_EQ(SerialOf(found), i);
  }
  // Revoked from the middle outwards, the first registrations go: the later ones take their names.
  for (int step = 0; step < kNames; ++step) {
    // Walks outwards from the middle, alternating sides, and visits every index exactly once. With
    // 300 names the order is 150, 149, 151, 148, …, 299, 0. Adding kNames keeps the value
    // non-negative before the modulo.
    const int i = (kNames / 2 + (step % 2 ? -1 : 1) * ((step + 1) / 2) + kNames) % kNames;
    ASSERT_EQ(RevokeActiveObject(cookies[i], nullptr), S_OK) << i;
  }
  for (int i = 0; i < kNames; ++i) {
    // later[i] is nonzero only for multiples of 3, because the other entries keep their initial 0.
    if (later[i]) {
      ASSERT_EQ(GetActiveObjectByName(nameOf(i), found.put()), S_OK) << i;
      EXPECT_EQ(SerialOf(found), 1000 + i);
      EXPECT_EQ(RevokeActiveObject(later[i], nullptr), S_OK);
    }
    EXPECT_EQ(GetActiveObjectByName(nameOf(i), found.put()), MK_E_UNAVAILABLE) << i;
  }
  // cookies[0] was revoked in the last step of the middle-out loop.
  EXPECT_EQ(RevokeActiveObject(cookies[0], nullptr), E_INVALIDARG);
}
