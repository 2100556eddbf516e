// The object base: QueryInterface by list, reference counting, lifetime and the module lock.
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/Com/Module.h"

namespace {
namespace object_test {

// ISolid declares BaseInterface = IShape, so an object that lists only ISolid also answers
// IShape's IID.
struct IShape : IUnknown {
  static constexpr IID kIid = MakeGuid("{6C1E2A10-0000-4000-8000-00000000B001}");
  virtual int Corners() = 0;
};
struct ISolid : IShape {
  static constexpr IID kIid = MakeGuid("{6C1E2A10-0000-4000-8000-00000000B002}");
  using BaseInterface = IShape;
  virtual int Faces() = 0;
};
// IColour derives from IDispatch, so Cube answers IDispatch through this part.
struct IColour : IDispatch {
  static constexpr IID kIid = MakeGuid("{6C1E2A10-0000-4000-8000-00000000B003}");
  virtual int Hue() = 0;
};
// No test object lists INever, so querying it exercises the E_NOINTERFACE path.
struct INever : IUnknown {
  static constexpr IID kIid = MakeGuid("{6C1E2A10-0000-4000-8000-00000000B004}");
};

// Cube lists ISolid first, so its identity IUnknown is the ISolid part, and the destroyed flag
// lets tests see when Release deletes it.
class Cube : public ComObject<ISolid, IColour> {
 public:
  explicit Cube(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Cube() override {
    if (destroyed_) *destroyed_ = true;
  }
  int Corners() override { return 8; }
  int Faces() override { return 6; }
  int Hue() override { return 120; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  bool* destroyed_;
};

// FinalConstruct returns whatever HRESULT the constructor was given, so this one class exercises
// both CreateInstance outcomes.
class Fragile : public ComObject<IShape> {
 public:
  explicit Fragile(HRESULT result) : result_(result) {}
  HRESULT FinalConstruct() { return result_; }
  int Corners() override { return 0; }

 private:
  HRESULT result_;
};

TEST(ComObject, AnswersListedInterfacesTheirBasesAndIDispatch) {
  ComPtr<Cube> cube = CreateInstance<Cube>();
  ComPtr<IShape> shape;
  ASSERT_EQ(cube->QueryInterface(IShape::kIid, reinterpret_cast<void**>(shape.put())), S_OK);
  EXPECT_EQ(shape->Corners(), 8);
  ComPtr<ISolid> solid = cube.As<ISolid>();
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->Faces(), 6);
  ComPtr<IColour> colour = cube.As<IColour>();
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->Hue(), 120);
  ComPtr<IDispatch> disp = cube.As<IDispatch>();
  ASSERT_TRUE(disp);
  // IDispatch resolves to the IColour subobject, the first listed interface derived from
  // IDispatch, so both pointers must compare equal.
  EXPECT_EQ(static_cast<void*>(disp.get()), static_cast<void*>(static_cast<IDispatch*>(colour.get())));

  // The pointer is seeded with a non-null value, so the check proves that a failed query writes
  // null to it.
  void* never = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cube->QueryInterface(INever::kIid, &never), E_NOINTERFACE);
  EXPECT_EQ(never, nullptr);
  EXPECT_EQ(cube->QueryInterface(INever::kIid, nullptr), E_POINTER);
}

TEST(ComObject, IdentityIsTheSameThroughEveryInterface) {
  ComPtr<Cube> cube = CreateInstance<Cube>();
  ComPtr<IColour> colour = cube.As<IColour>();
  ComPtr<IShape> shape = cube.As<IShape>();
  ComPtr<IUnknown> a = colour.As<IUnknown>();
  ComPtr<IUnknown> b = shape.As<IUnknown>();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), cube->Identity());
}

TEST(ComObject, DestroyedWhenTheLastReferenceGoes) {
  bool destroyed = false;
  LONG before = ModuleLockCount();
  {
    ComPtr<Cube> cube = CreateInstance<Cube>(&destroyed);
    // CreateInstance leaves one reference, held by cube, and each live Cube adds one module lock.
    EXPECT_EQ(cube->RefCount(), 1u);
    EXPECT_EQ(ModuleLockCount(), before + 1);
    ComPtr<IColour> colour = cube.As<IColour>();
    EXPECT_EQ(cube->RefCount(), 2u);
    // The colour reference remains after this, so the object must live until the block ends.
    cube = nullptr;
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(colour->Hue(), 120);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ComObject, ReferenceCountingIsThreadSafe) {
  bool destroyed = false;
  ComPtr<Cube> cube = CreateInstance<Cube>(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ComPtr<IShape> s = cube.As<IShape>();
        ComPtr<IShape> copy = s;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(cube->RefCount(), 1u);
  cube = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(ComObject, AFailedFinalConstructYieldsNothing) {
  LONG before = ModuleLockCount();
  HRESULT hr = S_OK;
  // E_OUTOFMEMORY is forwarded to Fragile's constructor and comes back through hr, while the
  // failed object is released inside CreateInstanceHr.
  EXPECT_FALSE(CreateInstanceHr<Fragile>(&hr, E_OUTOFMEMORY));
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_FALSE(CreateInstance<Fragile>(E_FAIL));
  EXPECT_EQ(ModuleLockCount(), before) << "the failed object must be gone";
  EXPECT_TRUE(CreateInstance<Fragile>(S_OK));
}

TEST(ModuleLock, TheIdleCallbackRunsWhenTheLastObjectGoes) {
  // This test program holds no other objects at this point.
  ASSERT_EQ(ModuleLockCount(), 0);
  int idle = 0;
  SetModuleIdleCallback([&] { ++idle; });
  {
    ComPtr<Cube> a = CreateInstance<Cube>();
    ComPtr<Cube> b = CreateInstance<Cube>();
    EXPECT_EQ(ModuleLockCount(), 2);
    // Releasing a leaves b, so the count is 1 and the callback has not run; it runs once, when b
    // goes at the block's end.
    a = nullptr;
    EXPECT_EQ(idle, 0);
  }
  EXPECT_EQ(idle, 1);
  // The callback captures idle by reference, so it is removed before idle leaves scope.
  SetModuleIdleCallback(nullptr);
}

}  // namespace object_test
}  // namespace
