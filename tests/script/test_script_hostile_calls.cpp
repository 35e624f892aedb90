// Every bound global function and every method of the entity classes,
// called with a table of hostile argument lists: nothing, nulls, wrong
// types, negative and huge integers, NaN and infinities, 100000-character
// strings, instances of other classes and of removed entities. The host
// must survive all of it (run in the sanitizer build too) and go on
// serving a player afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/content_catalogue.h"

#include "script/script_bind.h"
#include "script/script_vm.h"
#include "script_test_util.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

SQInteger sq_HostileEntity(HSQUIRRELVM v) {
  const char* cls = script_arg_string(v, 2, "PlayerClass");
  script_push_entity(v, cls, script_arg_int64(v, 3, -1));
  return 1;
}
const ScriptFunctionEntry HOSTILE_FUNCTIONS[] = {SCRIPT_FN(HostileEntity)};

// The argument lists, as script expressions.
const char* const HOSTILE_ARGUMENTS =
    "local big = \"\"; for (local i = 0; i < 1000; i++) big += \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\";\n"
    "local nan = 0.0 / 0.0; local inf = 1e308 * 10.0;\n"
    "local car = HostileEntity(\"VehicleClass\", 0), gone = HostileEntity(\"VehicleClass\", 1);\n"
    "local obj = HostileEntity(\"ObjectClass\", 0), me = HostileEntity(\"PlayerClass\", 0);\n"
    "local nobody = HostileEntity(\"PlayerClass\", 200), npc = HostileEntity(\"PlayerClass\", 300);\n"
    "local ints = [-1, 0, 1, 8, 255, 2147483647, -2147483647 - 1, 4294967295, 4294967301, 9223372036854775807,\n"
    "              -9223372036854775807 - 1];\n"
    "H <- [[], [null], [null, null, null, null, null, null, null], [\"x\"], [big], [big, big, big, big],\n"
    "      [nan], [inf], [-inf], [nan, nan, nan, nan, nan], [inf, -inf, inf, inf], [1e300, -1e300, 1e300],\n"
    "      [Vector(nan, inf, -inf)], [Vector(1, 2, 3), Vector(nan, 0, 0), nan], [Colour(-5, 300, nan, inf)],\n"
    "      [[]], [{}], [function() {}], [car], [gone], [obj], [me], [nobody], [npc], [car, obj, me, gone],\n"
    "      [true, false, true], [0, \"x\", null, 1.5, Vector(1, 2, 3), car, true], [me, big, nan, car],\n"
    "      [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], [90, nan, inf, -inf, nan, 4294967295, -1],\n"
    "      [90, Vector(nan, inf, -inf), nan, 9223372036854775807, -9223372036854775807 - 1]];\n"
    "H.extend([[me, 1, 2, big, big, big, big], [me, 32767, 5, \"t\", big], [\"a b\", \" \", 1, 2], [big, big, 1, 256],\n"
    "          [big, 1, 5], [0, 117], [4294967296, 'u'], [9223372036854775807, 'u'], [-9223372036854775807 - 1],\n"
    "          [me, 1, Vector(1, 2, 3), 5.0], [null, 300, Vector(1, 2, 3), 5.0], [7, -1, -1], [\"Version\", \"x\"]]);\n"
    "foreach (i in ints) { H.append([i]); H.append([i, i, i, i, i, i]); H.append([me, i, i]); H.append([i, big]); }\n"
    "SELVES <- [me, nobody, npc, car, gone, obj, null, 5, Vector(1, 2, 3), NewTimer(\"f\", 10, 0),\n"
    "           HashTable(\"h\"), XmlDocument(\"h.xml\"), XmlElement(\"e\")];\n"
    "SELVES[11].LinkChild(SELVES[12]); SELVES[12].LinkChild(XmlElement(\"c\"));\n"
    "SELVES.append(HostileEntity(\"PickupClass\", 0));\n"
    "SELVES.extend([HostileEntity(\"SphereClass\", 0), HostileEntity(\"CheckpointClass\", 1),\n"
    "               HostileEntity(\"BlipClass\", 0)]);\n"
    // World effects: a graffiti and a sound to aim at, and argument lists
    // shaped like their calls.
    "SELVES.extend([HostileEntity(\"SoundClass\", 1), HostileEntity(\"SoundClass\", 0)]);\n"
    "H.extend([[\"tag\", 1, 2, 3, 0, 1, 0, 2, 3, 255, 0], [\"tag\", nan, inf, -inf, 0, 0, 0, -1, 1e300, -5, -1],\n"
    "          [0, 1, 2, 3, 0, 1, 0, 2, 3], [-1, 1, 2, 3], [4294967296, 1], [me, 0], [0, 0], [-2147483647 - 1, big],\n"
    "          [\"../x.mp3\"], [\"c:x.mp3\"], [\"Sounds/\"], [\"beep.mp3\"], [null, me], [me, null], [1, 2, 3, 12]]);\n";

