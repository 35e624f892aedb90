// The raise functions: one per event, building its arguments in the order
// the scripts receive them. Events whose ids the pools bound are dropped for
// ids outside them, before any script code runs.
#include "script/script_events.h"

#include "ext/ext_plugins.h"
#include "script/script_dispatch.h"
#include "script/script_element_data.h"
#include "script/script_entities.h"
#include "script/script_vm.h"

// Turns server events into calls of the script handlers of the same name. A raise function creates
// a ScriptEventRaise, stops if no handler is ready, pushes the arguments and calls; the push order
// is the parameter order scripts rely on, so changing it breaks existing handlers. Some events ask
// the extension plugins first, and a false answer there ends the event before any script runs.
// Most results are ignored, but spawn requests, chat and crimes return the handler's answer to the
// caller.
void script_event_player_connect(int player) {
  ScriptEventRaise e("onPlayerConnect");
  if (!e.ready()) return;
  e.arg_player(player);
  e.call();
}

// Plugins come first: when they answer false, the script handler is not called for this join.
void script_event_player_join(int player) {
  if (!ext_plugins_player_join(player)) return;
  ScriptEventRaise e("onPlayerJoin");
  if (!e.ready()) return;
  e.arg_player(player);
  e.call();
}

// The plugins are only informed here and cannot stop the event, unlike at join.
void script_event_player_part(int player, int reason) {
  ext_plugins_player_leave(player, reason);
  {
    // The inner block ends the raise before the clean-up below. There is no early return on a
    // missing handler, because the player's element data must be dropped either way; otherwise the
    // next player with this id would inherit it.
    ScriptEventRaise e("onPlayerPart");
    if (e.ready()) {
      e.arg_player(player);
      e.arg_int(reason);
      e.call();
    }
  }
  // After the handler, which may still read what the player carried.
  script_element_data_remove_entity(SCRIPT_ELEMENT_PLAYER, player);
}

// The plugins' answer depends on the player alone; the spawn class reaches only the script
// handler.
void script_event_player_spawn(int player, int spawn_class) {
  if (!ext_plugins_player_spawn(player)) return;
  ScriptEventRaise e("onPlayerSpawn");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(spawn_class);
  e.call();
}

void script_event_player_death(int player, int weapon) {
  if (!ext_plugins_player_death(player, weapon)) return;
  ScriptEventRaise e("onPlayerDeath");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(weapon);
  e.call();
}

// The killer comes before the victim, the same order as shooter and victim in the shot event
// below.
void script_event_player_kill(int killer, int player, int weapon, int body_part) {
  ScriptEventRaise e("onPlayerKill");
  if (!e.ready()) return;
  e.arg_player(killer);
  e.arg_player(player);
  e.arg_int(weapon);
  e.arg_int(body_part);
  e.call();
}

void script_event_player_shot_player(int shooter, int victim, int weapon, int body_part) {
  ScriptEventRaise e("onPlayerShotPlayer");
  if (!e.ready()) return;
  e.arg_player(shooter);
  e.arg_player(victim);
  e.arg_int(weapon);
  e.arg_int(body_part);
  e.call();
}

void script_event_player_busted(int player) {
  ScriptEventRaise e("onPlayerBusted");
  if (!e.ready()) return;
  e.arg_player(player);
  e.call();
}

void script_event_player_action_change(int player, int old_action, int new_action) {
  ScriptEventRaise e("onPlayerActionChange");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(old_action);
  e.arg_int(new_action);
  e.call();
}

// The three coordinates become one vector, so the handler receives two arguments, not four.
void script_event_player_shoot(int player, float x, float y, float z) {
  ScriptEventRaise e("onPlayerShoot");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_vector(x, y, z);
  e.call();
}

void script_event_player_shoot_object(int player, int object) {
  ScriptEventRaise e("onPlayerShootObject");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("ObjectClass", object);
  e.call();
}

// A false answer from the plugins consumes the command, and the script handler never sees it.
void script_event_player_command(int player, const char* command, const char* text) {
  if (!ext_plugins_player_command(player, command, text)) return;
  ScriptEventRaise e("onPlayerCommand");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_string(command);
  e.arg_string(text);
  e.call();
}

