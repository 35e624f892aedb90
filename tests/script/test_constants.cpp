// The script constants as scripts see them: every name and its final value
// read back from a running VM, the last-row rule for names listed twice,
// and a script's own change lasting until the next VM start.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "script/script_constants.h"
#include "script/script_vm.h"
#include "script_test_util.h"

namespace {

// One row of the hand-written list below, which is kept apart from the table the server registers
// so that the two can be checked against each other. A constant that is added, dropped or changed
// has to be edited here as well.
struct Expected {
  // Doubles as the root-table key and as the text compared with the registered name, so spelling
  // and case must match exactly.
  const char* name;
  // The value after registration has finished. WHEELSTATUS_FUCKED stands here with 2 although the
  // first of its two registered rows holds 1.
  int64_t value;
};

// Every constant with the value a script reads.
const Expected EXPECTED[] = {
    {"BLIPSTYLE_DEFAULT", 0}, {"BLIPSTYLE_IMPROVED", 1}, {"BLIPSTYLE_CENTRE", 2}, {"PORTLAND_HIDEOUT_GARAGE", 1},
    {"PORTLAND_IE_GARAGE", 2}, {"PORTLAND_BOMBSHOP_GARAGE", 3}, {"PORTLAND_PAYNSPRAY_GARAGE", 4},
    {"SALVATORES_GARAGE", 5}, {"SECURICAR_GARAGE", 6}, {"LUIGIS_LOCKUP_GARAGE", 7}, {"STAUNTON_HIDEOUT_GARAGE", 8},
    {"STAUNTON_BOMSHOP_GARAGE", 9}, {"STAUNTON_PAYNSPRAY_GARAGE", 10}, {"RAY_LOCKUP_GARAGE", 11},
    {"WITSEC_HOUSE_GARAGE", 12}, {"KENJI_LOCKUP_GARAGE", 13}, {"COLUMBIAN_GARAGE_1", 14},
    {"COLUMBIAN_GARAGE_2", 15}, {"COLUMBIAN_GARAGE_3", 16}, {"COLUMBIAN_GARAGE_4", 17}, {"COLUMBIAN_GARAGE_5", 18},
    {"YARDIE_LOCKUP_GARAGE", 19}, {"SHORESIDE_HIDEOUT_GARAGE", 20}, {"SSV_PAYNSPRAY_GARAGE", 21},
    {"SSV_BOMBSHOP_GARAGE", 22}, {"SHORESIDE_IE_GARAGE", 23}, {"HOODS_DEFUSAL_GARAGE", 24},
    {"PLATINUM_DROPOFF_GARAGE", 25}, {"DONALD_LOVES_STASH_GARAGE", 26}, {"BONE_SPINE", 1}, {"BONE_HEAD", 2},
    {"BONE_LEFT_UPPER_ARM", 3}, {"BONE_RIGHT_UPPER_ARM", 4}, {"BONE_LEFT_HAND", 5}, {"BONE_RIGHT_HAND", 6},
    {"BONE_LEFT_THIGH", 7}, {"BONE_RIGHT_THIGH", 8}, {"BONE_LEFT_FOOT", 9}, {"BONE_RIGHT_FOOT", 10},
    {"BONE_RIGHT_CALF", 11}, {"CLOTH_HAIR", 0}, {"CLOTH_SKIN", 1}, {"CLOTH_TORSO", 2}, {"CLOTH_JACKET", 3},
    {"CLOTH_LEGS", 4}, {"CLOTH_SHOES", 5}, {"CLOTH_ACCESSORY", 6}, {"CLOTH_EXTRA", 7}, {"EDIT_RESPONSE_CANCEL", 0},
    {"EDIT_RESPONSE_FINAL", 1}, {"EDIT_RESPONSE_UPDATE", 2}, {"PARTREASON_DISCONNECTED", 0},
    {"PARTREASON_TIMEOUT", 1}, {"PARTREASON_KICKED", 2}, {"PARTREASON_BANNED", 3}, {"PARTREASON_CRASHED", 4},
    {"BODYPART_BODY", 0}, {"BODYPART_LEFTARM", 2}, {"BODYPART_RIGHTARM", 3}, {"BODYPART_LEFTLEG", 4},
    {"BODYPART_RIGHTLEG", 5}, {"BODYPART_HEAD", 6}, {"BANTYPE_NAME", 1}, {"BANTYPE_IP", 2}, {"BANTYPE_QMID", 3},
    {"DIALOG_STYLE_MSGBOX", 0}, {"DIALOG_STYLE_INPUT", 1}, {"DIALOG_STYLE_LIST", 2}, {"DIALOG_STYLE_PASSWORD", 3},
    {"DIALOG_STYLE_TABLIST", 4}, {"DIALOG_STYLE_TABLIST_HEADERS", 5}, {"MAX_PLAYERS", 128}, {"MAX_VEHICLES", 4096},
    {"MAX_OBJECTS", 8192}, {"MAX_PICKUPS", 8192}, {"MAX_CHECKPOINTS", 250}, {"MAX_CLIENTCHECKPOINTS", 100},
    {"MAX_SPHERES", 2048}, {"MAX_BLIPS", 2048}, {"MAX_CLIENTSPHERES", 100}, {"MAX_SPAWNCLASSES", 150},
    {"MAX_SPAWNCLASS_WEAPONS", 12}, {"MAX_SOUNDS", 1000}, {"MAX_SPRITES", 1000}, {"KEY_ONFOOT_LOOKBEHIND", 1},
    {"KEY_ONFOOT_FIRE", 4}, {"KEY_ONFOOT_SPRINT", 8}, {"KEY_ONFOOT_ENTERVEHICLE", 16}, {"KEY_ONFOOT_JUMP", 32},
    {"KEY_ONFOOT_RIGHT", 64}, {"KEY_ONFOOT_LEFT", 128}, {"KEY_ONFOOT_BACKWARD", 256}, {"KEY_ONFOOT_FORWARD", 512},
    {"KEY_ONFOOT_AIM", 1024}, {"KEY_INCAR_HORN", 2}, {"KEY_INCAR_FIRE", 4}, {"KEY_INCAR_FORWARD", 8},
    {"KEY_INCAR_EXITVEHICLE", 16}, {"KEY_INCAR_BACKWARD", 32}, {"KEY_INCAR_RIGHT", 64}, {"KEY_INCAR_LEFT", 128},
    {"KEY_INCAR_HANDBRAKE", 1024}, {"KEY_INCAR_RADIO", 2048}, {"KEY_INCAR_LOOKRIGHT", 4096},
    {"KEY_INCAR_LOOKLEFT", 8192}, {"JOINFAIL_DUPNICK", 0}, {"JOINFAIL_VER", 1}, {"JOINFAIL_GAME", 2},
    {"JOINFAIL_BUILD", 3}, {"MARKER_TYPE_BOTH", 0}, {"MARKER_TYPE_PLAYER", 1}, {"MARKER_TYPE_VEHICLE", 2},
    {"INVALID_PLAYER_ID", 255}, {"INVALID_TEAM_ID", 255}, {"INVALID_TRAIN_ID", 255}, {"SHARED_VIRTUAL_WORLD", 255},
    {"BLIP_NONE", 0}, {"BLIP_ASUKA", 1}, {"BLIP_8BALL", 2}, {"BLIP_CAT", 3}, {"BLIP_CENTRE", 4}, {"BLIP_COPCAR", 5},
    {"BLIP_DONALD", 6}, {"BLIP_EIGHT", 7}, {"BLIP_BLUEPHONE", 8}, {"BLIP_REDPHONE", 9}, {"BLIP_JOEY", 10},
    {"BLIP_KENJI", 11}, {"BLIP_GREENPHONE", 12}, {"BLIP_LUIGI", 13}, {"BLIP_NORTH", 14}, {"BLIP_RAY", 15},
    {"BLIP_SAL", 16}, {"BLIP_HOME", 17}, {"BLIP_PNS", 18}, {"BLIP_TONY", 19}, {"BLIP_AMMU", 20},
    {"BLIPTYPE_NONE", 0}, {"BLIPTYPE_ARROWONLY", 1}, {"BLIPTYPE_BLIPONLY", 2}, {"BLIPTYPE_BLIPWITHARROW", 3},
    {"COMPONENT_PANEL", 0}, {"COMPONENT_DOOR", 1}, {"COMPONENT_LIGHT", 2}, {"COMPONENT_WHEEL", 3},
    {"COMPONENT_ENGINE", 4}, {"PANEL_FRONT_LEFT", 0}, {"PANEL_FRONT_RIGHT", 1}, {"PANEL_REAR_LEFT", 2},
    {"PANEL_REAR_RIGHT", 3}, {"PANEL_WINDSCREEN", 4}, {"PANEL_BUMPER_FRONT", 5}, {"PANEL_BUMPER_REAR", 6},
    {"DOOR_BONNET", 0}, {"DOOR_BOOT", 1}, {"DOOR_FRONT_LEFT", 2}, {"DOOR_FRONT_RIGHT", 3}, {"DOOR_REAR_LEFT", 4},
    {"DOOR_REAR_RIGHT", 5}, {"DOOR_DRIVER", 15}, {"DOOR_DRIVERREAR", 16}, {"DOOR_PASSENGER", 11},
    {"DOOR_PASSENGERREAR", 12}, {"LIGHT_FRONT_LEFT", 0}, {"LIGHT_FRONT_RIGHT", 1}, {"LIGHT_REAR_LEFT", 2},
    {"LIGHT_REAR_RIGHT", 3}, {"VPART_BUMPER_FRONT", 7}, {"VPART_BUMPER_REAR", 8}, {"VPART_WING_FRONT_RIGHT", 9},
    {"VPART_WING_REAR_RIGHT", 10}, {"VPART_DOOR_FRONT_RIGHT", 11}, {"VPART_DOOR_REAR_RIGHT", 12},
    {"VPART_WING_FRONT_LEFT", 13}, {"VPART_WING_REAR_LEFT", 14}, {"VPART_DOOR_FRONT_LEFT", 15},
    {"VPART_DOOR_REAR_LEFT", 16}, {"VPART_BONNET", 17}, {"VPART_BOOT", 18}, {"VPART_WINDSCREEN", 19},
    {"COMPSTATUS_OK", 0}, {"COMPSTATUS_DAMAGED", 1}, {"COMPSTATUS_SWINGING", 2}, {"COMPSTATUS_MISSING", 3},
    {"VPART_STATUS_FIXED", 0}, {"VPART_STATUS_DAMAGED", 1}, {"VPART_STATUS_MISSING", 2}, {"WHEEL_FRONT_LEFT", 0},
    {"WHEEL_REAR_LEFT", 1}, {"WHEEL_FRONT_RIGHT", 2}, {"WHEEL_REAR_RIGHT", 3}, {"WHEEL_FRONTLEFT", 0},
    {"WHEEL_REARLEFT", 1}, {"WHEEL_FRONTRIGHT", 2}, {"WHEEL_REARRIGHT", 3}, {"WHEELSTATUS_OK", 0},
    {"WHEELSTATUS_FUCKED", 2}, {"WHEELSTATUS_MISSING", 2}, {"WHEELSTATUS_FLAT", 1}, {"CRIME_POSSESSION_GUN", 1},
    {"CRIME_HIT_PED", 2}, {"CRIME_HIT_COP", 3}, {"CRIME_SHOOT_PED", 4}, {"CRIME_SHOOT_COP", 5},
    {"CRIME_STEAL_CAR", 6}, {"CRIME_RUN_REDLIGHT", 7}, {"CRIME_RECKLESS_DRIVING", 8}, {"CRIME_SPEEDING", 9},
    {"CRIME_RUNOVER_PED", 10}, {"CRIME_RUNOVER_COP", 11}, {"CRIME_SHOOT_HELI", 12}, {"CRIME_PED_BURNED", 13},
    {"CRIME_COP_BURNED", 14}, {"CRIME_VEHICLE_BURNED", 15}, {"CRIME_DESTROYED_CESSNA", 16},
    {"CRIME_DAMAGE_COP_CAR", 17}, {"CRIME_STEAL_COP_CAR", 18}, {"PLATFORM_PC", 0}, {"PLATFORM_ANDROID", 1},
    {"PLATFORM_PS3", 2}, {"ACTION_NORMAL", 0}, {"ACTION_JUMPING", 1}, {"ACTION_FALLING", 2},
    {"ACTION_GETTING_UP", 3}, {"ACTION_STAGGERING", 4}, {"ACTION_ATTACKING", 5}, {"ACTION_FIGHTING", 6},
    {"ACTION_AIMING", 7}, {"ACTION_ENTERING_VEHICLE", 8}, {"ACTION_EXITING_VEHICLE", 9}, {"ACTION_DRIVING", 10},
    {"ACTION_DYING", 11}, {"ACTION_DEAD", 12}, {"ACTION_ONFIRE", 13}, {"ACTION_DIVING", 14},
    {"ACTION_ARRESTED", 15}, {"RADIO_DEFAULT", 0}, {"RADIO_HEAD", 1}, {"RADIO_DOUBLE_CLEF", 2}, {"RADIO_JAH", 3},
    {"RADIO_RISE_FM", 4}, {"RADIO_LIPS", 5}, {"RADIO_GAME", 6}, {"RADIO_MSX", 7}, {"RADIO_FLASHBACK", 8},
    {"RADIO_CHATTERBOX", 9}, {"RADIO_MP3", 10}, {"RADIO_OFF", 11}, {"RADIO_CUSTOM", 100},
    {"SURFACE_RUBBER_RUBBER", 0}, {"SURFACE_HARD_RUBBER", 5}, {"SURFACE_HARD_HARD", 6}, {"SURFACE_ROAD_RUBBER", 10},
    {"SURFACE_ROAD_HARD", 11}, {"SURFACE_ROAD_ROAD", 12}, {"SURFACE_LOOSE_RUBBER", 15}, {"SURFACE_LOOSE_HARD", 16},
    {"SURFACE_LOOSE_ROAD", 17}, {"SURFACE_LOOSE_LOOSE", 18}, {"SURFACE_WET_RUBBER", 20}, {"SURFACE_WET_HARD", 21},
    {"SURFACE_WET_ROAD", 22}, {"SURFACE_WET_LOOSE", 23}, {"SURFACE_WET_WET", 24}, {"VEHADDON_NONE", 0},
    {"VEHADDON_HOSE", 1}, {"VEHADDON_CANNON", 2}, {"VEHADDON_BOATCANNON", 4}, {"HANDLING_MASS", 0},
    {"HANDLING_DIMENSIONS", 1}, {"HANDLING_CENTREOFMASS", 2}, {"HANDLING_PERCENTSUBMERGED", 3},
    {"HANDLING_TRACTIONMULTIPLIER", 4}, {"HANDLING_DRIVETYPE", 5}, {"HANDLING_ENGINETYPE", 6},
    {"HANDLING_NUMBEROFGEARS", 7}, {"HANDLING_ENGINEACCELERATION", 8}, {"HANDLING_MAXVELOCITY", 9},
    {"HANDLING_BRAKEDECELERATION", 10}, {"HANDLING_BRAKEBIAS", 11}, {"HANDLING_ABS", 12},
    {"HANDLING_STEERINGLOCK", 13}, {"HANDLING_TRACTIONLOSS", 14}, {"HANDLING_TRACTIONBIAS", 15},
    {"HANDLING_SUSPENSIONFORCELEVEL", 16}, {"HANDLING_SUSPENSIONDAMPINGLEVEL", 17},
    {"HANDLING_SUSPENSIONUPPERLIMIT", 18}, {"HANDLING_SUSPENSIONLOWERLIMIT", 19}, {"HANDLING_SUSPENSIONBIAS", 20},
    {"HANDLING_COLLISIONDAMAGEMULTIPLIER", 21}, {"HANDLING_FLAGS", 22}, {"HANDLING_SEATOFFSETDISTANCE", 23},
    {"HANDLING_MONETARYVALUE", 24}, {"HANDLING_FRONTLIGHTS", 25}, {"HANDLING_REARLIGHTS", 26},
    {"LIGHTSTATE_AUTO", 0}, {"LIGHTSTATE_OFF", 1}, {"LIGHTSTATE_ON", 2}, {"BOT_FORWARD", 1}, {"BOT_BACK", 2},
    {"BOT_LEFT", 4}, {"BOT_RIGHT", 8}, {"BOT_SPRINT", 16}, {"BOT_JUMP", 32}, {"BOT_FIRE", 64}, {"BOT_AIM", 128},
    {"WEP_FIST", 0}, {"WEP_BAT", 1}, {"WEP_COLT45", 2}, {"WEP_UZI", 3}, {"WEP_SHOTGUN", 4}, {"WEP_AK47", 5},
    {"WEP_M16", 6}, {"WEP_SNIPER", 7}, {"WEP_ROCKETLAUNCHER", 8}, {"WEP_FLAMETHROWER", 9}, {"WEP_MOLOTOV", 10},
    {"WEP_GRENADE", 11}, {"WEP_BOMB", 12}, {"WEP_VEHICLE", 16}, {"WEP_EXPLOSION", 18}, {"WEP_DROWNED", 20},
    {"WEP_FALL", 21}, {"WEAPONINFO_FIRETYPE", 1}, {"WEAPONINFO_FIRERATE", 2}, {"WEAPONINFO_RELOAD", 3},
    {"WEAPONINFO_CLIPAMMO", 4}, {"WEAPONINFO_DAMAGE", 5}, {"WEAPONINFO_FLAGS", 6}, {"WEAPONINFO_RANGE", 7},
    {"WEAPONINFO_SPEED", 8}, {"WEAPONINFO_RADIUS", 9}, {"WEAPONINFO_LIFESPAN", 10}, {"WEAPONINFO_SPREAD", 11},
    {"WEAPONINFO_FIREOFFSET", 12}, {"WEAPONINFO_MODELID", 13}, {"VEH_LANDSTALKER", 90}, {"VEH_IDAHO", 91},
    {"VEH_STINGER", 92}, {"VEH_LINERUNNER", 93}, {"VEH_PERENIAL", 94}, {"VEH_SENTINEL", 95}, {"VEH_PATRIOT", 96},
    {"VEH_FIRETRUCK", 97}, {"VEH_TRASHMASTER", 98}, {"VEH_STRETCH", 99}, {"VEH_MANANA", 100}, {"VEH_INFERNUS", 101},
    {"VEH_BLISTA", 102}, {"VEH_PONY", 103}, {"VEH_MULE", 104}, {"VEH_CHEETAH", 105}, {"VEH_AMBULANCE", 106},
    {"VEH_FBICAR", 107}, {"VEH_MOONBEAM", 108}, {"VEH_ESPERANTO", 109}, {"VEH_TAXI", 110}, {"VEH_KURUMA", 111},
    {"VEH_BOBCAT", 112}, {"VEH_MRWHOOPEE", 113}, {"VEH_BFINJECTION", 114}, {"VEH_CORPSE", 115}, {"VEH_POLICE", 116},
    {"VEH_ENFORCER", 117}, {"VEH_SECURICAR", 118}, {"VEH_BANSHEE", 119}, {"VEH_PREDATOR", 120}, {"VEH_BUS", 121},
    {"VEH_RHINO", 122}, {"VEH_BARRACKS", 123}, {"VEH_TRAIN", 124}, {"VEH_CHOPPER", 125}, {"VEH_DODO", 126},
    {"VEH_COACH", 127}, {"VEH_CABBIE", 128}, {"VEH_STALLION", 129}, {"VEH_RUMPO", 130}, {"VEH_RCBANDIT", 131},
    {"VEH_BELLYUP", 132}, {"VEH_MRWONGS", 133}, {"VEH_MAFIASENTINEL", 134}, {"VEH_YARDIELOBO", 135},
    {"VEH_YAKUZA", 136}, {"VEH_DIABLOS", 137}, {"VEH_COLUMBIAN", 138}, {"VEH_HOODS", 139}, {"VEH_AIRTRAIN", 140},
    {"VEH_DEADDODO", 141}, {"VEH_SPEEDER", 142}, {"VEH_REEFER", 143}, {"VEH_PANLANTIC", 144}, {"VEH_FLATBED", 145},
    {"VEH_YANKEE", 146}, {"VEH_ESCAPE", 147}, {"VEH_BORGNINE", 148}, {"VEH_TOYZ", 149}, {"VEH_GHOST", 150},
};

// The value of a root-table slot; false when it is missing or not an integer.
bool root_integer(HSQUIRRELVM v, const char* name, SQInteger* out) {
  // The height is saved because the two outcomes leave the stack different: a failed sq_get leaves
  // just the root table, a successful one leaves the value on top of it.
  SQInteger top = sq_gettop(v);
  // The table has to go on before the key, since sq_get takes the key from the top and finds the
  // table at -2.
  sq_pushroottable(v);
  // A length of -1 makes Squirrel measure the zero-terminated name itself.
  sq_pushstring(v, name, -1);
  // The order of the three tests matters. After a failed sq_get the top is the root table and not
  // a value, and sq_getinteger would also convert a float or a bool, so the type is checked before
  // it. When one of the first two tests fails, out keeps what the caller put there.
  bool ok = SQ_SUCCEEDED(sq_get(v, -2)) && sq_gettype(v, -1) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, -1, out));
  // Dropping back to the saved height covers both outcomes. Without it each lookup would leave
  // values behind, and the loop over EXPECTED makes hundreds of lookups on the same VM.
  sq_settop(v, top);
  return ok;
}

