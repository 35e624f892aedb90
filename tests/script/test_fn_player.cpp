// The Player class in-process: properties read and written with their
// clamps and ignored types, the methods, and the bytes and recipients of
// every message they send (caught before the network).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/content_catalogue.h"
#include "script/script_bind.h"
#include "script/script_vm.h"
#include "script_test_util.h"
#include "server/clock.h"
#include "session/net_handlers.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

// Little-endian fields, floats included.
struct Wire {
  // Bytes in the order they were appended. Every writer adds to the end and returns the same
  // object, so a message is spelled as one chain and read off with .b, as in Wire().i32(0).u8(1).b
  // for five bytes.
  std::vector<uint8_t> b;
  Wire& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Low byte first: 481 is 0x01E1 and gives E1 01.
  Wire& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
  Wire& i32(int32_t v) {
    // Shifting the unsigned copy keeps negative numbers well defined: -1 becomes four FF bytes,
    // and 300 becomes 2C 01 00 00.
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  // The same order over eight bytes, so 1235 gives D3 04 and six zeros.
  Wire& i64(int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  Wire& f32(float f) {
    uint32_t u = 0;
    // Copies the bit pattern, not the value: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
    // Floats in a payload are therefore compared bit for bit, without a tolerance.
    memcpy(&u, &f, 4);
    return i32(static_cast<int32_t>(u));
  }
  // Adds neither a length nor a terminator. Messages differ in their length prefix, so the caller
  // writes it first: u8(4).text("boss") in one, u16(1).text("a") in another.
  Wire& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// FindP(id), FindV(id), FindO(id): instances for any id, as the server
// would hand them out.
SQInteger sq_FindP(HSQUIRRELVM v) {
  // Argument 2 is the first one the script passes, since Squirrel keeps "this" at stack index 1.
  // Returning 1 tells Squirrel that the value on top of the stack is the result.
  script_push_entity(v, "PlayerClass", script_arg_int64(v, 2, -1));
  return 1;
}
SQInteger sq_FindV(HSQUIRRELVM v) {
  script_push_entity(v, "VehicleClass", script_arg_int64(v, 2, -1));
  return 1;
}
SQInteger sq_FindO(HSQUIRRELVM v) {
  script_push_entity(v, "ObjectClass", script_arg_int64(v, 2, -1));
  return 1;
}
const ScriptFunctionEntry FIND_FUNCTIONS[] = {SCRIPT_FN(FindP), SCRIPT_FN(FindV), SCRIPT_FN(FindO)};

// Starts each test with Ann and Bob in one world and Cid in world 7. The receiver lists depend on
// this: {0, 1, 2} means everybody, {0, 1} the world of player 0, and {0} that player alone.
class PlayerClass : public ScriptHostTest {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, so it is called by hand, before the VM and the world
    // are used below.
    ScriptHostTest::SetUp();
    script_functions_register(script_vm(), FIND_FUNCTIONS, SCRIPT_COUNT(FIND_FUNCTIONS));
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    test_player_add(0, "Ann");
    test_player_add(1, "Bob");
    test_player_add(2, "Cid", 7);  // another world
    // Read back as p.IP, and as p.QMID for as long as the record has no qmid of its own.
    strcpy(g_state.players[0].address, "127.0.0.1");
  }
  // Runs the script and returns what it printed; the messages stay in cap.
  std::string go(const std::string& source) {
    // Only the messages of the latest script are left after a call, so a check on cap says nothing
    // about earlier ones. World and script state do carry over from call to call.
    cap.clear();
    return run(source);
  }
  // The payloads of one message id, and who got each.
  std::vector<int32_t> receivers(uint8_t id) const {
    // One entry per message, in sending order. Comparing the whole list therefore also fails when
    // a player gets the same message twice.
    std::vector<int32_t> out;
    for (const CapturedMessage& m : cap.with_id(id)) out.push_back(m.player);
    return out;
  }
  // Looks at the first message only. The result is empty both when nothing was sent and when the
  // message has no body, so a case with an empty payload needs receivers() to prove that it was
  // sent.
  std::vector<uint8_t> payload(uint8_t id) const {
    std::vector<CapturedMessage> m = cap.with_id(id);
    return m.empty() ? std::vector<uint8_t>() : m.front().payload;
  }
  SendCapture cap;
};

TEST_F(PlayerClass, ReadsFromTheRecord) {
  PlayerRecord& p = g_state.players[0];
  p.score = 12;
  p.skin = 9;
  p.weapon = 3;
  p.ammo[3] = 40;
  // The top byte is not shown to scripts: 0xFF123456 reads as 0x123456, which is 1193046.
  p.tag_colour = static_cast<int32_t>(0xFF123456u);
  struct Case {
    const char* expr;
    const char* value;
  };
  // Member names are case-sensitive and an unknown one reads as null instead of raising an error,
  // which is why p.health and p.Nothing are listed.
  const Case cases[] = {
      {"p.Health", "100"},          {"p.Armour", "0"},         {"p.Name", "Ann"},
      {"p.ColouredName", "Ann"},    {"p.ColoredName", "Ann"},  {"p.IP", "127.0.0.1"},
      {"p.QMID", "127.0.0.1"},      {"p.ID", "0"},             {"p.Spawned", "true"},
      {"p.Vehicle", "null"},        {"p.VehicleSeat", "-1"},   {"p.Score", "12"},
      {"p.Skin", "9"},              {"p.Weapon", "3"},         {"p.WeaponAmmo", "40"},
      {"p.WeaponClip", "40"},       {"p.Alpha", "255"},        {"p.Nametag", "true"},
      {"p.IsNPC", "false"},         {"p.NPCID", "-1"},         {"p.TagColour", "1193046"},
      {"p.TagColor", "1193046"},    {"p.GangZone", "-1"},      {"p.Cash", "0"},
      {"p.IsTalking", "false"},     {"p.ImprovedPlayerBlips", "false"},
      {"p.Immunity", "false"},      {"p.health", "null"},      {"p.Nothing", "null"},
      {"p.Pos.x", "0"},             {"typeof p.Velocity", "instance"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(go(std::string("local p = FindP(0); print(") + c.expr + ");"), std::string(c.value) + "\n") << c.expr;
  // Once the record has a qmid, it takes the place of the address seen in the table above.
  strcpy(p.qmid, "ABCDEF");
  EXPECT_EQ(go("print(FindP(0).QMID);"), "ABCDEF\n");
}

// A client can put any 32-bit number at the weapon offset of a raw record.
TEST_F(PlayerClass, WeaponNumbersAreCheckedBeforeTheyIndex) {
  PlayerRecord& p = g_state.players[0];
  // The smallest int is written as a subtraction because 2147483648 does not fit an int. The plain
  // literal would have a wider type, and the braced list could no longer deduce a single element
  // type.
  for (int32_t weapon : {-1, -2147483647 - 1, 65, 2147483647}) {
    p.weapon = weapon;
    p.clip_weapon = weapon;
    p.clip_ammo = 7;
    // A negative clip weapon is "none"; any other weapon number has its clip.
    EXPECT_EQ(go("local p = FindP(0); print(p.WeaponAmmo, p.WeaponClip);"), weapon < 0 ? "0 0\n" : "0 7\n")
        << weapon;
    // The clip count stays 7 in the record, yet reads as 0 because it belongs to no weapon. This
    // holds for weapon -1 too, where both numbers are equal.
    p.clip_weapon = -1;
    EXPECT_EQ(go("print(FindP(0).WeaponClip);"), "0\n") << weapon;
  }
  // Slots go through the same check: 4294967296 is 2^32 and does not fit 32 bits, and a string is
  // not taken as a number even if it holds digits.
  EXPECT_EQ(go("local p = FindP(0); print(p.GetWeaponAmmoAtSlot(-1), p.GetWeaponAmmoAtSlot(65), "
               "p.GetWeaponAmmoAtSlot(4294967296), p.GetWeaponAmmoAtSlot(\"1\"));"),
            "0 0 0 0\n");
}

TEST_F(PlayerClass, HealthAndArmourClampAndSendToThePlayer) {
  EXPECT_EQ(go("local p = FindP(0); p.Health = 150; p.Health = \"x\"; print(p.Health);"), "100\n");
  // Exactly one message: 150 is cut to 100 and sent, while the string is ignored and sends
  // nothing.
  EXPECT_EQ(receivers(ID_PLAYER_HEALTH), std::vector<int32_t>({0}));
  EXPECT_EQ(payload(ID_PLAYER_HEALTH), Wire().i32(0).f32(100).f32(0).b);
  // The one message of this script comes from the health change. The armour is stored all the
  // same, as the check of the record shows.
  go("local p = FindP(0); p.Health = 0; p.Armour = 50;");
  EXPECT_EQ(cap.with_id(ID_PLAYER_HEALTH).size(), 1u) << "armour is not sent while the health is 0";
  EXPECT_FLOAT_EQ(g_state.players[0].armour, 50.0f);
  go("FindP(0).Armour = -3;");
  EXPECT_FLOAT_EQ(g_state.players[0].armour, 0.0f);
}

// Player 255 is the NPC with NPCID 0. Its limits differ from a player's: health 150 is kept and
// 300 becomes 255, weapon 20 becomes 12, skin 500 becomes 300. Score and Tag are ignored, so the
// Tag prints as nothing between two spaces.
TEST_F(PlayerClass, NpcsTakeTheirOwnClampsAndOnlyTheirNames) {
  ASSERT_TRUE(world_player_take(255));
  EXPECT_EQ(go("local n = FindP(255); n.Health = 150; n.Weapon = 20; n.Skin = 500; n.Score = 9; n.Tag = \"x\";"
               "print(n.Health, n.Weapon, n.Skin, n.Score, n.Tag, n.IsNPC, n.NPCID, n.WeaponAmmo);"),
            "150 12 300 0  true 0 0\n");
  // Each accepted change goes to everybody as the NPC's full state; the
  // names an NPC does not take send nothing.
  EXPECT_EQ(cap.messages.size(), cap.with_id(ID_NPC_137).size());
  // Five properties were assigned, but only three were accepted, and each accepted one sends a
  // full state.
  EXPECT_EQ(cap.to(0).size(), 3u);  // Health, Weapon, Skin
  EXPECT_EQ(go("local n = FindP(255); n.Health = 300; n.Skin = -4; print(n.Health, n.Skin);"), "255 0\n");
}

TEST_F(PlayerClass, MoneyInWholeUnitsAndInCents) {
  // Without real money the fraction is dropped before storing: 12.345 becomes 12, kept as 1200
  // cents.
  EXPECT_EQ(go("local p = FindP(0); p.Cash = 12.345; print(p.Cash, IsRealMoney());"), "12 false\n");
  EXPECT_EQ(g_state.players[0].real_money, 1200);
  EXPECT_EQ(payload(ID_PLAYER_MONEY), Wire().i32(0).i32(12).b);
  EXPECT_TRUE(cap.with_id(ID_PLAYER_MONEY_WIDE).empty());
  // With real money on, the amount is rounded to cents: 12.345 becomes 1235 and prints as 12.35.
  // The wide message carries the cents, and the narrow one is still sent beside it.
  EXPECT_EQ(go("ToggleRealMoney(true); local p = FindP(0); p.Cash = 12.345; print(p.Cash);"), "12.35\n");
  EXPECT_EQ(g_state.players[0].real_money, 1235);
  EXPECT_EQ(payload(ID_PLAYER_MONEY_WIDE), Wire().i32(0).i64(1235).b);
  EXPECT_EQ(receivers(ID_PLAYER_MONEY), std::vector<int32_t>({0}));
  // The toggle is still on from the script before. A whole number still counts units, so 5 is
  // stored as 500 cents.
  go("local p = FindP(0); p.Cash = 5;");
  EXPECT_EQ(g_state.players[0].real_money, 500);
  // Cents in 64 bits; the whole units saturate in their 32-bit store.
  go("local p = FindP(0); p.Cash = 9223372036854775807; p.Cash = \"5\";");
  // Turning this amount into cents would overflow 64 bits, so it stops at the largest value. The
  // string assigned afterwards is ignored and leaves it there.
  EXPECT_EQ(g_state.players[0].real_money, INT64_MAX);
  EXPECT_EQ(g_state.players[0].cash, INT32_MAX);
}

TEST_F(PlayerClass, ColourClampsToTheTableAndResendsTeamAndColour) {
  // Sixteen entries make 15 the last valid index, which is where 1000 ends up. Red equals the
  // index, so the payload below shows which entry was used.
  for (int i = 0; i < 16; ++i) world_colour_add(static_cast<uint8_t>(i), 2, 3, 255);
  EXPECT_EQ(go("local p = FindP(0); p.Colour = 1000; print(p.Colour); p.Team = 4;"), "15\n");
  std::vector<CapturedMessage> m = cap.with_id(ID_PLAYER_TEAM_COLOUR);
  ASSERT_EQ(m.size(), 6u) << "both changes go to the three players";
  // The last message follows the team change and carries both values: team 4, and entry 15 packed
  // as red 0F, green 02, blue 03, alpha FF.
  EXPECT_EQ(m.back().payload, Wire().i32(0).i32(4).i32(static_cast<int32_t>(0x0F0203FFu)).b);
  go("FindP(0).Colour = -5;");
  EXPECT_EQ(g_state.players[0].colour, 0);
}

// Several rows show how a value is fitted before sending: skin 4294967296 saturates to INT32_MAX
// instead of wrapping to 0, wanted level 9 becomes 6, marker type 7 becomes 2, alpha 300 becomes
// 255, and action 0x1FF keeps its low byte 0xFF. World -3 sends nothing, so the first message is
// the one for 7. A tag colour given as RGB gets FF as its top byte.
TEST_F(PlayerClass, MessagesOfTheWritableProperties) {
  struct Case {
    const char* source;
    uint8_t id;
    std::vector<int32_t> to;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"p.Velocity = Vector(1, 2, 3);", 54, {0, 1, 2}, Wire().i32(0).f32(1).f32(2).f32(3).b},
      {"p.Skin = 4294967296;", ID_SCRIPT_47, {0, 1, 2}, Wire().i32(0).i32(INT32_MAX).b},
      {"p.WantedLevel = 9;", 63, {0}, Wire().i32(0).i32(6).b},
      {"p.Frozen = true;", ID_SCRIPT_123, {0}, Wire().i32(0).i32(1).b},
      {"p.Action = 0x1FF;", 182, {0}, Wire().u8(0xFF).b},
      {"p.Pos = Vector(5, 6, 7);", ID_PLAYER_POSITION, {0}, Wire().i32(0).f32(5).f32(6).f32(7).f32(0).b},
      {"p.Alpha = 300;", ID_PLAYER_TAG_STATE, {0, 1, 2}, Wire().i32(0).i32(1).i32(0).i32(1).i32(255).i32(0).b},
      {"p.MarkerType = 7;", ID_PLAYER_TAG_STATE, {0, 1, 2}, Wire().i32(0).i32(1).i32(2).i32(1).i32(255).i32(0).b},
      {"p.DisableJump = true;", ID_MOVEMENT_FLAGS, {0}, Wire().u8(4).u8(100).b},
      {"p.WeaponAccuracy = -5;", ID_MOVEMENT_FLAGS, {0}, Wire().u8(0).u8(0).b},
      {"p.DriveBy = true;", ID_DRIVE_BY, {0}, Wire().u8(1).b},
      {"p.ImprovedCarCam = true;", ID_IMPROVED_CAR_CAMERA, {0}, Wire().u8(1).b},
      {"p.Immune = true;", ID_IMMUNITY, {0}, Wire().u8(0).i32(0).u8(1).b},
      {"p.Tag = \"boss\";", ID_NAME_TAG, {0, 1, 2}, Wire().u8(0).i32(0).i32(0).u8(4).text("boss").b},
      {"p.TagColour = 0xFF0000;", ID_NAME_TAG, {0, 1, 2},
       Wire().u8(0).i32(0).i32(static_cast<int32_t>(0xFFFF0000u)).u8(0).b},
      {"p.VirtualWorld = -3; p.VirtualWorld = 7;", ID_PLAYER_WORLD, {0}, Wire().i32(7).b},
      {"p.RemoveLimb(3);", ID_SCRIPT_55, {0, 1, 2}, Wire().i32(0).i32(3).b},
      {"p.ClearWeapons();", ID_WEAPONS_CLEARED, {0, 1, 2}, Wire().i32(0).b},
      {"p.SetWeapon(4, 60);", ID_PLAYER_WEAPON, {0, 1, 2}, Wire().i32(0).i32(4).i32(60).b},
      {"p.SetAnim(2, 5);", ID_PLAY_ANIM, {0, 1, 2}, Wire().i32(0).i32(2).i32(5).f32(100).b},
      {"p.SetAnim(9);", ID_PLAY_ANIM, {0, 1, 2}, Wire().i32(0).i32(0).i32(9).f32(100).b},
      {"p.ForceToSpawnScreen();", ID_SCRIPT_121, {0}, {}},
      {"p.StopAudioStream();", ID_AUDIO_STREAM_STOP, {0}, Wire().u8(0).b},
      {"p.CheckFileHash(\"a.txt\");", ID_FILE_HASH_REQUEST, {0}, Wire().u8(5).text("a.txt").b},
      {"p.BeginObjectEditing(0);", ID_OBJECT_EDITOR_OPEN, {0}, Wire().i32(0).u8(1).b},
      {"p.SelectObject();", ID_OBJECT_SELECT_START, {0}, Wire().u8(0).b},
  };
  // BeginObjectEditing(0) needs a live object with id 0. It is made once, since the loop renews
  // only the player.
  ASSERT_EQ(world_object_create(300, 0, 0, 0, 0), 0);
  for (const Case& c : cases) {
    go(std::string("local p = FindP(0);") + c.source);
    // The receivers are checked as well as the bytes because ForceToSpawnScreen has an empty
    // payload, which alone would look like no message.
    EXPECT_EQ(receivers(c.id), c.to) << c.source;
    EXPECT_EQ(payload(c.id), c.bytes) << c.source;
    test_player_add(0, "Ann");  // the next case starts from a fresh record
  }
}

TEST_F(PlayerClass, IgnoredTypesSendNothing) {
  // Types must fit exactly: Frozen takes true but not 1, and Pos takes a Vector but not an array
  // of three numbers.
  go("local p = FindP(0); p.Velocity = 5; p.Skin = \"x\"; p.Frozen = 1; p.Tag = 5; p.Pos = [1, 2, 3];"
     "p.DriveBy = null; p.Alpha = \"a\"; p.WantedLevel = null; p.VirtualWorld = Vector(1, 2, 3);");
  EXPECT_TRUE(cap.messages.empty());
  EXPECT_EQ(g_state.players[0].frozen, 0);
}

TEST_F(PlayerClass, PuttingAPlayerIntoAVehicle) {
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(world_vehicle_create(91, 50, 0, 0, 0, 1, 1), 1);
  // Assigning a vehicle puts the player into seat 0, the driver's. He gets one message himself and
  // the others of his world get another, so Cid in world 7 hears nothing.
  EXPECT_EQ(go("local p = FindP(0); p.Vehicle = FindV(0); print(p.Vehicle.ID, p.VehicleSeat);"), "0 0\n");
  EXPECT_EQ(payload(ID_SCRIPT_104), Wire().i32(0).i32(0).b);
  EXPECT_EQ(receivers(ID_SCRIPT_104), std::vector<int32_t>({0}));
  EXPECT_EQ(payload(ID_VEHICLE_ENTERED), Wire().i32(0).i32(0).i32(0).b);
  EXPECT_EQ(receivers(ID_VEHICLE_ENTERED), std::vector<int32_t>({1})) << "the others of his world";
  // Another player cannot take the driven vehicle.
  std::string out = go("local b = FindP(1); b.Vehicle = FindV(0); print(b.Vehicle);");
  // The refusal is reported in the script output, ahead of the script's own print, and Bob's
  // Vehicle stays null.
  EXPECT_EQ(out, "player.Vehicle: vehicle 0 already has a driver (player 0), Bob stays where he is\nnull\n");
  EXPECT_TRUE(cap.messages.empty());
  // Changing vehicles tells the others he left the first one.
  g_state.players[0].pos = {1, 2, 3};
  go("FindP(0).Vehicle = FindV(1);");
  // The position is the one in his record, with z raised from 3 to 7. Only Bob is told, as Ann's
  // own client gets the new vehicle instead.
  EXPECT_EQ(payload(ID_VEHICLE_EXIT), Wire().i32(0).i32(0).i32(1).f32(1).f32(2).f32(7).f32(0).b);
  EXPECT_EQ(receivers(ID_VEHICLE_EXIT), std::vector<int32_t>({1}));
  // A removed vehicle never becomes a seat; null forgets the vehicle quietly.
  ASSERT_TRUE(world_vehicle_remove(0));
  // The instance for vehicle 0 can still be made after the removal, but assigning it changes
  // nothing and prints no refusal. Assigning null clears vehicle and seat without an exit message,
  // unlike RemoveFromVehicle below.
  EXPECT_EQ(go("local b = FindP(1); b.Vehicle = FindV(0); print(b.Vehicle); local p = FindP(0); p.Vehicle = null;"
               "print(p.Vehicle, p.VehicleSeat);"),
            "null\nnull -1\n");
  EXPECT_TRUE(cap.messages.empty());
  go("local p = FindP(0); p.Vehicle = FindV(1); p.RemoveFromVehicle();");
  EXPECT_EQ(receivers(ID_VEHICLE_EXIT), std::vector<int32_t>({0, 1})) << "the player is taken out too";
  EXPECT_EQ(g_state.players[0].vehicle, -1);
}

TEST_F(PlayerClass, SpawningSendsItsMessage) {
  // Prints true only because test players start out spawned. The empty capture is what proves that
  // Spawn did nothing.
  EXPECT_EQ(go("local p = FindP(0); p.Spawn(); print(p.Spawned);"), "true\n");
  EXPECT_TRUE(cap.with_id(ID_SCRIPT_88).empty()) << "no spawn classes: nothing happens";
  // Zeroes every field first, so that only team and colour differ from the defaults.
  SpawnClassRecord cls = {};
  cls.team = 3;
  cls.colour = 1;
  world_spawn_class_add(cls);
  run("function onPlayerSpawn(p, c) { print(\"spawned\", p.ID, c); }");
  // Cleared so that the true printed next can only come from Spawn itself.
  g_state.players[0].spawned = 0;
  // The handler's line comes first because onPlayerSpawn runs inside the Spawn call. Team 3 comes
  // from the added class.
  EXPECT_EQ(go("local p = FindP(0); p.Spawn(); print(p.Spawned, p.Team);"), "spawned 0 0\ntrue 3\n");
  EXPECT_EQ(payload(ID_SCRIPT_88), Wire().i32(0).b);
  EXPECT_EQ(receivers(ID_SCRIPT_88), std::vector<int32_t>({0}));
  EXPECT_EQ(receivers(ID_PLAYER_TEAM_COLOUR), std::vector<int32_t>({0, 1, 2}));
  // Three calls but two spawns: a number is not a position, so RespawnAt(5) does nothing. Without
  // an angle the current one, 10, is used; the last call sets 90.
  EXPECT_EQ(go("local p = FindP(0); p.Angle = 10; p.RespawnAt(Vector(1, 2, 3)); p.RespawnAt(5);"
               "p.RespawnAt(Vector(4, 5, 6), 90); print(p.Pos.x, p.Angle);"),
            "spawned 0 0\nspawned 0 0\n4 90\n");
  std::vector<CapturedMessage> at = cap.with_id(ID_SCRIPT_225);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0].payload, Wire().f32(1).f32(2).f32(3).f32(10).b);
  EXPECT_EQ(at[1].payload, Wire().f32(4).f32(5).f32(6).f32(90).b);
}

TEST_F(PlayerClass, ClothingSlots) {
  struct Case {
    const char* call;
    const char* result;
  };
  // The rows run in order on one player, and the getters read what the setters before them stored.
  // Three components are clamped and packed: 300, -1, 16 become FF 00 10, which is 16711696.
  // Colour(1, 2, 3) is 0x010203, or 66051. Setting no colour clears the slot, which then reads -1,
  // as a slot out of range does.
  const Case cases[] = {
      {"SetClothing(8, \"x\")", "false"},
      {"SetClothing(-1)", "false"},
      {"SetClothing(0, \"SHIRT\")", "CLOTHES: player.SetClothing: no such item 'SHIRT' (files of QM/clothes: 0)\nfalse"},
      {"SetClothing(0)", "true"},
      {"SetClothingColour(2, \"red\")", "false"},
      {"SetClothingColour(2, 0x102030)", "true"},
      {"GetClothingColour(2)", "1056816"},
      {"SetClothingColor(2, 300, -1, 16)", "true"},
      {"GetClothingColor(2)", "16711696"},
      {"SetClothingColour(2, Colour(1, 2, 3))", "true"},
      {"GetClothingColour(2)", "66051"},
      {"SetClothingColour(2)", "true"},
      {"GetClothingColour(2)", "-1"},
      {"GetClothingColour(9)", "-1"},
      {"GetClothing(0)", "null"},
      {"GetClothing(99)", "null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(go(std::string("print(FindP(0).") + c.call + ");"), std::string(c.result) + "\n") << c.call;
  // Each change goes to everybody as message 193 with the slots that are set.
  go("local p = FindP(0); p.SetClothingColour(3, 0x0A0B0C); p.SetClothingColour(3, 0x0A0B0C);");
  ASSERT_EQ(cap.with_id(ID_CLOTHING).size(), 3u) << "the second, equal colour sends nothing";
  EXPECT_EQ(receivers(ID_CLOTHING), std::vector<int32_t>({0, 1, 2}));
  // Player, number of set slots, then slot, colour and item name with its length. Slot 2 was
  // cleared by the table above, so slot 3 is the only one listed, with FF added as the top byte of
  // its colour.
  EXPECT_EQ(payload(ID_CLOTHING), Wire().i32(0).u8(1).u8(3).i32(static_cast<int32_t>(0xFF0A0B0Cu)).u8(0).b);
  go("FindP(0).ResetClothing();");
  // With no slot set the message still goes out, with a count of 0, so that clients drop what they
  // had.
  EXPECT_EQ(payload(ID_CLOTHING), Wire().i32(0).u8(0).b);
  go("FindP(0).ResetClothing(12);");
  EXPECT_TRUE(cap.messages.empty()) << "a bad slot does nothing";
}

// Items of the clothing list are taken by name in any case and stored as
// the list writes them; setting the same item again sends nothing.
TEST_F(PlayerClass, ClothingItemsFromTheList) {
  // The list is not part of the fixture, so it is emptied both before and after. An item left
  // behind would change the file count that ClothingSlots expects to be 0.
  content_clothing_items_clear();
  ASSERT_TRUE(content_clothing_item_add("Shirt_Red"));
  EXPECT_EQ(go("local p = FindP(0); print(p.SetClothing(1, \"shirt_red\"), p.GetClothing(1));"), "true Shirt_Red\n");
  ASSERT_EQ(cap.with_id(ID_CLOTHING).size(), 3u);
  // Slot 1 has an item but no colour, which is sent as 0. The name has nine letters and goes out
  // in the list's spelling.
  EXPECT_EQ(payload(ID_CLOTHING), Wire().i32(0).u8(1).u8(1).i32(0).u8(9).text("Shirt_Red").b);
  go("FindP(0).SetClothing(1, \"SHIRT_RED\");");
  EXPECT_TRUE(cap.with_id(ID_CLOTHING).empty()) << "the same item again";
  EXPECT_EQ(go("print(FindP(0).SetClothing(2, \"hat\"));"),
            "CLOTHES: player.SetClothing: no such item 'hat' (files of QM/clothes: 1)\nfalse\n");
  content_clothing_items_clear();
}

TEST_F(PlayerClass, AttachToForms) {
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(world_object_create(300, 0, 0, 0, 0), 0);
  // A reference into the world state, so each check below sees what the latest script left there.
  const PlayerRecord& p = g_state.players[0];
  // A single trailing number is the turn about z: it lands in attach_angle and in the last of the
  // three rotation floats of the message.
  EXPECT_EQ(go("print(FindP(0).AttachTo(FindV(0), 1, 2, 3, 90));"), "true\n");
  EXPECT_EQ(p.attach_kind, PLAYER_ATTACH_VEHICLE);
  EXPECT_FLOAT_EQ(p.attach_offset.z, 3.0f);
  EXPECT_FLOAT_EQ(p.attach_angle, 90.0f);
  EXPECT_EQ(payload(ID_ATTACHMENT),
            Wire().u8(0).i32(0).u8(1).i32(0).f32(1).f32(2).f32(3).f32(0).f32(0).f32(90).u8(0).b);
  EXPECT_EQ(receivers(ID_ATTACHMENT), std::vector<int32_t>({0, 1})) << "the joined players of his world";
  EXPECT_EQ(go("print(FindP(0).AttachTo(FindO(0), Vector(1, 2, 3), Vector(0, 0, 45)));"), "true\n");
  EXPECT_EQ(p.attach_kind, PLAYER_ATTACH_OBJECT);
  EXPECT_FLOAT_EQ(p.attach_angle, 45.0f);
  // Leaving the rotation out sets the angle to 0; the 45 of the previous attachment does not
  // linger.
  EXPECT_EQ(go("print(FindP(0).AttachTo(FindO(0), Vector(1, 2, 3)));"), "true\n");
  EXPECT_FLOAT_EQ(p.attach_angle, 0.0f);
  // Removing the target ends the attachment of whoever hangs on it.
  go("FindP(1).AttachTo(FindO(0), 1, 1, 1, 0);");
  ASSERT_EQ(g_state.players[1].attach_target, 0);
  cap.clear();
  // Bob hangs on object 0 while vehicle 0 is removed. The kind of target has to be compared along
  // with the id, or he would be dropped here.
  ASSERT_TRUE(world_vehicle_remove(0)) << "a vehicle with the same id does not end an object attachment";
  EXPECT_EQ(g_state.players[1].attach_target, 0);
  // The new vehicle gets id 1, not the freed 0, so FindV(0) still names a removed vehicle further
  // down.
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 1);
  go("FindP(0).Detach();");
  EXPECT_EQ(payload(ID_ATTACHMENT), Wire().u8(0).i32(0).u8(0).i32(0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).u8(0).b);
  EXPECT_EQ(p.attach_target, -1);
  // Emptied by hand, because the removal is called directly and not through go(). Otherwise the
  // messages of Detach would be counted too.
  cap.clear();
  ASSERT_TRUE(world_object_remove(0));
  EXPECT_EQ(g_state.players[1].attach_target, -1);
  EXPECT_EQ(receivers(ID_ATTACHMENT), std::vector<int32_t>({0, 1}));
  // Refused: a player in a vehicle, a removed target, no target, not spawned.
  g_state.players[0].vehicle = 1;
  EXPECT_EQ(go("print(FindP(0).AttachTo(FindV(1), 1, 2, 3, 4));"), "false\n");
  g_state.players[0].vehicle = -1;
  // In order: a removed object, a removed vehicle, a player as target, and no argument at all.
  EXPECT_EQ(go("print(FindP(0).AttachTo(FindO(0), 1, 2, 3), FindP(0).AttachTo(FindV(0)), FindP(0).AttachTo(FindP(1)),"
               "FindP(0).AttachTo());"),
            "false false false false\n");
  // Vehicle 1 exists and the player is on foot again, so being unspawned is the only ground left
  // for refusing.
  g_state.players[0].spawned = 0;
  EXPECT_EQ(go("print(FindP(0).AttachTo(FindV(1)));"), "false\n");
  EXPECT_TRUE(cap.messages.empty());
}

TEST_F(PlayerClass, AudioStreamForms) {
  struct Case {
    std::string call;
    const char* result;
    std::vector<uint8_t> bytes;  // empty: nothing sent
  };
  // The distance is 50 when left out or null and at least 1, so 0.5 becomes 1. The leading byte is
  // 0 for the plain number form but 1 for the Vector form unless told otherwise. An address of 481
  // characters returns true although nothing is sent.
  const Case cases[] = {
      {"PlayAudioStream(\"a\")", "true", Wire().u8(0).f32(0).f32(0).f32(0).f32(50).u16(1).text("a").b},
      {"PlayAudioStream(\"a\", 1, 2, 3)", "true", Wire().u8(0).f32(1).f32(2).f32(3).f32(50).u16(1).text("a").b},
      {"PlayAudioStream(\"a\", 1, 2, 3, 9, true)", "true",
       Wire().u8(1).f32(1).f32(2).f32(3).f32(9).u16(1).text("a").b},
      {"PlayAudioStream(\"a\", Vector(1, 2, 3), 0.5)", "true",
       Wire().u8(1).f32(1).f32(2).f32(3).f32(1).u16(1).text("a").b},
      {"PlayAudioStream(\"a\", Vector(1, 2, 3), null)", "true",
       Wire().u8(1).f32(1).f32(2).f32(3).f32(50).u16(1).text("a").b},
      {"PlayAudioStream(\"\")", "false", {}},
      {"PlayAudioStream(5)", "false", {}},
      {"PlayAudioStream(\"" + std::string(481, 'x') + "\")", "true", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(go(std::string("print(FindP(0).") + c.call + ");"), std::string(c.result) + "\n") << c.call;
    EXPECT_EQ(payload(ID_AUDIO_STREAM), c.bytes) << c.call;
  }
  // Player 200 is not there, yet the call returns true; only -1 gives false. The receivers show
  // that just Bob got anything.
  EXPECT_EQ(go("print(PlayAudioStreamForPlayer(FindP(1), \"b\"), PlayAudioStreamForPlayer(-1, \"b\"),"
               "PlayAudioStreamForPlayer(200, \"b\"), StopAudioStreamForPlayer(1));"),
            "true false true true\n");
  EXPECT_EQ(receivers(ID_AUDIO_STREAM), std::vector<int32_t>({1}));
  EXPECT_EQ(receivers(ID_AUDIO_STREAM_STOP), std::vector<int32_t>({1}));
}

TEST_F(PlayerClass, SoundEffectForms) {
  struct Case {
    const char* call;
    const char* result;
    std::vector<uint8_t> bytes;
  };
  // Sounds below 0 or from 10000 up are refused, and 5.9 is cut to 5. Volume is held between 0 and
  // 127, with 127 for null. A position needs all three numbers: with only 1, 2 the flag stays 0
  // and the coordinates are zero. The distance is at least 1.
  const Case cases[] = {
      {"PlaySFX(10000)", "false", {}},
      {"PlaySFX(-1)", "false", {}},
      {"PlaySFX(\"5\")", "false", {}},
      {"PlaySFX(5, 500)", "true", Wire().u16(5).u8(127).u8(0).f32(0).f32(0).f32(0).f32(50).b},
      {"PlaySFX(5.9)", "true", Wire().u16(5).u8(127).u8(0).f32(0).f32(0).f32(0).f32(50).b},
      {"PlaySFX(7, -3, 1, 2)", "true", Wire().u16(7).u8(0).u8(0).f32(0).f32(0).f32(0).f32(50).b},
      {"PlaySFX(7, 20, 1, 2, 3)", "true", Wire().u16(7).u8(20).u8(1).f32(1).f32(2).f32(3).f32(50).b},
      {"PlaySFX(7, 20, 1, 2, 3, 0)", "true", Wire().u16(7).u8(20).u8(1).f32(1).f32(2).f32(3).f32(1).b},
      {"PlaySFX(7, null, Vector(1, 2, 3), 8)", "true", Wire().u16(7).u8(127).u8(1).f32(1).f32(2).f32(3).f32(8).b},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(go(std::string("print(FindP(0).") + c.call + ");"), std::string(c.result) + "\n") << c.call;
    EXPECT_EQ(payload(ID_PLAY_SFX), c.bytes) << c.call;
    if (!c.bytes.empty()) {
      EXPECT_EQ(receivers(ID_PLAY_SFX), std::vector<int32_t>({0})) << c.call;
    }
  }
  EXPECT_EQ(go("print(PlaySFX(3));"), "true\n");
  // Cid is included, so the global form does not look at worlds.
  EXPECT_EQ(receivers(ID_PLAY_SFX), std::vector<int32_t>({0, 1, 2})) << "the global plays for everybody";
}

// Instances hold only the id: one kept across a leave names whoever takes
// the slot next, and nothing of the first player stays with the slot.
TEST_F(PlayerClass, NothingOfALeavingPlayerOutlivesHim) {
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(world_object_create(300, 0, 0, 0, 0), 0);
  // The arrow puts "kept" into the root table, so later scripts of this test can use the same
  // instance.
  go("kept <- FindP(0); kept.AttachTo(FindV(0), 1, 2, 3, 4); kept.SetClothingColour(1, 0xFF); kept.BeginObjectEditing(0);"
     "kept.SelectObject(); kept.CheckFileHash(\"f.txt\"); kept.Frozen = true;");
  g_state.players[0].health_hold = 1;
  ASSERT_TRUE(world_player_release(0));
  // With the slot empty, even the ID reads as null, though the instance still holds the number.
  EXPECT_EQ(go("print(kept.Name, kept.ID, kept.IsEditingObject());"), "null null false\n");
  test_player_add(0, "Dan");
  const PlayerRecord& p = g_state.players[0];
  EXPECT_EQ(p.attach_target, -1);
  EXPECT_EQ(p.clothing_colour[1], 0u);
  EXPECT_EQ(p.edited_object, -1);
  EXPECT_EQ(p.selecting_object, 0);
  EXPECT_EQ(p.file_hash_used[0], 0);
  EXPECT_EQ(p.health_hold, 0);
  EXPECT_EQ(p.frozen, 0);
  EXPECT_EQ(go("print(kept.Name, kept.IsEditingObject(), kept.GetClothingColour(1));"), "Dan false -1\n");
}

TEST_F(PlayerClass, MethodsOnOtherInstancesGiveTheirFailureValues) {
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  // Calls Player methods with a vehicle as "this". Its id is 0, the same as Ann's, so a check of
  // the id alone would act on her. The failure values differ by method, and StopAudioStream
  // returns true even here, which is why the empty capture is checked too.
  EXPECT_EQ(go("local v = FindV(0); local P = PlayerClass;"
               "print(P.SetWeapon.call(v, 1, 1), P.CheckFileHash.call(v, \"a\"), P.GetClothingColour.call(v, 1),"
               "P.GetWeaponAmmoAtSlot.call(v, 1), P.StopAudioStream.call(v), P.AttachTo.call(v, v));"
               "local gone = FindP(9); print(gone.PlaySFX(1), gone.GetClothingColor(0), gone.Spawn());"),
            "null false -1 0 true false\nfalse -1 null\n");
  EXPECT_TRUE(cap.messages.empty());
}

TEST_F(PlayerClass, FileHashRequestsAndTheirAnswers) {
  run("function onPlayerFileHash(p, file, hash) { print(\"hash\", p.ID, file, hash); }");
  // The refused names are empty, absolute, climbing with "..", holding a colon, not a string, or
  // 96 characters long.
  EXPECT_EQ(go("local p = FindP(0); print(p.CheckFileHash(\"\"), p.CheckFileHash(\"/a\"), p.CheckFileHash(\"a/../b\"),"
               "p.CheckFileHash(\"c:x\"), p.CheckFileHash(5), p.CheckFileHash(\"" + std::string(96, 'x') + "\"));"),
            "false false false false false false\n");
  EXPECT_TRUE(cap.messages.empty());
  EXPECT_EQ(go("print(FindP(0).CheckFileHash(\"Data/A.txt\"));"), "true\n");
  // The answer matches without regard to letter case and frees the slot.
  std::vector<uint8_t> answer = Wire().u8(10).text("data/a.TXT").i32(1234).b;
  // The answer arrives through a C++ call and not through run(), so what the handler prints has to
  // be captured by hand.
  capture();
  net_handle_file_hash(0, answer.data(), answer.size());
  // The same answer again finds no open request, so the handler runs once. It gets the name as it
  // was asked for, not as the client spelled it.
  net_handle_file_hash(0, answer.data(), answer.size());
  EXPECT_EQ(finish(), "hash 0 Data/A.txt 1234\n");
  // Eight requests at most; one left unanswered for 14 s gets -1.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(go("print(FindP(0).CheckFileHash(\"f\"));"), "true\n");
  EXPECT_EQ(go("print(FindP(0).CheckFileHash(\"f\"));"), "false\n");
  // With the pass at one second before now, this request is 16 - 1 = 15 seconds old and past the
  // limit of 14. The other seven come out at about -1 second, which must count as not overdue and
  // not as a huge age.
  g_state.players[0].file_hash_second[3] -= 16;
  // A pass whose second was taken before the requests were stamped finds
  // none overdue but the old one.
  capture();
  net_file_hash_timeouts(clock_seconds() - 1);
  EXPECT_EQ(finish(), "hash 0 f -1\n");
  // Short or lying answers are dropped.
  std::vector<uint8_t> bad = Wire().u8(200).text("f").b;
  // The length byte claims 200 characters where one follows. The next calls pass no bytes at all
  // and a player number outside the slots; each has to return without reading past its data.
  net_handle_file_hash(0, bad.data(), bad.size());
  net_handle_file_hash(0, bad.data(), 0);
  net_handle_file_hash(300, answer.data(), answer.size());
}

TEST_F(PlayerClass, NpcOnlyMembersDoNothingForPlayers) {
  // The return values are not uniform: some of these calls give false and others null, and
  // Objective reads as 0.
  EXPECT_EQ(go("local p = FindP(0); print(p.Remove(), p.Respawn(), p.SetObjective(1, Vector(1, 2, 3)),"
               "p.DriveTo(null, Vector()), p.SetDriveTo(Vector(1, 2, 3)), p.EnterVehicle(null), p.LeaveVehicle(),"
               "p.SetCruiseSpeed(-1), p.SetDrivingStyle(-1), p.Objective);"),
            "null null null null false false false null null 0\n");
  // Remove() on a real player must leave his slot taken.
  EXPECT_TRUE(world_player_valid(0));
}

}  // namespace