// Raised without asking the plugins; they are consulted only once the player has entered.
void script_event_player_entering_vehicle(int player, int vehicle, int seat) {
  ScriptEventRaise e("onPlayerEnteringVehicle");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("VehicleClass", vehicle);
  e.arg_int(seat);
  e.call();
}

void script_event_player_entered_vehicle(int player, int vehicle, int seat) {
  if (!ext_plugins_player_enter_vehicle(player, vehicle, seat)) return;
  ScriptEventRaise e("onPlayerEnteredVehicle");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("VehicleClass", vehicle);
  e.arg_int(seat);
  e.call();
}

void script_event_player_exiting_vehicle(int player, int vehicle, int seat) {
  ScriptEventRaise e("onPlayerExitingVehicle");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("VehicleClass", vehicle);
  e.arg_int(seat);
  e.call();
}

// The plugins get the player and vehicle without the seat, while the script handler gets all
// three.
void script_event_player_exited_vehicle(int player, int vehicle, int seat) {
  if (!ext_plugins_player_exit_vehicle(player, vehicle)) return;
  ScriptEventRaise e("onPlayerExitedVehicle");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("VehicleClass", vehicle);
  e.arg_int(seat);
  e.call();
}

void script_event_player_entered_train(int player, int vehicle) {
  ScriptEventRaise e("onPlayerEnteredTrain");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("VehicleClass", vehicle);
  e.call();
}

void script_event_player_exited_train(int player, int vehicle) {
  ScriptEventRaise e("onPlayerExitedTrain");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("VehicleClass", vehicle);
  e.call();
}

// Zones have no class instance here: the handler gets the plain zone number.
void script_event_player_enter_gang_zone(int player, int zone) {
  ScriptEventRaise e("onPlayerEnterGangZone");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(zone);
  e.call();
}

void script_event_player_leave_gang_zone(int player, int zone) {
  ScriptEventRaise e("onPlayerLeaveGangZone");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(zone);
  e.call();
}

void script_event_player_change_radio(int player, int vehicle, int station) {
  ScriptEventRaise e("onPlayerChangeRadio");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("VehicleClass", vehicle);
  e.arg_int(station);
  e.call();
}

void script_event_player_use_detonator(int player) {
  ScriptEventRaise e("onPlayerUseDetonator");
  if (!e.ready()) return;
  e.arg_player(player);
  e.call();
}

void script_event_player_key_state_change(int player, int key, bool pressed) {
  ScriptEventRaise e("onPlayerKeyStateChange");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(key);
  e.arg_bool(pressed);
  e.call();
}

void script_event_player_weapon_change(int player, int old_weapon, int new_weapon, int ammo) {
  ScriptEventRaise e("onPlayerWeaponChange");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(old_weapon);
  e.arg_int(new_weapon);
  e.arg_int(ammo);
  e.call();
}

void script_event_player_island_change(int player, int old_island, int new_island) {
  ScriptEventRaise e("onPlayerIslandChange");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(old_island);
  e.arg_int(new_island);
  e.call();
}

void script_event_player_update(int player) {
  ScriptEventRaise e("onPlayerUpdate");
  if (!e.ready()) return;
  e.arg_player(player);
  e.call();
}

// The player may be null: an id outside 0..254, such as -1, or one that is not connected reaches
// the handler as null. The traffic car is passed as a number, the vehicle as an instance.
void script_event_player_take_over_traffic_vehicle(int player, int vehicle, int traffic_car) {
  ScriptEventRaise e("onPlayerTakeOverTrafficVehicle");
  if (!e.ready()) return;
  e.arg_player_or_null(player);
  e.arg_entity("VehicleClass", vehicle);
  e.arg_int(traffic_car);
  e.call();
}

// The vehicle leads here and the player follows, null when no connected player is behind the
// damage.
void script_event_vehicle_damage(int vehicle, int player) {
  ScriptEventRaise e("onVehicleDamage");
  if (!e.ready()) return;
  e.arg_entity("VehicleClass", vehicle);
  e.arg_player_or_null(player);
  e.call();
}