// Adds nothing to ScriptHostTest. It exists so that the tests below run under a suite name of
// their own, because TEST_F takes the suite name from the fixture class.
class ScriptConstants : public ScriptHostTest {};

}  // namespace

// Checks in two directions. The loop looks up each expected name in the VM, which finds missing
// names and wrong values; the set comparison at the end finds names that are registered but not
// listed in EXPECTED.
TEST_F(ScriptConstants, EveryConstantHasItsFinalValue) {
  HSQUIRRELVM v = script_vm();
  std::set<std::string> expected_names;
  for (const Expected& e : EXPECTED) {
    // Many constants are 0, so a start value of 0 would let a failed lookup pass the comparison
    // below. No row expects -12345.
    SQInteger value = -12345;
    // EXPECT and not ASSERT, so one run reports all the wrong names instead of stopping at the
    // first.
    EXPECT_TRUE(root_integer(v, e.name, &value)) << e.name;
    EXPECT_EQ(value, e.value) << e.name;
    // insert() gives false in second when the name is already in the set. The set would otherwise
    // swallow a repeated row without a trace.
    EXPECT_TRUE(expected_names.insert(e.name).second) << "listed twice in the test: " << e.name;
  }
  // A fixed number catches what the set comparison cannot: a name removed from both EXPECTED and
  // the registered table leaves the two sets equal, but the size is then 396.
  EXPECT_EQ(expected_names.size(), 397u);
  // Nothing registered beyond these.
  size_t count = 0;
  // The call hands back the rows and writes their number to count, which is the only bound for the
  // loop.
  const ScriptConstant* table = script_constants_table(&count);
  std::set<std::string> registered;
  // A set ignores row order and folds repeated names into one, so the names that are registered
  // twice do not upset the comparison. The rows themselves are checked in the next test.
  for (size_t i = 0; i < count; ++i) registered.insert(table[i].name);
  // Both sets are sorted, so a failure prints two lists in the same order that can be compared by
  // eye.
  EXPECT_EQ(registered, expected_names);
}

