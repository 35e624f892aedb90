// The binding framework: tagged instances holding ids, properties matched
// exactly, arguments read with defaults and 64-bit range checks, and the
// value classes.
#include <gtest/gtest.h>

#include <cstring>

#include "script/script_bind.h"
#include "script/script_entities.h"
#include "script/script_events.h"
#include "script/script_vm.h"
#include "script_test_util.h"
#include "world/world_state.h"

namespace {

// A class built only from the framework: ids 0..9 exist while alive[id].
bool g_alive[10];
// Kept apart from g_alive, so a value outlives its entity and a test can see whether a write got
// through while the entity was gone.
int64_t g_value[10];
// The range tests come before the array access, so ids such as -1 and 10 answer false without
// indexing g_alive.
bool test_exists(int64_t id) { return id >= 0 && id < 10 && g_alive[id]; }
// Indexes without a check of its own; it relies on test_exists having accepted the id before the
// framework calls it.
SQInteger test_get_value(HSQUIRRELVM v, int32_t id) {
  sq_pushinteger(v, g_value[id]);
  return 1;
}
void test_set_value(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t n = 0;
  // A value that is not a number leaves the old one in place, which is why assigning "x" after 5
  // still reads 5.
  if (script_arg_integer(v, value, &n)) g_value[id] = n;
}
// Not const, unlike the method table, because script_properties_sort reorders a property table in
// place. The three names share one getter and setter, so a value written under one is read under
// the others.
ScriptProperty TEST_PROPERTIES[] = {
    {"Value", test_get_value, test_set_value},
    {"Colour", test_get_value, test_set_value},
    {"Color", test_get_value, test_set_value},
};
constexpr uint32_t TEST_TAG = script_tag("TEST");
// The result carries the id, so a test can tell which entity was reached: id 3 gives 103.
SQInteger mth_TestMethod(HSQUIRRELVM v, int32_t id) {
  sq_pushinteger(v, 100 + id);
  return 1;
}
SQInteger mth_Count(HSQUIRRELVM v, int32_t) {
  sq_pushinteger(v, 7);
  return 1;
}
// Each row has a different failure value, so the output shows that the value comes from the row
// and not from the method. Valid runs the code of Count: it gives 7 on a live entity and false
// otherwise.
const ScriptMethodEntry TEST_METHODS[] = {
    SCRIPT_METHOD(TEST_TAG, test_exists, TestMethod, SCRIPT_FAIL_NULL),
    SCRIPT_METHOD(TEST_TAG, test_exists, Count, SCRIPT_FAIL_MINUS_ONE),
    SCRIPT_METHOD_ALIAS(TEST_TAG, test_exists, "Valid", Count, SCRIPT_FAIL_FALSE),
};
extern const ScriptEntityClass SCRIPT_CLASS_TEST;
const ScriptEntityClass SCRIPT_CLASS_TEST = SCRIPT_ENTITY_CLASS(TEST, "TestClass", nullptr, TEST_TAG, test_exists,
                                                                TEST_PROPERTIES, TEST_METHODS, false);
const ScriptEntityClass& TEST_CLASS = SCRIPT_CLASS_TEST;

// MakeTest(id): hands an instance to the script.
SQInteger sq_MakeTest(HSQUIRRELVM v) {
  // Existence is not checked here, so tests can get instances of dead or impossible ids; a missing
  // argument becomes -1, which test_exists refuses.
  script_push_entity(v, "TestClass", script_arg_int64(v, 2, -1));
  return 1;
}
// Echo(kind, value): what the argument helpers make of a value.
SQInteger sq_ReadArgs(HSQUIRRELVM v) {
  // Each target starts with values of its own, so a helper that refuses the argument shows up as
  // untouched defaults: 0, then 1,2,3,4, then 7,8,9. The later fallbacks are -7 and 7.
  int64_t i = 0;
  bool has_int = script_arg_integer(v, 2, &i);
  ScriptColour c = {1, 2, 3, 4};
  bool has_colour = script_arg_colour(v, 2, &c);
  ScriptVector vec = {7, 8, 9};
  bool has_vec = script_read_vector(v, 2, &vec);
  char text[160];
  // The columns, split by bars, are integer, colour, vector, 32-bit integer, low 32 bits and
  // player id. The expected texts in ArgumentRules follow this order, so a change here means
  // changing them all.
  snprintf(text, sizeof text, "%d:%lld|%d:%d,%d,%d,%d|%d:%g,%g,%g|%d|%u|%d", has_int, static_cast<long long>(i),
           has_colour, c.r, c.g, c.b, c.a, has_vec, vec.x, vec.y, vec.z, script_arg_int32(v, 2, -7),
           script_arg_bits32(v, 2, 7), script_arg_player_or_id(v, 2));
  sq_pushstring(v, text, -1);
  return 1;
}
// Refuse(): a binding whose rule was broken.
SQInteger sq_Refuse(HSQUIRRELVM v) { return script_throw(v, "Refuse: the argument must be a Player"); }
const ScriptFunctionEntry TEST_FUNCTIONS[] = {SCRIPT_FN(MakeTest), SCRIPT_FN(ReadArgs), SCRIPT_FN(Refuse)};

// Adds TestClass and its helper functions to the script host for each test.
class ScriptBind : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    // The arrays are globals and outlive a test, so both are cleared; the comma makes the two
    // assignments one loop body.
    for (int i = 0; i < 10; ++i) g_alive[i] = false, g_value[i] = 0;
    // Comes after the base SetUp, because registering needs its VM.
    script_entity_class_register(script_vm(), TEST_CLASS);
    script_functions_register(script_vm(), TEST_FUNCTIONS, SCRIPT_COUNT(TEST_FUNCTIONS));
  }
};