void script_event_vehicle_respawn(int vehicle) {
  ScriptEventRaise e("onVehicleRespawn");
  if (!e.ready()) return;
  e.arg_entity("VehicleClass", vehicle);
  e.call();
}

void script_event_vehicle_update(int vehicle) {
  ScriptEventRaise e("onVehicleUpdate");
  if (!e.ready()) return;
  e.arg_entity("VehicleClass", vehicle);
  e.call();
}

void script_event_console_input(const char* command, const char* text) {
  ScriptEventRaise e("onConsoleInput");
  if (!e.ready()) return;
  e.arg_string(command);
  e.arg_string(text);
  e.call();
}

void script_event_dialog_response(int player, int dialog, int button, int item, const char* text) {
  ScriptEventRaise e("onDialogResponse");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(dialog);
  e.arg_int(button);
  e.arg_int(item);
  e.arg_string(text);
  e.call();
}

// Bots share the ids 0..254 with players, so the bot is passed as a Player instance.
void script_event_bot_death(int bot, int killer) {
  ScriptEventRaise e("onBotDeath");
  if (!e.ready()) return;
  e.arg_player(bot);
  e.arg_player_or_null(killer);
  e.call();
}

// The host is null when its id is not a connected player, so handlers have to allow for that.
void script_event_traffic_ped_created(int ped, int host) {
  ScriptEventRaise e("onTrafficPedCreated");
  if (!e.ready()) return;
  e.arg_entity("TrafficPedClass", ped);
  e.arg_player_or_null(host);
  e.call();
}

void script_event_traffic_vehicle_created(int car, int host) {
  ScriptEventRaise e("onTrafficVehicleCreated");
  if (!e.ready()) return;
  e.arg_entity("TrafficVehicleClass", car);
  e.arg_player_or_null(host);
  e.call();
}

// Passes the bare id where the creation event passes an instance, so a handler can match it
// against ids it kept but gets no object to call methods on.
void script_event_traffic_ped_removed(int ped) {
  ScriptEventRaise e("onTrafficPedRemoved");
  if (!e.ready()) return;
  e.arg_int(ped);
  e.call();
}

void script_event_traffic_vehicle_removed(int car) {
  ScriptEventRaise e("onTrafficVehicleRemoved");
  if (!e.ready()) return;
  e.arg_int(car);
  e.call();
}

void script_event_traffic_ped_death(int ped, int killer) {
  ScriptEventRaise e("onTrafficPedDeath");
  if (!e.ready()) return;
  e.arg_entity("TrafficPedClass", ped);
  e.arg_player_or_null(killer);
  e.call();
}

void script_event_traffic_vehicle_wrecked(int car) {
  ScriptEventRaise e("onTrafficVehicleWrecked");
  if (!e.ready()) return;
  e.arg_entity("TrafficVehicleClass", car);
  e.call();
}

// Spawning is allowed by default: with no handler the answer is true, and the two true arguments
// to result_bool keep it true when the call fails or gives no recognised answer.
bool script_event_player_request_spawn(int player, int spawn_class) {
  ScriptEventRaise e("onPlayerRequestSpawn");
  if (!e.ready()) return true;
  e.arg_player(player);
  e.arg_int(spawn_class);
  e.call(true);
  return e.result_bool(true, true);
}

bool script_event_player_chat(int player, const char* text) {
  // A plugin refusal returns false at once, so the chat line is denied without the script handler
  // having a say.
  if (!ext_plugins_player_chat(player, text)) return false;
  ScriptEventRaise e("onPlayerChat");
  if (!e.ready()) return true;
  e.arg_player(player);
  e.arg_string(text);
  e.call(true);
  return e.result_bool(true, true);
}

// The defaults are the reverse of chat and spawn: no handler, a failed call or an unrecognised
// answer all give false. Only true or a non-zero integer from the handler gives true.
bool script_event_player_commit_crime(int player, int crime) {
  ScriptEventRaise e("onPlayerCommitCrime");
  if (!e.ready()) return false;
  e.arg_player_or_null(player);
  e.arg_int(crime);
  e.call(true);
  return e.result_bool(false, false);
}

