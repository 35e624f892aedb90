// Script events: the server tells the scripts what happens by calling root
// table functions with fixed names. Each raise function below is called
// synchronously on the main thread by the handler that detected the
// situation; it builds the arguments (entity instances holding ids, Vectors,
// numbers, strings), calls the handler and returns once the handler has run.
//
// Entity arguments are ids. Where an event passes "Player or null" the id is
// turned into null when it is negative, above 254 or names no connected
// player. While the VM is closed (during a reload) every event is dropped and
// the result functions return their no-handler default.
//
// A handler may remove the very entity it was called for: callers check
// that their slot is still in use after every raise.
#pragma once
#include <cstdint>

// Players, bots and NPCs.
void script_event_player_connect(int player);
void script_event_player_join(int player);
void script_event_player_part(int player, int reason);
void script_event_player_spawn(int player, int spawn_class);
// True: the spawn goes ahead (also without a handler).
bool script_event_player_request_spawn(int player, int spawn_class);
void script_event_player_death(int player, int weapon);
void script_event_player_kill(int killer, int player, int weapon, int body_part);
void script_event_player_shot_player(int shooter, int victim, int weapon, int body_part);
void script_event_player_busted(int player);
void script_event_player_action_change(int player, int old_action, int new_action);
void script_event_player_shoot(int player, float x, float y, float z);
void script_event_player_shoot_object(int player, int object);
// object -1 (or an object that is gone) passes null.
void script_event_player_select_object(int player, int object, int model, float x, float y, float z);
// values: the edit message's nine floats in order (three Vectors).
void script_event_player_edit_object(int player, int object, int kind, const float values[9]);
void script_event_player_edit_decal(int player, int vehicle, int decal, int action, float px, float py, float pz,
                                    float vx, float vy, float vz, float width, float height);
void script_event_player_edit_graffiti(int player, int graffiti, int action, float px, float py, float pz, float nx,
                                       float ny, float nz, float width, float height);
// Not raised when file is null; hash -1 when no hash came back.
void script_event_player_file_hash(int player, const char* file, int64_t hash);
// True: the chat line is relayed (also without a handler).
bool script_event_player_chat(int player, const char* text);
void script_event_player_command(int player, const char* command, const char* text);
void script_event_player_entering_vehicle(int player, int vehicle, int seat);
void script_event_player_entered_vehicle(int player, int vehicle, int seat);
void script_event_player_exiting_vehicle(int player, int vehicle, int seat);
void script_event_player_exited_vehicle(int player, int vehicle, int seat);
void script_event_player_entered_train(int player, int vehicle);
void script_event_player_exited_train(int player, int vehicle);
// Not raised for sphere and checkpoint ids outside 0..2047.
void script_event_player_enter_sphere(int player, int sphere);
void script_event_player_exit_sphere(int player, int sphere);
void script_event_player_enter_checkpoint(int player, int checkpoint);
void script_event_player_exit_checkpoint(int player, int checkpoint);
void script_event_player_enter_gang_zone(int player, int zone);
void script_event_player_leave_gang_zone(int player, int zone);
void script_event_player_change_radio(int player, int vehicle, int station);
void script_event_player_use_detonator(int player);
void script_event_player_key_state_change(int player, int key, bool pressed);
void script_event_player_weapon_change(int player, int old_weapon, int new_weapon, int ammo);
void script_event_player_island_change(int player, int old_island, int new_island);
void script_event_player_update(int player);
// Player or null. True: the crime is confirmed (false without a handler).
bool script_event_player_commit_crime(int player, int crime);
// Player or null.
void script_event_player_take_over_traffic_vehicle(int player, int vehicle, int traffic_car);

// Vehicles and pickups: not raised for ids outside their pools.
void script_event_vehicle_wrecked(int vehicle);
void script_event_vehicle_health_change(int vehicle, float old_health, float new_health);
// player: Player or null.
void script_event_vehicle_damage(int vehicle, int player);
void script_event_vehicle_respawn(int vehicle);
void script_event_vehicle_update(int vehicle);
void script_event_pickup_picked_up(int player, int pickup);
void script_event_pickup_respawn(int pickup);

// Console and dialogs. text "" when there is none.
void script_event_console_input(const char* command, const char* text);
void script_event_dialog_response(int player, int dialog, int button, int item, const char* text);

// Bots, NPCs (Player instances with ids 255..318) and traffic.
// killer: Player or null (null above 254).
void script_event_bot_death(int bot, int killer);
void script_event_player_shoot_npc(int player, int npc, int weapon, int body_part);
void script_event_npc_death(int npc, int last_killer);
void script_event_npc_kill_player(int npc, int player, int weapon, int value);
void script_event_npc_respawn(int npc);
// ped: TrafficPed or null (null for a negative id).
void script_event_ped_kill_player(int ped, int player, int weapon, int value1, int value2);
void script_event_player_shoot_traffic_ped(int player, int ped, int weapon, int body_part);
// host: Player or null.
void script_event_traffic_ped_created(int ped, int host);
void script_event_traffic_vehicle_created(int car, int host);
void script_event_traffic_ped_removed(int ped);
void script_event_traffic_vehicle_removed(int car);
// killer: Player or null.
void script_event_traffic_ped_death(int ped, int killer);
void script_event_traffic_vehicle_wrecked(int car);

// onScriptLoad for every folder (after all folders were loaded).
void script_event_script_load();
// True when the VM is open and the root table has a slot of that name.
bool script_event_handler_exists(const char* name);
