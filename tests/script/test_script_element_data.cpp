// Element data (message 233) and remote calls (103 in, 122 out), in
// process: what would be sent is caught before the network, and the calls
// from clients are handed in with the time the test chooses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/script_bind.h"
#include "script/script_element_data.h"
#include "script/script_events.h"
#include "script/script_vm.h"
#include "script_test_util.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

// Read by test_join_complete below, so a test can hold one of the two players back as not yet
// joined. SetUp sets both to true again because the array outlives a single test.
bool g_joined[2] = {true, true};

// Builds the instance with script_push_entity without looking for a live player or vehicle first.
// Script arguments start at index 2 because Squirrel keeps `this` at 1, and returning 1 hands the
// pushed instance back as the call's result.
SQInteger sq_TestEntity(HSQUIRRELVM v) {
  script_push_entity(v, script_arg_string(v, 2, "PlayerClass"), script_arg_int64(v, 3, -1));
  return 1;
}
const ScriptFunctionEntry TEST_FUNCTIONS[] = {SCRIPT_FN(TestEntity)};
// The range is tested before the index is used, so slot 5 or a negative slot answers false and
// never reads outside the two-element array.
bool test_join_complete(int32_t player) { return player >= 0 && player < 2 && g_joined[player]; }

// Builds the part that all expected element messages share; the caller appends the value bytes, as
// in element_message(2, 0, 0, "i", 2).i32(-7). The tests expect kind 1 for a player and 2 for a
// vehicle, op 0 to set a key, 1 to drop it and 2 to drop everything of an entity.
Bytes element_message(uint8_t kind, int32_t id, uint8_t op, const std::string& key, uint8_t type) {
  Bytes b;
  b.u8(kind).i32(id).u8(op).u8(static_cast<uint8_t>(key.size())).text(key).u8(type);
  return b;
}

// Takes the buffer by value and returns the extended copy, so the result has to be assigned or
// used; calling it on a named buffer and ignoring the result leaves that buffer as it was. The
// float goes in with the byte order of the machine running the test.
Bytes float_bytes(Bytes b, float f) {
  uint8_t raw[4];
  memcpy(raw, &f, 4);
  for (uint8_t c : raw) b.u8(c);
  return b;
}

class ScriptElementData : public ScriptHostTest {
 protected:
  // The base SetUp has to run first, since script_vm() and run() are used further down. The two
  // players and the vehicle must exist before a test reads their names or IDs through P, Q and C.
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    g_joined[0] = g_joined[1] = true;
    net_out_set_join_complete_check(test_join_complete);
    test_player_add(0, "Ann");
    test_player_add(1, "Bob");
    // The script global C is made with ID 0, so the vehicle must land in slot 0; any other slot
    // ends the set-up here.
    ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
    script_functions_register(script_vm(), TEST_FUNCTIONS, SCRIPT_COUNT(TEST_FUNCTIONS));
    // The slots are created with <- in the root table, not as locals, so later run() calls in the
    // same test can still reach them.
    run("P <- TestEntity(\"PlayerClass\", 0); Q <- TestEntity(\"PlayerClass\", 1);"
        " C <- TestEntity(\"VehicleClass\", 0);");
  }
  // The join check is a hook set for the process, so it is taken out again; otherwise later tests
  // would be limited to this fixture's two slots.
  void TearDown() override {
    ScriptHostTest::TearDown();
    net_out_set_join_complete_check(nullptr);
  }
  // A change goes out once per joined player, so a count over all recipients would be doubled;
  // this keeps one player's messages, in the order they were captured.
  std::vector<CapturedMessage> sent(const SendCapture& cap, uint8_t id, int32_t player) {
    std::vector<CapturedMessage> out;
    for (const CapturedMessage& m : cap.with_id(id))
      if (m.player == player) out.push_back(m);
    return out;
  }
};