void script_event_player_select_object(int player, int object, int model, float x, float y, float z) {
  ScriptEventRaise e("onPlayerSelectObject");
  if (!e.ready()) return;
  e.arg_player(player);
  // Both branches push three values after the player, so the handler always gets four arguments.
  // Without a live object they are null, 0 and a zero vector, whatever model and position came in.
  if (script_object_exists(object)) {
    e.arg_entity("ObjectClass", object);
    e.arg_int(model);
    e.arg_vector(x, y, z);
  } else {
    e.arg_null();
    e.arg_int(0);
    e.arg_vector(0.0f, 0.0f, 0.0f);
  }
  e.call();
}

void script_event_player_edit_object(int player, int object, int kind, const float values[9]) {
  ScriptEventRaise e("onPlayerEditObject");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("ObjectClass", object);
  e.arg_int(kind);
  // Groups the nine floats into three vectors from indexes 0-2, 3-5 and 6-8, which makes six
  // handler arguments in total. The array size in the signature is not enforced by the language,
  // so the caller must really supply nine values.
  for (int i = 0; i < 9; i += 3) e.arg_vector(values[i], values[i + 1], values[i + 2]);
  e.call();
}

// Twelve parameters become eight handler arguments: each coordinate triple is folded into one
// vector, while width and height stay separate floats.
void script_event_player_edit_decal(int player, int vehicle, int decal, int action, float px, float py, float pz,
                                    float vx, float vy, float vz, float width, float height) {
  ScriptEventRaise e("onPlayerEditDecal");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("VehicleClass", vehicle);
  e.arg_int(decal);
  e.arg_int(action);
  e.arg_vector(px, py, pz);
  e.arg_vector(vx, vy, vz);
  e.arg_float(width);
  e.arg_float(height);
  e.call();
}

// Like the decal event but without a vehicle: the graffiti is a plain number and the handler gets
// seven arguments.
void script_event_player_edit_graffiti(int player, int graffiti, int action, float px, float py, float pz, float nx,
                                       float ny, float nz, float width, float height) {
  ScriptEventRaise e("onPlayerEditGraffiti");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_int(graffiti);
  e.arg_int(action);
  e.arg_vector(px, py, pz);
  e.arg_vector(nx, ny, nz);
  e.arg_float(width);
  e.arg_float(height);
  e.call();
}

// A null file name drops the event before a handler is looked up. The hash is 64 bits wide up to
// arg_int, unlike the int ids.
void script_event_player_file_hash(int player, const char* file, int64_t hash) {
  if (!file) return;
  ScriptEventRaise e("onPlayerFileHash");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_string(file);
  e.arg_int(hash);
  e.call();
}

namespace {

// Shared by the four sphere and checkpoint events. Both names must be string literals, since the
// raise support interns them by address; a reused buffer could be taken for an earlier name.
void script_event_player_marker(const char* event, const char* class_name, int player, int marker) {
  // Accepts 0..2047 and drops the rest. This is a range test only, not a check that the marker
  // exists.
  if (marker < 0 || marker >= SCRIPT_MARKER_IDS) return;
  ScriptEventRaise e(event);
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity(class_name, marker);
  e.call();
}

}  // namespace

// Spheres and checkpoints draw on the same id range, so the class name given here decides which
// kind of instance the handler sees.
void script_event_player_enter_sphere(int player, int sphere) {
  script_event_player_marker("onPlayerEnterSphere", "SphereClass", player, sphere);
}
void script_event_player_exit_sphere(int player, int sphere) {
  script_event_player_marker("onPlayerExitSphere", "SphereClass", player, sphere);
}
void script_event_player_enter_checkpoint(int player, int checkpoint) {
  script_event_player_marker("onPlayerEnterCheckpoint", "CheckpointClass", player, checkpoint);
}
void script_event_player_exit_checkpoint(int player, int checkpoint) {
  script_event_player_marker("onPlayerExitCheckpoint", "CheckpointClass", player, checkpoint);
}

void script_event_vehicle_wrecked(int vehicle) {
  // Tests the id against the pool bounds, not whether the vehicle is still alive, so a vehicle
  // already gone does not suppress its event.
  if (!script_vehicle_id_in_pool(vehicle)) return;
  ScriptEventRaise e("onVehicleWrecked");
  if (!e.ready()) return;
  e.arg_entity("VehicleClass", vehicle);
  e.call();
}