// Works on two levels: first the rows of the registered table, to show which names repeat and in
// what order, then a script, to show which of the rows won.
TEST_F(ScriptConstants, NamesListedTwiceKeepTheirLastValue) {
  size_t count = 0;
  const ScriptConstant* table = script_constants_table(&count);
  // Maps each name to the values of its rows. The vector keeps repeats, which the set of names in
  // the test above cannot show.
  std::map<std::string, std::vector<int32_t>> rows;
  // push_back keeps table order, so the last element is the value that the last-row rule picks.
  for (size_t i = 0; i < count; ++i) rows[table[i].name].push_back(table[i].value);
  // The order is part of the check: with the rows swapped the vector would be {2, 1}, and by the
  // last-row rule scripts would read 1 instead of 2.
  EXPECT_EQ(rows["WHEELSTATUS_FUCKED"], (std::vector<int32_t>{1, 2}));
  // Both rows hold 0, so the order cannot change what a script reads. The vector only pins down
  // that there are two of them.
  EXPECT_EQ(rows["WHEELSTATUS_OK"], (std::vector<int32_t>{0, 0}));
  for (const auto& [name, values] : rows) {
    // The two known repeats are left out here because their rows were compared above. A third
    // repeated name fails below and is printed, so a deliberate one has to be added to this
    // condition.
    if (name == "WHEELSTATUS_FUCKED" || name == "WHEELSTATUS_OK") continue;
    EXPECT_EQ(values.size(), 1u) << name;
  }
  // The script reads 2 for the repeated name, the same as WHEELSTATUS_MISSING, while 1, the value
  // of its first row, belongs to WHEELSTATUS_FLAT.
  EXPECT_EQ(run("print(WHEELSTATUS_FUCKED + \" \" + WHEELSTATUS_FLAT + \" \" + WHEELSTATUS_MISSING);"), "2 1 2\n");
}

