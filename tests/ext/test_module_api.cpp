// The module API table against the server's own VM: slot order, the float
// slots that narrow or keep doubles, and the layout the header fixes.
#include <gtest/gtest.h>
#include <squirrel.h>

#include <cstddef>

#include "ext/ext_modules.h"

namespace {

static_assert(sizeof(ModuleApiTable) == 944);
static_assert(sizeof(HSQOBJECT) == 16 && offsetof(HSQOBJECT, _unVal) == 8);

class ModuleApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ext_module_api_fill();
    api = ext_module_api();
    v = sq_open(64);
  }
  void TearDown() override { sq_close(v); }
  const ModuleApiTable* api = nullptr;
  HSQUIRRELVM v = nullptr;
};

TEST_F(ModuleApi, EverySlotIsFilledInOrder) {
  const void* const* slots = reinterpret_cast<const void* const*>(api);
  for (int i = 0; i < QM_MODULE_API_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  EXPECT_EQ(slots[0], reinterpret_cast<const void*>(&sq_open));
  EXPECT_EQ(slots[31], reinterpret_cast<const void*>(&sq_pushstring));
  EXPECT_EQ(slots[91], reinterpret_cast<const void*>(&sq_call));
  EXPECT_EQ(slots[101], reinterpret_cast<const void*>(&sq_release));
  EXPECT_EQ(slots[115], reinterpret_cast<const void*>(&sq_setdebughook));
}

TEST_F(ModuleApi, FloatSlotsNarrowOrKeepTheDouble) {
  // Slot 116 keeps the double, slot 32 goes through a 32-bit float.
  api->sq_pushfloat64(v, 0.1);
  api->sq_pushfloat(v, 0.1f);
  SQFloat wide = 0, narrowed = 0;
  sq_getfloat(v, -2, &wide);
  sq_getfloat(v, -1, &narrowed);
  EXPECT_EQ(wide, 0.1);
  EXPECT_EQ(narrowed, static_cast<double>(0.1f));

  double out = 0;
  EXPECT_TRUE(SQ_SUCCEEDED(api->sq_getfloat64(v, -2, &out)));
  EXPECT_EQ(out, 0.1);
  SQFloat32 f = 0;
  EXPECT_TRUE(SQ_SUCCEEDED(api->sq_getfloat(v, -2, &f)));
  EXPECT_EQ(f, 0.1f);

  // Integers are converted; other values leave the output alone.
  sq_pushinteger(v, 1LL << 40);
  EXPECT_TRUE(SQ_SUCCEEDED(api->sq_getfloat64(v, -1, &out)));
  EXPECT_EQ(out, 1099511627776.0);
  sq_pushstring(v, "x", -1);
  out = -7;
  f = -7;
  EXPECT_TRUE(SQ_FAILED(api->sq_getfloat64(v, -1, &out)));
  EXPECT_TRUE(SQ_FAILED(api->sq_getfloat(v, -1, &f)));
  EXPECT_EQ(out, -7);
  EXPECT_EQ(f, -7);

  // Slot 106: numbers narrowed, anything else 0.
  HSQOBJECT o;
  sq_getstackobj(v, -1, &o);
  EXPECT_EQ(api->sq_objtofloat(&o), 0.0f);
  sq_getstackobj(v, -2, &o);
  EXPECT_EQ(api->sq_objtofloat(&o), 1099511627776.0f);
}

}  // namespace