TEST_F(ScriptBind, TagsAreFourCharacters) {
  // The first character is in the highest byte: 0x50, 0x4C, 0x52, 0x54 are P, L, R, T.
  EXPECT_EQ(SCRIPT_TAG_PLAYER, 0x504C5254u);
  EXPECT_EQ(SCRIPT_TAG_COLOUR, 0x434C5230u);
}

TEST_F(ScriptBind, InstancesHoldIdsAndPropertiesMatchExactly) {
  g_alive[3] = true;
  g_value[3] = 42;
  // Names are case-sensitive and must match in full, so `value` and `Valu` read null without
  // raising an error.
  EXPECT_EQ(run("local t = MakeTest(3); print(t.Value, t.value, t.Valu, t.Colour, t.Color, t.TestMethod());"),
            "42 null null 42 42 103\n");
  // Writes to unknown names are ignored and do not stop the statement, so the final print still
  // runs.
  EXPECT_EQ(run("local t = MakeTest(3); t.Value = 5; t.value = 6; t.Nothing = 7; t.Value = \"x\"; print(t.Value);"),
            "5\n");
  // Two calls make two instances, and == compares the instances, not the ids they hold. Scripts
  // that want to know whether two are the same entity have to compare a value.
  EXPECT_EQ(run("print(MakeTest(3) == MakeTest(3), MakeTest(3).Value == MakeTest(3).Value);"), "false true\n");
}

TEST_F(ScriptBind, AnInstanceOfAGoneEntityReadsNullAndWritesNothing) {
  g_alive[4] = true;
  g_value[4] = 9;
  run("kept <- MakeTest(4);");
  // The instance holds just the id, so clearing this flag is enough to make the kept one stale.
  g_alive[4] = false;
  EXPECT_EQ(run("kept.Value = 1; print(kept.Value, kept.TestMethod());"), "null null\n");
  g_alive[4] = true;
  // Still 9: the write of 1 was dropped while the entity was gone, before the setter could store
  // it.
  EXPECT_EQ(g_value[4], 9);
  EXPECT_EQ(run("print(MakeTest(-1).Value, MakeTest(10).Value);"), "null null\n");
}

TEST_F(ScriptBind, MethodsCheckTheirClassTag) {
  g_alive[0] = true;
  // call() passes its argument as `this`. A Vector lacks the TEST tag, so the method gives its
  // failure value instead of reading an id from foreign data; the real instance gives 100 + 0.
  EXPECT_EQ(run("print(TestClass.TestMethod.call(Vector(1, 2, 3)), TestClass.TestMethod.call(MakeTest(0)));"),
            "null 100\n");
}