TEST_F(ScriptElementData, SynchronisedValuesReachEveryClientInTheirLayout) {
  SendCapture cap;
  // The last value is 2 to the power 40, too large for 32 bits. Arguments are evaluated from left
  // to right, so the messages below can be matched by index.
  EXPECT_EQ(run("print(P.SetElementData(\"b\", true), C.SetElementData(\"i\", -7), C.SetElementData(\"f\", 1.5),"
                " C.SetElementData(\"s\", \"hi\"), C.SetElementData(\"big\", 1099511627776));"),
            "true true true true true\n");
  std::vector<CapturedMessage> m = sent(cap, ID_ELEMENT_DATA, 1);
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(sent(cap, ID_ELEMENT_DATA, 0).size(), 5u);
  EXPECT_EQ(m[0].payload, element_message(1, 0, 0, "b", 1).u8(1).b);
  EXPECT_EQ(m[1].payload, element_message(2, 0, 0, "i", 2).i32(-7).b);
  EXPECT_EQ(m[2].payload, float_bytes(element_message(2, 0, 0, "f", 3), 1.5f).b);
  EXPECT_EQ(m[3].payload, element_message(2, 0, 0, "s", 4).u16(2).text("hi").b);
  // 32-bit integers: saturated, as they read back.
  EXPECT_EQ(m[4].payload, element_message(2, 0, 0, "big", 2).i32(2147483647).b);
  // The big value reads back as 2147483647, so the server keeps the same number it sent. A missing
  // key gives null, and so does "b" on Q, because data belongs to one entity and that key was set
  // on P.
  EXPECT_EQ(run("print(P.GetElementData(\"b\"), C.GetElementData(\"i\"), C.GetElementData(\"f\"),"
                " C.GetElementData(\"s\"), C.GetElementData(\"big\"), C.GetElementData(\"none\"), Q.GetElementData(\"b\"));"),
            "true -7 1.5 hi 2147483647 null null\n");
}

TEST_F(ScriptElementData, ErrorsAndLimitsAsATable) {
  struct Case {
    const char* call;
    const char* printed;
  };
  const std::string k63(63, 'k'), k64(64, 'k');
  const Case cases[] = {
      {"P.SetElementData(\"\", 1)", "SetElementData(key, value [, sync]): key must be a non-empty string"},
      {"P.SetElementData(5, 1)", "SetElementData(key, value [, sync]): key must be a non-empty string"},
      {"P.SetElementData(\"k\")", "SetElementData(key, value [, sync]): key must be a non-empty string"},
      {"P.SetElementData(\"k\", {})", "SetElementData: the value must be null, a bool, an integer, a float or a string"},
      {"P.SetElementData(\"k\", Vector(1, 2, 3))",
       "SetElementData: the value must be null, a bool, an integer, a float or a string"},
      {"P.SetElementData(\"k\", S4001)", "SetElementData: string values are limited to 4000 characters"},
      {"P.SetElementData(\"k\", S4000)", "true"},
      // Another class as `this`: a Vector, a Timer, a removed vehicle.
      {"PlayerClass.SetElementData.call(Vector(0, 0, 0), \"k\", 1)",
       "SetElementData(key, value [, sync]): key must be a non-empty string"},
      {"PlayerClass.SetElementData.call(NewTimer(\"f\", 10, 0), \"k\", 1)",
       "SetElementData(key, value [, sync]): key must be a non-empty string"},
      {"PlayerClass.GetElementData.call(Vector(0, 0, 0), \"k\")", "null"},
      {"PlayerClass.RemoveElementData.call(Vector(0, 0, 0), \"k\")", "false"},
  };
  // slice(1) drops one character, which puts S4000 exactly on the limit and S4001 one past it.
  // Both are globals so the table's calls can name them.
  run("S4001 <- \"" + std::string(4001, 's') + "\"; S4000 <- S4001.slice(1);");
  // The try block prints a thrown text the same way as a returned value, so one expected string
  // covers both outcomes.
  for (const Case& c : cases)
    EXPECT_EQ(run(std::string("try { print(") + c.call + "); } catch (e) { print(e); }"), std::string(c.printed) + "\n")
        << c.call;
  // 63 characters is the longest key taken: the first call prints true and the second, with 64,
  // throws.
  EXPECT_EQ(run("try { print(P.SetElementData(\"" + k63 + "\", 1)); P.SetElementData(\"" + k64 +
                "\", 1); } catch (e) { print(e); }"),
            "true\nSetElementData: the key is longer than 63 characters\n");
}

TEST_F(ScriptElementData, The513thKeyIsRefusedAndReplacingOnAFullEntityWorks) {
  // The loop fills k0 to k511 with sync off, so nothing is sent for them. Replacing k7 adds no key
  // and is allowed on a full entity. Setting k8 to null removes it, which makes room for "new":
  // 512 - 1 + 1 leaves 512.
  EXPECT_EQ(run("for (local i = 0; i < 512; i++) C.SetElementData(\"k\" + i, i, false);\n"
                "try { C.SetElementData(\"new\", 1); } catch (e) { print(e); }\n"
                "print(C.SetElementData(\"k7\", \"seven\"), C.GetElementData(\"k7\"), C.SetElementData(\"k8\", null));\n"
                "print(C.SetElementData(\"new\", 1));"),
            "SetElementData: too many keys on this entity (512)\ntrue seven true\ntrue\n");
  EXPECT_EQ(script_element_data_count(SCRIPT_ELEMENT_VEHICLE, 0), 512u);
}