class HostileCalls : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    script_functions_register(script_vm(), HOSTILE_FUNCTIONS, SCRIPT_COUNT(HOSTILE_FUNCTIONS));
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    test_player_add(0, "Ann");
    test_player_add(1, "Bob", 3);
    ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
    ASSERT_EQ(world_vehicle_create(91, 50, 0, 0, 0, 1, 1), 1);
    ASSERT_TRUE(world_vehicle_remove(1));
    ASSERT_EQ(world_object_create(300, 0, 0, 0, 0), 0);
    ASSERT_EQ(world_pickup_create(1240, 0, 0, 0), 0);
    ASSERT_EQ(world_marker_create(false, -1, 0, 0, 0, 2, 0, 128, 255, 128, 0), 0);
    ASSERT_EQ(world_marker_create(true, -1, 0, 0, 0, 2, 255, 128, 20, 128, 0), 1);
    ASSERT_EQ(world_blip_create(-1, 3, 0, 0, 0, -1), 0);
    // A zone shown and flashing, an attached object and an open editor, so
    // the calls meet state to undo as well as to make.
    ASSERT_EQ(world_gangzone_create(0, 0, 10, 10), 0);
    ASSERT_TRUE(world_gangzone_show(0, 0, 1));
    ASSERT_TRUE(world_gangzone_flash(0, 0, 2));
    ASSERT_EQ(world_object_create(301, 0, 0, 0, 0), 1);
    ASSERT_TRUE(world_object_attach(1, OBJECT_ATTACH_VEHICLE, 0, {1, 2, 3}, {0, 0, 0}, 0));
    g_state.players[0].edited_object = 0;
    g_state.players[0].selecting_object = 1;
    content_decals_clear();
    content_decal_add("tag");
    write("Sounds/beep.mp3", "not really a sound");
    ASSERT_EQ(world_sound_create("beep.mp3"), 1);
    GraffitiRecord g = {};
    std::strcpy(g.image, "tag");
    g.width = g.height = 1.0f;
    ASSERT_EQ(world_graffiti_add(g), 0);
  }
};