TEST_F(ScriptBind, ArgumentRules) {
  struct Case {
    const char* value;
    const char* read;
  };
  // Fractions are cut toward zero, so -2.9 gives -2, whose low 32 bits are 4294967294, and a float
  // is not taken as a colour. 4294967301 is 2^32 + 5: the 32-bit integer stops at 2147483647,
  // while the bits and the colour see 5. A Colour is clamped to 0..255 when read, so 300, -5, 10
  // becomes 255, 0, 10.
  const Case cases[] = {
      {"5", "1:5|1:0,0,5,255|0:7,8,9|5|5|-1"},
      {"2.9", "1:2|0:1,2,3,4|0:7,8,9|2|2|-1"},
      {"-2.9", "1:-2|0:1,2,3,4|0:7,8,9|-2|4294967294|-1"},
      {"0xFF0000", "1:16711680|1:255,0,0,255|0:7,8,9|16711680|16711680|-1"},
      // Ids are checked as 64-bit values: 2^32 + 5 is not 5.
      {"4294967301", "1:4294967301|1:0,0,5,255|0:7,8,9|2147483647|5|-1"},
      {"0xFFFFFFFF", "1:4294967295|1:255,255,255,255|0:7,8,9|2147483647|4294967295|-1"},
      {"1e300", "1:9223372036854775807|0:1,2,3,4|0:7,8,9|2147483647|4294967295|-1"},
      {"\"5\"", "0:0|0:1,2,3,4|0:7,8,9|-7|7|-1"},
      {"null", "0:0|0:1,2,3,4|0:7,8,9|-7|7|-1"},
      {"Colour(300, -5, 10)", "0:0|1:255,0,10,128|0:7,8,9|-7|7|-1"},
      {"Colour()", "0:0|1:0,0,0,128|0:7,8,9|-7|7|-1"},
      {"Vector(1, 2)", "0:0|0:1,2,3,4|1:1,2,0|-7|7|-1"},
      {"Vector(\"a\", 2, 3)", "0:0|0:1,2,3,4|1:0,2,3|-7|7|-1"},
      {"Vector2D(1.5, 2)", "0:0|0:1,2,3,4|1:1.5,2,0|-7|7|-1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(std::string("print(ReadArgs(") + c.value + "));"), std::string(c.read) + "\n") << c.value;
  // A missing argument reads the same as null.
  EXPECT_EQ(run("print(ReadArgs());"), "0:0|0:1,2,3,4|0:7,8,9|-7|7|-1\n");
}

TEST_F(ScriptBind, ValueClasses) {
  EXPECT_EQ(run("local v = Vector(1, 2); print(v.x, v.y, v.z, typeof v.x);"), "1 2 0 float\n");
  EXPECT_EQ(run("local v = Vector(0.1); print(v.x == 0.1);"), "true\n") << "double precision kept";
  // The instance keeps 300 and -5 as given; clamping happens when a binding reads the colour. Only
  // the fraction of 10.7 is lost, and alpha defaults to 128.
  EXPECT_EQ(run("local c = Colour(300, -5, 10.7); print(c.r, c.g, c.b, c.a);"), "300 -5 10 128\n");
  EXPECT_EQ(run("local v = Vector2D(0.1, 2); print(v.x == 0.1, v.z);"), "false 0\n") << "32-bit floats";
  EXPECT_EQ(run("print(Vector == VectorClass, Colour == ColourClass, Player == PlayerClass);"), "true true true\n");
}

TEST_F(ScriptBind, ReplacedClassSlotsPushNull) {
  run("function onPlayerJoin(p) { print(p); }");
  // The script overwrites the root slot that holds the player class. The direct call first shows
  // that the handler itself copes with null.
  EXPECT_EQ(run("PlayerClass = 5; onPlayerJoin(null);"), "null\n");
  // The event is raised from C++ and not through run(), so its print has to be caught here.
  testing::internal::CaptureStdout();
  script_event_player_join(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "null\n");
}

// A gone entity reads what its class's property row says: null for most
// classes, the neutral value of the type for vehicles (the id itself stays
// readable), and a misspelled name is null either way.
TEST_F(ScriptBind, RemovedEntitiesReadTheirClassesNeutralValues) {
  std::string out = run("car <- CreateVehicle(90, 1.0, 2.0, 3.0, 0.0); print(car.ID, car.Model, car.model);");
  EXPECT_EQ(out, "0 90 null\n");
  ASSERT_TRUE(world_vehicle_remove(0));
  // The vehicle still gives its id and a Model of 0, while the removed object below gives null for
  // both; `model` is null before and after removal.
  EXPECT_EQ(run("print(car.ID, car.Model, car.model);"), "0 0 null\n");
  out = run("thing <- CreateObject(300, 1.0, 2.0, 3.0); print(thing.ID, thing.Model);");
  ASSERT_EQ(out, "0 300\n");
  ASSERT_TRUE(world_object_remove(0));
  EXPECT_EQ(run("print(thing.ID, thing.Model);"), "null null\n");
}

TEST_F(ScriptBind, RaisedErrorsFailTheStatementWithTheirText) {
  // A caught error carries just the text passed to script_throw, and the script goes on after the
  // catch.
  EXPECT_EQ(run("try { Refuse(); print(\"not here\"); } catch (e) { print(e); } print(\"after\");"),
            "Refuse: the argument must be a Player\nafter\n");
  // Uncaught, the error ends the rest of the source, and the host prints the text in its own
  // frame. The spelling searched for has to match that output exactly.
  std::string out = run("Refuse(); print(\"not here\");");
  EXPECT_NE(out.find("AN ERROR HAS OCCURED [Refuse: the argument must be a Player]"), std::string::npos) << out;
  EXPECT_EQ(out.find("not here"), std::string::npos) << out;
}

TEST_F(ScriptBind, BadArgumentsNeverCrash) {
  std::string out =
      run("CreateVehicle(); CreateVehicle(\"x\"); CreateVehicle(90, \"a\"); CreateVehicle(90, Vector(1, 1, 1), null, "
          "[], {});"
          "CreateVehicle(-9223372036854775807 - 1, 1, 2, 3); CreateObject(); CreateObject(null, null);"
          "MessagePlayer(); MessagePlayer(\"x\", 999); MessagePlayer(5, Vector(1, 2, 3)); Message(); Message(5);"
          "LoadScript(); LoadScript(5); UnloadScript([]); GetScripts(1, 2); Vector2D(\"a\"); print(\"done\");");
  // Reaching the final print shows that none of the calls raised an error, which would have ended
  // the source early.
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CreateVehicle: invalid vehicle model 0 ignored"), std::string::npos) << out;
  // The lowest 64-bit model number is held at the lowest 32-bit one, not cut to its low bits,
  // which are 0.
  EXPECT_NE(out.find("CreateVehicle: invalid vehicle model -2147483648 ignored"), std::string::npos) << out;
}

TEST_F(ScriptBind, MethodsOnInvalidOrWrongInstancesGiveTheirFailureValue) {
  g_alive[2] = true;
  EXPECT_EQ(run("local t = MakeTest(2); print(t.TestMethod(), t.Count(), t.Valid());"), "102 7 7\n");
  struct Case {
    const char* self;
    const char* expected;
  };
  // The vehicle row is an existing entity of another class, so it is its tag that has to give it
  // away. Plain values such as 5 and null get the same failure values and raise no error.
  const Case cases[] = {
      {"MakeTest(3)", "null -1 false"},       // no such entity
      {"MakeTest(-1)", "null -1 false"},      // never valid
      {"Vector(1, 2, 3)", "null -1 false"},   // another class
      {"CreateVehicle(90, 0, 0, 0, 0)", "null -1 false"},
      {"5", "null -1 false"},
      {"null", "null -1 false"},
  };
  for (const Case& c : cases) {
    // call() is what lets a number or null stand in as `this`; written as s.TestMethod(), these
    // rows would not reach the method.
    std::string source = std::string("local s = ") + c.self +
                         "; print(TestClass.TestMethod.call(s), TestClass.Count.call(s), TestClass.Valid.call(s));";
    EXPECT_EQ(run(source), std::string(c.expected) + "\n") << c.self;
  }
}

TEST_F(ScriptBind, ScriptsCannotMakeEntityInstances) {
  // Entity 0 is alive on purpose: an instance that wrongly defaulted to id 0 would read 0, 100 and
  // 7 below instead of null, null and -1.
  g_alive[0] = true;
  std::string out = run("try { local p = Player(); print(p.ID); } catch (e) { print(\"refused\"); }"
                        "try { local t = TestClass(); print(t.Value); } catch (e) { print(\"refused\"); }");
  EXPECT_EQ(out, "refused\nrefused\n");
  // A subclass whose constructor skips the native one gets an instance that
  // names no entity, not entity 0.
  EXPECT_EQ(run("class Forged extends TestClass { constructor() {} }"
                "local f = Forged(); print(f.Value, f.TestMethod(), f.Count());"
                "class ForgedCar extends Vehicle { constructor() {} }"
                "CreateVehicle(90, 0, 0, 0, 0); local c = ForgedCar(); print(c.ID, c.Model);"),
            "null null -1\nnull null\n");
}

TEST_F(ScriptBind, PropertyTablesAreSortedAndRefuseDuplicates) {
  ScriptProperty table[] = {{"b", nullptr, nullptr}, {"Color", nullptr, nullptr}, {"a", nullptr, nullptr},
                            {"Colour", nullptr, nullptr}, {"A", nullptr, nullptr}};
  const char* duplicate = nullptr;
  ASSERT_TRUE(script_properties_sort(table, SCRIPT_COUNT(table), &duplicate));
  // Capitals sort before small letters, and Color before Colour because r comes before u. The
  // names that must not be found include prefixes, longer forms and other letter cases.
  for (const char* name : {"A", "Color", "Colour", "a", "b"})
    EXPECT_STREQ(script_property_find(table, SCRIPT_COUNT(table), name)->name, name);
  for (const char* name : {"", "Col", "Colours", "c", "B", "colour"})
    EXPECT_EQ(script_property_find(table, SCRIPT_COUNT(table), name), nullptr) << name;
  // The equal names are not neighbours as written, so the duplicate is found only if the check
  // follows the sorting. Immunity shares a beginning with them but must not count as one.
  ScriptProperty twice[] = {{"Immune", nullptr, nullptr}, {"Immunity", nullptr, nullptr}, {"Immune", nullptr, nullptr}};
  EXPECT_FALSE(script_properties_sort(twice, SCRIPT_COUNT(twice), &duplicate));
  EXPECT_STREQ(duplicate, "Immune");
}

TEST_F(ScriptBind, NoneMarkersAndColoursReadTheLow32Bits) {
  // 0xFFFFFFFF is -1 as for a 32-bit script: the colours stay "none".
  run("CreateVehicle(90, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF); CreateVehicle(90, 50, 0, 0, 0, 4294967298, 3);");
  EXPECT_EQ(g_state.world.vehicles[0].colour1, -1);
  EXPECT_EQ(g_state.world.vehicles[0].colour2, -1);
  // 4294967298 is 2^32 + 2, and its low 32 bits give colour 2. Colours thus differ from ids, where
  // such a number is not reduced.
  EXPECT_EQ(g_state.world.vehicles[1].colour1, 2);
  EXPECT_EQ(g_state.world.vehicles[1].colour2, 3);
}

TEST_F(ScriptBind, ConstantsKeepTheLastValueOfAName) {
  // Unlike property tables, a repeated constant is accepted, and the later row wins.
  const ScriptConstantEntry table[] = {{"TEST_A", 1}, {"TEST_B", 2}, {"TEST_A", -3}};
  script_constants_table_register(script_vm(), table, SCRIPT_COUNT(table));
  EXPECT_EQ(run("print(TEST_A, TEST_B);"), "-3 2\n");
}

TEST_F(ScriptBind, EveryBoundNameIsListed) {
  bool create = false, method = false, spawn_twice = false;
  size_t players = 0;
  for (size_t i = 0; i < script_bound_count(); ++i) {
    ScriptBoundName b = script_bound_at(i);
    // A null class_name marks a free function, so it is tested before strcmp, which must not be
    // given null.
    if (!b.class_name && strcmp(b.name, "CreateVehicle") == 0) create = true;
    if (b.class_name && strcmp(b.class_name, "TestClass") == 0 && strcmp(b.name, "Valid") == 0) method = true;
    if (b.class_name && strcmp(b.class_name, "PlayerClass") == 0) ++players;
    for (size_t j = i + 1; j < script_bound_count(); ++j) {
      ScriptBoundName o = script_bound_at(j);
      // Class names are compared as pointers, which also works for the null of free functions; the
      // names themselves are compared as text.
      if (strcmp(o.name, b.name) == 0 && o.class_name == b.class_name) spawn_twice = true;
    }
  }
  EXPECT_TRUE(create);
  EXPECT_TRUE(method);
  EXPECT_FALSE(spawn_twice);
  // An index one past the end gives an entry with a null name, so a caller can also stop on that.
  EXPECT_EQ(script_bound_at(script_bound_count()).name, nullptr);
}

}  // namespace