TEST_F(ScriptElementData, UnsyncingAKeyRemovesItFromTheClientsOnly) {
  run("P.SetElementData(\"k\", 1);");
  // The capture starts after the first, synchronised set, so that message is not counted below.
  SendCapture cap;
  // Turning sync off for a key that clients already hold has to tell them to drop it, or they
  // would keep showing 1 while the server has 2. The message is a removal with type 0 and no value
  // bytes.
  EXPECT_EQ(run("P.SetElementData(\"k\", 2, false); print(P.GetElementData(\"k\"));"), "2\n");
  std::vector<CapturedMessage> m = sent(cap, ID_ELEMENT_DATA, 1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].payload, element_message(1, 0, 1, "k", 0).b);
  cap.clear();
  // Unsynchronised changes and removals send nothing.
  EXPECT_EQ(run("P.SetElementData(\"k\", 3, false); print(P.RemoveElementData(\"k\"), P.RemoveElementData(\"k\"));"),
            "true false\n");
  EXPECT_TRUE(cap.with_id(ID_ELEMENT_DATA).empty());
  run("P.SetElementData(\"s\", 1);");
  cap.clear();
  // A null value acts as a removal: the call still returns true, and clients get the same message
  // as for an unsynchronised key.
  EXPECT_EQ(run("print(P.SetElementData(\"s\", null), P.GetElementData(\"s\"));"), "true null\n");
  ASSERT_EQ(sent(cap, ID_ELEMENT_DATA, 0).size(), 1u);
  EXPECT_EQ(sent(cap, ID_ELEMENT_DATA, 0)[0].payload, element_message(1, 0, 1, "s", 0).b);
}

TEST_F(ScriptElementData, APartingPlayerAndARemovedVehicleLoseTheirData) {
  run("Q.SetElementData(\"a\", 1); Q.SetElementData(\"b\", 2); C.SetElementData(\"x\", 1, false);");
  SendCapture cap;
  // Raising the part event is enough to clear the data. The remaining player gets one clear
  // message with an empty key for player 1, not one removal for each of "a" and "b".
  script_event_player_part(1, 0);
  std::vector<CapturedMessage> m = sent(cap, ID_ELEMENT_DATA, 0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].payload, element_message(1, 1, 2, "", 0).b);
  EXPECT_EQ(script_element_data_count(SCRIPT_ELEMENT_PLAYER, 1), 0u);
  cap.clear();
  ASSERT_TRUE(world_vehicle_remove(0));
  EXPECT_EQ(script_element_data_count(SCRIPT_ELEMENT_VEHICLE, 0), 0u);
  EXPECT_TRUE(cap.with_id(ID_ELEMENT_DATA).empty());  // nothing of it was synchronised
}

TEST_F(ScriptElementData, AJoiningPlayerGetsTheSynchronisedEntriesAndTheVmCloseClearsAll) {
  run("P.SetElementData(\"a\", \"x\"); C.SetElementData(\"hidden\", 1, false); C.SetElementData(\"b\", false);");
  SendCapture cap;
  // Sends the stored state to player 1 alone. "hidden" was set with sync off and is left out, so
  // two of the three entries arrive, the player's before the vehicle's.
  script_element_data_send_all(1);
  std::vector<CapturedMessage> m = sent(cap, ID_ELEMENT_DATA, 1);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].payload, element_message(1, 0, 0, "a", 4).u16(1).text("x").b);
  EXPECT_EQ(m[1].payload, element_message(2, 0, 0, "b", 1).u8(0).b);
  cap.clear();
  capture();
  // Closing the VM sends a single message with kind 0 and ID -1, which stands for all entities at
  // once.
  script_vm_close();
  finish();
  ASSERT_EQ(sent(cap, ID_ELEMENT_DATA, 0).size(), 1u);
  EXPECT_EQ(sent(cap, ID_ELEMENT_DATA, 0)[0].payload, element_message(0, -1, 2, "", 0).b);
  EXPECT_EQ(script_element_data_count(SCRIPT_ELEMENT_PLAYER, 0), 0u);
  capture();
  // A VM is started again so that TearDown finds one running, as it does after the other tests.
  ASSERT_TRUE(script_vm_start());
  finish();
}

// --- Remote calls.
Bytes remote_call(const std::string& name, uint8_t count) {
  Bytes b;
  b.text(name).zeros(64 - name.size()).u8(count);
  return b;
}

