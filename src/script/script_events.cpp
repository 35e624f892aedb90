#include "script/script_events.h"

// Raise functions; filled in as the script host grows.
void script_event_player_connect(int player) {
  (void)player;
}
void script_event_player_join(int player) {
  (void)player;
}
void script_event_player_part(int player, int reason) {
  (void)player;
  (void)reason;
}
void script_event_player_spawn(int player, int spawn_class) {
  (void)player;
  (void)spawn_class;
}
bool script_event_player_request_spawn(int player, int spawn_class) {
  (void)player;
  (void)spawn_class;
  return true;
}
void script_event_player_death(int player, int weapon) {
  (void)player;
  (void)weapon;
}
void script_event_player_kill(int killer, int player, int weapon, int body_part) {
  (void)killer;
  (void)player;
  (void)weapon;
  (void)body_part;
}
void script_event_player_shot_player(int shooter, int victim, int weapon, int body_part) {
  (void)shooter;
  (void)victim;
  (void)weapon;
  (void)body_part;
}
void script_event_player_busted(int player) {
  (void)player;
}
void script_event_player_action_change(int player, int old_action, int new_action) {
  (void)player;
  (void)old_action;
  (void)new_action;
}
void script_event_player_shoot(int player, float x, float y, float z) {
  (void)player;
  (void)x;
  (void)y;
  (void)z;
}
void script_event_player_shoot_object(int player, int object) {
  (void)player;
  (void)object;
}
void script_event_player_select_object(int player, int object, int model, float x, float y, float z) {
  (void)player;
  (void)object;
  (void)model;
  (void)x;
  (void)y;
  (void)z;
}
void script_event_player_edit_object(int player, int object, int kind, const float values[9]) {
  (void)player;
  (void)object;
  (void)kind;
  (void)values;
}
void script_event_player_edit_decal(int player, int vehicle, int decal, int action, float px, float py, float pz, float vx, float vy, float vz, float width, float height) {
  (void)player;
  (void)vehicle;
  (void)decal;
  (void)action;
  (void)px;
  (void)py;
  (void)pz;
  (void)vx;
  (void)vy;
  (void)vz;
  (void)width;
  (void)height;
}
void script_event_player_edit_graffiti(int player, int graffiti, int action, float px, float py, float pz, float nx, float ny, float nz, float width, float height) {
  (void)player;
  (void)graffiti;
  (void)action;
  (void)px;
  (void)py;
  (void)pz;
  (void)nx;
  (void)ny;
  (void)nz;
  (void)width;
  (void)height;
}
void script_event_player_file_hash(int player, const char* file, int64_t hash) {
  (void)player;
  (void)file;
  (void)hash;
}
bool script_event_player_chat(int player, const char* text) {
  (void)player;
  (void)text;
  return true;
}
void script_event_player_command(int player, const char* command, const char* text) {
  (void)player;
  (void)command;
  (void)text;
}
void script_event_player_entering_vehicle(int player, int vehicle, int seat) {
  (void)player;
  (void)vehicle;
  (void)seat;
}
void script_event_player_entered_vehicle(int player, int vehicle, int seat) {
  (void)player;
  (void)vehicle;
  (void)seat;
}
void script_event_player_exiting_vehicle(int player, int vehicle, int seat) {
  (void)player;
  (void)vehicle;
  (void)seat;
}
void script_event_player_exited_vehicle(int player, int vehicle, int seat) {
  (void)player;
  (void)vehicle;
  (void)seat;
}
void script_event_player_entered_train(int player, int vehicle) {
  (void)player;
  (void)vehicle;
}
void script_event_player_exited_train(int player, int vehicle) {
  (void)player;
  (void)vehicle;
}
void script_event_player_enter_sphere(int player, int sphere) {
  (void)player;
  (void)sphere;
}
void script_event_player_exit_sphere(int player, int sphere) {
  (void)player;
  (void)sphere;
}
void script_event_player_enter_checkpoint(int player, int checkpoint) {
  (void)player;
  (void)checkpoint;
}
void script_event_player_exit_checkpoint(int player, int checkpoint) {
  (void)player;
  (void)checkpoint;
}
void script_event_player_enter_gang_zone(int player, int zone) {
  (void)player;
  (void)zone;
}
void script_event_player_leave_gang_zone(int player, int zone) {
  (void)player;
  (void)zone;
}
void script_event_player_change_radio(int player, int vehicle, int station) {
  (void)player;
  (void)vehicle;
  (void)station;
}
void script_event_player_use_detonator(int player) {
  (void)player;
}
void script_event_player_key_state_change(int player, int key, bool pressed) {
  (void)player;
  (void)key;
  (void)pressed;
}
void script_event_player_weapon_change(int player, int old_weapon, int new_weapon, int ammo) {
  (void)player;
  (void)old_weapon;
  (void)new_weapon;
  (void)ammo;
}
void script_event_player_island_change(int player, int old_island, int new_island) {
  (void)player;
  (void)old_island;
  (void)new_island;
}
void script_event_player_update(int player) {
  (void)player;
}
bool script_event_player_commit_crime(int player, int crime) {
  (void)player;
  (void)crime;
  return false;
}
void script_event_player_take_over_traffic_vehicle(int player, int vehicle, int traffic_car) {
  (void)player;
  (void)vehicle;
  (void)traffic_car;
}
void script_event_vehicle_wrecked(int vehicle) {
  (void)vehicle;
}
void script_event_vehicle_health_change(int vehicle, float old_health, float new_health) {
  (void)vehicle;
  (void)old_health;
  (void)new_health;
}
void script_event_vehicle_damage(int vehicle, int player) {
  (void)vehicle;
  (void)player;
}
void script_event_vehicle_respawn(int vehicle) {
  (void)vehicle;
}
void script_event_vehicle_update(int vehicle) {
  (void)vehicle;
}
void script_event_pickup_picked_up(int player, int pickup) {
  (void)player;
  (void)pickup;
}
void script_event_pickup_respawn(int pickup) {
  (void)pickup;
}
void script_event_console_input(const char* command, const char* text) {
  (void)command;
  (void)text;
}
void script_event_dialog_response(int player, int dialog, int button, int item, const char* text) {
  (void)player;
  (void)dialog;
  (void)button;
  (void)item;
  (void)text;
}
void script_event_bot_death(int bot, int killer) {
  (void)bot;
  (void)killer;
}
void script_event_player_shoot_npc(int player, int npc, int weapon, int body_part) {
  (void)player;
  (void)npc;
  (void)weapon;
  (void)body_part;
}
void script_event_npc_death(int npc, int last_killer) {
  (void)npc;
  (void)last_killer;
}
void script_event_npc_kill_player(int npc, int player, int weapon, int value) {
  (void)npc;
  (void)player;
  (void)weapon;
  (void)value;
}
void script_event_npc_respawn(int npc) {
  (void)npc;
}
void script_event_ped_kill_player(int ped, int player, int weapon, int value1, int value2) {
  (void)ped;
  (void)player;
  (void)weapon;
  (void)value1;
  (void)value2;
}
void script_event_player_shoot_traffic_ped(int player, int ped, int weapon, int body_part) {
  (void)player;
  (void)ped;
  (void)weapon;
  (void)body_part;
}
void script_event_traffic_ped_created(int ped, int host) {
  (void)ped;
  (void)host;
}
void script_event_traffic_vehicle_created(int car, int host) {
  (void)car;
  (void)host;
}
void script_event_traffic_ped_removed(int ped) {
  (void)ped;
}
void script_event_traffic_vehicle_removed(int car) {
  (void)car;
}
void script_event_traffic_ped_death(int ped, int killer) {
  (void)ped;
  (void)killer;
}
void script_event_traffic_vehicle_wrecked(int car) {
  (void)car;
}
void script_event_script_load() {
}
bool script_event_handler_exists(const char* name) {
  (void)name;
  return false;
}