TEST_F(HostileCalls, EveryBindingSurvivesEveryArgumentList) {
  // Names that change what the test itself runs on are called too, except
  // the reload (deferred anyway) and folder unloading of the test folder.
  std::string source = HOSTILE_ARGUMENTS;
  source += "calls <- 0;\n";
  size_t globals = 0, methods = 0;
  for (size_t i = 0; i < script_bound_count(); ++i) {
    ScriptBoundName b = script_bound_at(i);
    if (!b.class_name) {
      if (std::string(b.name) == "HostileEntity") continue;
      ++globals;
      source += std::string("foreach (a in H) { local c = [getroottable()]; c.extend(a); try { ::") + b.name +
                ".acall(c); } catch (e) {} calls++; }\n";
    } else {
      ++methods;
      source += std::string("foreach (s in SELVES) foreach (a in H) { local c = [s]; c.extend(a); try { ::") +
                b.class_name + "." + b.name + ".acall(c); } catch (e) {} calls++; }\n";
    }
  }
  // The element data methods every entity class carries.
  for (const char* cls : {"PlayerClass", "VehicleClass", "ObjectClass", "SphereClass", "BlipClass"})
    for (const char* m : {"SetElementData", "GetElementData", "RemoveElementData"})
      source += std::string("foreach (s in SELVES) foreach (a in H) { local c = [s]; c.extend(a); try { ::") + cls +
                "." + m + ".acall(c); } catch (e) {} calls++; }\n";
  source += "print(\"calls\", calls);\n";
  SendCapture cap;
  std::string out = run(source);
  EXPECT_GT(globals, 10u);
  // The global library is in the sweep.
  for (const char* name : {"ShowPlayerDialog", "SetServerRule", "GetTok", "date", "SetVirtualWorldTime",
                           "KickPlayer", "GetDistrictName", "FadeCamera", "SetWastedSettings", "isweakref",
                           "AddGraffiti", "RemoveGraffiti", "ClearGraffiti", "GetGraffitiCount", "IsGraffiti",
                           "SetGraffiti", "SetGraffitiWorld", "GetGraffiti", "EditGraffiti", "CreateFire",
                           "CreateExplosion", "ExtinguishFire", "ExtinguishAllFires", "OpenGarage", "CloseGarage",
                           "EnableTrains", "SetIslands", "GetIslands", "SetPassengerKey", "SetTrafficPassenger",
                           "GetPassengerKey", "SetPassengerRadio", "GetPassengerRadio", "GetRadioStationCount",
                           "GetRadioStationName", "GetTrafficPassenger", "ToggleImprovedCarCam",
                           "ToggleImprovedPlayerBlips", "SetPlayerBlipStyle", "FindSound", "PlayFrontEndTrack",
                           "StopFrontEndTrack"}) {
    bool bound = false;
    for (size_t i = 0; i < script_bound_count() && !bound; ++i)
      bound = !script_bound_at(i).class_name && std::string(script_bound_at(i).name) == name;
    EXPECT_TRUE(bound) << name;
  }
  // So are the gang zones, weapon pickups and object attachments.
  for (const char* name : {"GangZoneCreate", "GangZoneDestroy", "IsValidGangZone", "GangZoneShowForPlayer",
                           "GangZoneShowForAll", "GangZoneHideForPlayer", "GangZoneHideForAll",
                           "GangZoneFlashForPlayer", "GangZoneFlashForAll", "GangZoneStopFlashForPlayer",
                           "GangZoneStopFlashForAll", "IsPlayerInGangZone", "GetGangZoneAt", "CreateWeaponPickup",
                           "ObjectClass.AttachTo", "ObjectClass.AttachToBone", "ObjectClass.Detach"}) {
    bool bound = false;
    for (size_t i = 0; i < script_bound_count() && !bound; ++i) {
      ScriptBoundName b = script_bound_at(i);
      std::string full = b.class_name ? std::string(b.class_name) + "." + b.name : std::string(b.name);
      bound = full == name;
    }
    EXPECT_TRUE(bound) << name;
  }
  EXPECT_GT(methods, 30u);
  // The sound methods are in the sweep too.
  for (const char* name : {"Open", "Play", "Pause", "Stop", "Close", "SetVolume"}) {
    bool bound = false;
    for (size_t i = 0; i < script_bound_count() && !bound; ++i) {
      ScriptBoundName b = script_bound_at(i);
      bound = b.class_name && std::string(b.class_name) == "SoundClass" && std::string(b.name) == name;
    }
    EXPECT_TRUE(bound) << name;
  }
  EXPECT_NE(out.find("calls "), std::string::npos) << out.substr(0, 2000);
  // The calls reached the bindings: creations happened, messages went out.
  EXPECT_GT(g_state.world.vehicle_count, 2);
  EXPECT_GT(cap.messages.size(), 100u);

  // Still serving: the VM runs scripts and player 0 still gets his messages.
  cap.clear();
  test_player_add(0, "Ann");
  EXPECT_EQ(run("local p = HostileEntity(\"PlayerClass\", 0); p.Health = 50; print(p.Health, p.Name);"), "50 Ann\n");
  ASSERT_FALSE(cap.with_id(ID_PLAYER_HEALTH).empty());
  EXPECT_EQ(cap.with_id(ID_PLAYER_HEALTH).back().player, 0);
  content_decals_clear();
}

}  // namespace