class ScriptRemote : public ScriptElementData {
 protected:
  // Returns what the call printed. The time is passed in instead of read from a clock, so the rate
  // limit can be tested without waiting; calls that use the default all happen at the same moment.
  std::string receive(int32_t slot, const Bytes& b, uint32_t now = 1000) {
    capture();
    script_remote_call_receive(slot, b.b.data(), b.b.size(), now);
    return finish();
  }
};

TEST_F(ScriptRemote, ARegisteredFunctionIsCalledWithEveryArgumentType) {
  run("function hello(...) { local s = GetRemoteCaller().Name; foreach (a in vargv) s += \" \" + typeof a + \":\" +"
      " (a == null ? \"-\" : (typeof a == \"instance\" ? a.ID : a)); print(s); }\n"
      "print(RegisterRemoteFunc(\"hello\"), RegisterRemoteFunc(\"hello\"), RegisterRemoteFunc(\"\"));");
  Bytes b = remote_call("hello", 8);
  b.u8(0).i32(-5);
  b = float_bytes(b.u8(1), 2.5f);
  // Type 3 is a player and 5 a vehicle. No player has ID 77, and the expected output shows ID 1
  // for it, the slot that made the call.
  b.u8(2).u8(3).text("abc").u8(3).i32(0).u8(3).i32(77).u8(4).u8(1).u8(5).i32(0).u8(6);
  EXPECT_EQ(receive(1, b),
            "Bob integer:-5 float:2.5 string:abc instance:0 instance:1 bool:true instance:0 null:-\n");
  // The caller is known only while a remote call runs; afterwards it is null again.
  EXPECT_EQ(run("print(GetRemoteCaller());"), "null\n");
}