void script_event_vehicle_health_change(int vehicle, float old_health, float new_health) {
  if (!script_vehicle_id_in_pool(vehicle)) return;
  ScriptEventRaise e("onVehicleHealthChange");
  if (!e.ready()) return;
  e.arg_entity("VehicleClass", vehicle);
  e.arg_float(old_health);
  e.arg_float(new_health);
  e.call();
}

// Only the pickup id is checked; the player id is passed on as it came.
void script_event_pickup_picked_up(int player, int pickup) {
  if (!script_pickup_id_in_pool(pickup)) return;
  ScriptEventRaise e("onPickupPickedUp");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("PickupClass", pickup);
  e.call();
}

void script_event_pickup_respawn(int pickup) {
  if (!script_pickup_id_in_pool(pickup)) return;
  ScriptEventRaise e("onPickupRespawn");
  if (!e.ready()) return;
  e.arg_entity("PickupClass", pickup);
  e.call();
}

void script_event_player_shoot_npc(int player, int npc, int weapon, int body_part) {
  // The shooter must lie in 0..254 and the target must be an existing NPC, which means 255..318.
  // An NPC shooter therefore never raises this event.
  if (player < 0 || player > SCRIPT_PLAYER_ID_MAX || !script_npc_exists(npc)) return;
  ScriptEventRaise e("onPlayerShootNPC");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_player(npc);
  e.arg_int(weapon);
  e.arg_int(body_part);
  e.call();
}

// The NPC must still exist when this is called, so raise it before the NPC is removed. The last
// killer is passed as a number, not as a Player instance.
void script_event_npc_death(int npc, int last_killer) {
  if (!script_npc_exists(npc)) return;
  ScriptEventRaise e("onNPCDeath");
  if (!e.ready()) return;
  e.arg_player(npc);
  e.arg_int(last_killer);
  e.call();
}

void script_event_npc_kill_player(int npc, int player, int weapon, int value) {
  if (!script_npc_exists(npc)) return;
  ScriptEventRaise e("onNPCKillPlayer");
  if (!e.ready()) return;
  e.arg_player(npc);
  e.arg_player(player);
  e.arg_int(weapon);
  e.arg_int(value);
  e.call();
}

// Call it once the NPC is valid again; before that the existence check drops the event.
void script_event_npc_respawn(int npc) {
  if (!script_npc_exists(npc)) return;
  ScriptEventRaise e("onNPCRespawn");
  if (!e.ready()) return;
  e.arg_player(npc);
  e.call();
}

void script_event_ped_kill_player(int ped, int player, int weapon, int value1, int value2) {
  ScriptEventRaise e("onPedKillPlayer");
  if (!e.ready()) return;
  // A negative ped id means no ped is known; null keeps its place so the later arguments do not
  // shift.
  if (ped < 0)
    e.arg_null();
  else
    e.arg_entity("TrafficPedClass", ped);
  e.arg_player(player);
  e.arg_int(weapon);
  e.arg_int(value1);
  e.arg_int(value2);
  e.call();
}

void script_event_player_shoot_traffic_ped(int player, int ped, int weapon, int body_part) {
  // Bounds the shooter to 0..254 as for NPC targets, but the ped id is not checked here.
  if (player < 0 || player > SCRIPT_PLAYER_ID_MAX) return;
  ScriptEventRaise e("onPlayerShootTrafficPed");
  if (!e.ready()) return;
  e.arg_player(player);
  e.arg_entity("TrafficPedClass", ped);
  e.arg_int(weapon);
  e.arg_int(body_part);
  e.call();
}

void script_event_script_load() {
  ScriptEventRaise e("onScriptLoad");
  if (!e.ready()) return;
  e.call();
}

// Looks the name up without calling anything, and answers false when the VM is closed.
bool script_event_handler_exists(const char* name) {
  HSQUIRRELVM v = script_vm();
  if (!v) return false;
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  bool found = SQ_SUCCEEDED(sq_get(v, -2));
  // sq_get leaves the value on the stack only on success, so restoring the saved height cleans up
  // both outcomes, root table included.
  sq_settop(v, top);
  return found;
}