// The steps depend on each other: the scripts share one VM until the restart, so the change made
// by one is what the next one reads. Tests on the untouched values have to come before the
// assignment.
TEST_F(ScriptConstants, ScriptsSeeThemAsPlainSlotsUntilTheNextStart) {
  // typeof shows integers for the first and the last group of weapon and vehicle names alike;
  // BODYPART_HEAD is 6 as in EXPECTED.
  EXPECT_EQ(run("print(typeof WEP_UZI + \" \" + typeof VEH_GHOST + \" \" + BODYPART_HEAD);"), "integer integer 6\n");
  // No body part has the value 1.
  EXPECT_EQ(run("local n = 0; foreach (k, v in getroottable()) if (k.find(\"BODYPART_\") == 0 && v == 1) ++n; print(n);"),
            "0\n");
  // In Squirrel a plain = works on an existing slot, while a new one needs <-. The assignment
  // therefore also shows that the name is an ordinary root-table slot and not a compile-time
  // const.
  EXPECT_EQ(run("WEP_UZI = 99; print(WEP_UZI);"), "99\n");
  // This is a second script, compiled on its own, so the 99 can only come from the root table that
  // both share.
  EXPECT_EQ(run("print(WEP_UZI);"), "99\n");
  // The restart is no script, so run() cannot collect what it prints. capture() and finish()
  // bracket it by hand, and the text is dropped.
  capture();
  script_vm_close();
  // ASSERT, because the script below needs a running VM.
  ASSERT_TRUE(script_vm_start());
  finish();
  // The change went away with the old VM's root table, and the start registered 3 again.
  EXPECT_EQ(run("print(WEP_UZI);"), "3\n");
}