TEST_F(ScriptRemote, CallsThatAreNotAcceptedDoNothing) {
  // "gone" is registered without a function of that name, which is used near the end. The counter
  // n shows whether f ran at all.
  run("n <- 0; function f(...) { n++; } RegisterRemoteFunc(\"f\"); RegisterRemoteFunc(\"gone\");");
  Bytes ok = remote_call("f", 1);
  ok.u8(6);
  struct Case {
    const char* what;
    int32_t slot;
    Bytes message;
  };
  Bytes longer = remote_call("f", 1);
  // All 71 bytes are present, so the length itself is what gets the call refused, not missing
  // data.
  longer.u8(2).u8(71).zeros(71);
  Bytes cut = remote_call("f", 2);
  // The first integer is complete, but the second has one of its four bytes. f must not run with
  // the first alone, so the arguments have to be read in full before the call.
  cut.u8(0).i32(1).u8(0).u8(1);
  Bytes unknown_type = remote_call("f", 1);
  unknown_type.u8(8);
  Bytes many = remote_call("f", 17);
  for (int i = 0; i < 17; ++i) many.u8(6);
  Bytes unterminated;
  // 64 characters fill the name field and leave no room for the ending zero.
  unterminated.text(std::string(64, 'f')).u8(0);
  const Case cases[] = {
      {"unregistered", 0, remote_call("F", 0).u8(6)},
      {"a string longer than 70", 0, longer},
      {"data that ends early", 0, cut},
      {"an unknown type", 0, unknown_type},
      {"more than 16 arguments", 0, many},
      {"a name filling the field", 0, unterminated},
      {"an empty name", 0, remote_call("", 0)},
      {"a slot without a player", 5, ok},
      {"a slot out of range", 300, ok},
      {"a short message", 0, Bytes().text("f")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(receive(c.slot, c.message), "") << c.what;
    EXPECT_EQ(run("print(n);"), "0\n") << c.what;
  }
  // Not joined yet.
  g_joined[1] = false;
  receive(1, ok);
  EXPECT_EQ(run("print(n);"), "0\n");
  g_joined[1] = true;
  receive(1, ok);
  EXPECT_EQ(run("print(n);"), "1\n");
  // Registered, but the function is gone.
  EXPECT_EQ(receive(0, remote_call("gone", 0)), "REMOTE: registered func 'gone' not found in root table\n");
  run("function bad() { throw \"x\"; } RegisterRemoteFunc(\"bad\");");
  EXPECT_NE(receive(0, remote_call("bad", 0)).find("REMOTE: error calling 'bad' from client 0\n"), std::string::npos);
}

TEST_F(ScriptRemote, CallsPastThePerPlayerRateAreDropped) {
  run("n <- 0; function f() { n++; } RegisterRemoteFunc(\"f\");");
  Bytes b = remote_call("f", 0);
  // The calls are one millisecond apart, and the burst has to end inside the window for the count
  // to hold. The last 10 are dropped.
  for (int i = 0; i < SCRIPT_REMOTE_CALLS_PER_WINDOW + 10; ++i) receive(0, b, 5000 + static_cast<uint32_t>(i));
  // Player 1 has a count of its own, so this call runs although player 0 has used up its share:
  // the limit plus 1.
  receive(1, b, 5000);
  EXPECT_EQ(run("print(n);"), std::to_string(SCRIPT_REMOTE_CALLS_PER_WINDOW + 1) + "\n");
  // Exactly one window after the first call, player 0 is served again, which makes the limit plus
  // 2.
  receive(0, b, 5000 + SCRIPT_REMOTE_WINDOW_MS);
  EXPECT_EQ(run("print(n);"), std::to_string(SCRIPT_REMOTE_CALLS_PER_WINDOW + 2) + "\n");
}

TEST_F(ScriptRemote, TheRegistry) {
  // A 64-character name is refused and takes no place, so f0 to f127 fill the registry. "more" is
  // refused, then fits once f3 has been removed. The full-registry line comes before the results
  // because print's arguments are evaluated first.
  std::string out = run("print(RegisterRemoteFunc(\"" + std::string(64, 'x') + "\"));\n"
                        "for (local i = 0; i < 128; i++) RegisterRemoteFunc(\"f\" + i);\n"
                        "print(RegisterRemoteFunc(\"more\"), UnRegisterRemoteFunc(\"f3\"), UnRegisterRemoteFunc(\"f3\"),"
                        " RegisterRemoteFunc(\"more\"), UnRegisterRemoteFunc(5));");
  EXPECT_EQ(out, "SCRIPT: RegisterRemoteFunc - name too long (max 63): " + std::string(64, 'x') +
                     "\nfalse\nSCRIPT: RegisterRemoteFunc - registry full (128)\nfalse true false true false\n");
}

TEST_F(ScriptRemote, CallClientFuncEncodesItsArguments) {
  SendCapture cap;
  EXPECT_EQ(run("print(CallClientFunc(Q, \"res\", \"fn\", null, true, -2, 0.5, \"" + std::string(80, 's') +
                "\", P, C, {}, [1], Vector(1, 2, 3), 4294967296));"),
            "true\n");
  std::vector<CapturedMessage> m = sent(cap, ID_CLIENT_CALL, 1);
  ASSERT_EQ(m.size(), 1u);
  Bytes want;
  // Both names are padded to 64 bytes. The table and the array are skipped and not counted, which
  // leaves 9 arguments. The string is cut from 80 to 70 characters, and 4294967296 is held at
  // 2147483647.
  want.text("res").zeros(61).text("fn").zeros(62).u8(9).u8(6).u8(4).u8(1).u8(0).i32(-2);
  want = float_bytes(want.u8(1), 0.5f);
  want.u8(2).u8(70).text(std::string(70, 's')).u8(3).i32(0).u8(5).i32(0).u8(7);
  want = float_bytes(float_bytes(float_bytes(want, 1.0f), 2.0f), 3.0f);
  want.u8(0).i32(2147483647);
  EXPECT_EQ(m[0].payload, want.b);
  EXPECT_TRUE(sent(cap, ID_CLIENT_CALL, 0).empty());
  // A null target does not mean everyone: it returns false. The function name must be a string of
  // 1 to 63 characters, while the first name may be empty but not null.
  EXPECT_EQ(run("print(CallClientFunc(null, \"a\", \"b\"), CallClientFunc(Q, \"a\", \"\"), CallClientFunc(Q, \"a\"),"
                " CallClientFunc(Q, null, \"b\"), CallClientFunc(Q, \"a\", \"" + std::string(64, 'b') + "\"),"
                " CallClientFunc(Q, \"\", \"b\"));"),
            "false false false false false true\n");
  cap.clear();
  // acall takes `this` as the first array element, hence the extra entry in front. Of the 20
  // integers, 16 are sent.
  run("local a = [Q, \"a\", \"b\"]; for (local i = 0; i < 20; i++) a.append(i); local c = [this]; c.extend(a); CallClientFunc.acall(c);");
  ASSERT_EQ(sent(cap, ID_CLIENT_CALL, 1).size(), 1u);
  EXPECT_EQ(sent(cap, ID_CLIENT_CALL, 1)[0].payload[128], 16);
  // The count sits at offset 128, after the two names. An integer takes one type byte and four
  // value bytes, so the size is 129 + 80 = 209.
  EXPECT_EQ(sent(cap, ID_CLIENT_CALL, 1)[0].payload.size(), 129u + 16 * 5);
}

}  // namespace
