// The messages that tell clients about changes to the world: one send
// function per message, taking the entity id (and the receiving player for
// the one-player form) and reading the current values from the records.
// Every sender applies the visibility rule: an entity goes only to players
// who may see it (its virtual world; client-only markers and blips only to
// their owner), and ids outside their pool or naming nothing send nothing.
//
// Recipients:
//   world  every active player 0..254 whose virtual world is the entity's
//   all    every active player 0..254
//   one    a single player
//
// Layouts (little-endian, unpadded):
//   37  i32 vehicle, i32 model, i32 colour 1, i32 colour 2, f32 x, y, z, angle
//   40  i32 vehicle, i32 model, f32 x, y, z, angle, i32 colour 1, colour 2,
//       f32 health
//   41  i32 vehicle                      42  i32 vehicle, f32 x, y, z, angle, health
//   43  i32 vehicle, i32 colour 1, 2     67  i32 vehicle
//   117 i32 vehicle, u8 field, f32 value 118 i32 vehicle, u8 engine on
//   119 i32 vehicle, i32 station         120 i32 vehicle, u8 which, u8 r, g, b
//   124 i32 vehicle, i32 lock mode       180 u8 kind, i32 id, u8 on
//   184 i32 vehicle, i32 alpha           187 i32 vehicle or -1, u8 value
//   188 i32 vehicle, u8 flat, u8 missing 195 i32 vehicle, u8 hydraulics
//   205 i32 vehicle, i32 alarm           207 i32 vehicle, i32 flags
//   226 i32 vehicle, u8 type, u8 gear, u8 6, 6 x f32 ratios
//   232 i32 vehicle, u8 light state      234 i32 vehicle, u8 door, f32 angle
//   235 i32 vehicle, f32 angle, f32 turn
//   68  object record (36)   69 i32 object   70 i32 object, f32 x, y, z, rz, rx, ry
//   71, 72 i32 object, f32 x, y, z, f32 seconds
//   177 i32 object, f32 scale x, y, z    190 i32 object, u8 dynamic, keep collision, door
//   209 i32 object, u8 has tint, u8 r, g, b
//   74  pickup record (24), 160 label    75  i32 pickup
//   77  marker record (28)   78 i32 marker   79 i32 n, n marker records
//   91  blip record (28), 212 legend     92  i32 blip
//   45  i32 player, f32 health, armour   46  i32 player, f32 x, y, z, angle
//   48  i32 player, i32 weapon, ammo     80  i32 world
//   89  i32 player, i32 team, i32 colour (0xRRGGBBAA, -1 outside the table)
//   90  i32 player, i32 nametag, marker type, marker shown, alpha, line of sight
//   165 u8 drive-by  171 u8 car camera  183 u8 movement flags, u8 accuracy
//   185 u8 server voice, u8 player voice  194 u8 blip style
//   206 u8 is NPC, i32 NPC number or player, i32 tag colour, u8 n, n bytes tag
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Output ---------------------------------------------------------------
// Every world message leaves through these, so tests can watch what would be
// sent without a network: with a capture installed nothing reaches ENet and
// the capture sees one call per recipient.
using NetOutCapture = void (*)(int32_t player, uint8_t id, const uint8_t* payload, size_t length, void* user);
void net_out_capture_set(NetOutCapture capture, void* user);

void net_out_to_player(int32_t player, uint8_t id, const void* payload, size_t length);
// excluded: a player left out (-1 nobody). Return the number of recipients.
int net_out_to_all(uint8_t id, const void* payload, size_t length, int32_t excluded = -1);
int net_out_to_world(int32_t world, uint8_t id, const void* payload, size_t length, int32_t excluded = -1);
// The same recipients, one packet shared by all of them: for the frequent
// messages that go to a whole world (a bot's movement record).
int net_out_to_world_shared(int32_t world, uint8_t id, const void* payload, size_t length, int32_t excluded = -1);
// To a connection that may not have joined yet (answers during the join).
void net_out_to_connection(int32_t slot, uint8_t id, const void* payload, size_t length);
// A player who receives world messages: an active slot 0..254 that is not a
// bot or NPC (they have no connection) and whose join request has been
// accepted. A connection holds its record from the ENet connect on, but it
// is no player of the world before its join is accepted; the join sessions
// install that test, until then every active slot counts.
bool net_out_player_active(int32_t player);
void net_out_set_accepted_check(bool (*check)(int32_t player));
// Whether the player's join has completed (the world catch-up is done). The
// join sessions install the test; until then every active player counts.
void net_out_set_join_complete_check(bool (*check)(int32_t player));
bool net_out_join_complete(int32_t player);

// ---- Vehicles -------------------------------------------------------------
// A new vehicle: 40 to each player of its world, each followed by that
// player's door angles (234), stored angle (235) and component colours
// (236); then its non-default state to the world.
void net_vehicle_send_created(int vehicle);
// Removed: 41 to the players who could see it; its stored extras go too.
void net_vehicle_send_removed(int vehicle);
// Moved to another virtual world (the new world already stored): 41 to the
// players of the old world, then 40 and the vehicle's whole state to each
// player of the new one. What is kept for the vehicle (angles, colours,
// decorations) stays: it is the same vehicle.
void net_vehicle_send_world_changed(int vehicle, int32_t old_world);
// Respawned or reset: 37 to its world.
void net_vehicle_send_respawned(int vehicle);
// The vehicle's whole state for one player who has just received its record
// (stream, world catch-up, change of world), in the order the client applies
// it: engine, lights, stored angle, handling overrides, alpha, flags, alarm,
// lock, radio, tyres, hydraulics, transmission, wheels, immunity.
void net_vehicle_send_details(int vehicle, int32_t player);
// (Order in full: 118, 232, 234, 235, 236, 117, 184, 207, 205, 124, 119,
// 187, 195, 226, 198, 188, 180.)
// 40 for one player followed by its details.
void net_vehicle_send_to_player(int vehicle, int32_t player);

void net_vehicle_send_placed(int vehicle);                // 42, all
void net_vehicle_send_colours(int vehicle);               // 43, all
// 67 to the world, after clearing the wheel masks and the stored state block
// and holding the cleared block for 2000 ms from now_ms.
void net_vehicle_repair(int vehicle, uint32_t now_ms);
void net_vehicle_send_handling(int vehicle, int field);   // 117, world
void net_vehicle_send_engine(int vehicle);                // 118, world
void net_vehicle_send_radio(int vehicle);                 // 119, world
void net_vehicle_send_rgb_colour(int vehicle, int which); // 120, all; which 1 or 2
void net_vehicle_send_lock(int vehicle);                  // 124, world
void net_vehicle_send_immunity(int vehicle);              // 180 kind 1, world
void net_vehicle_send_alpha(int vehicle);                 // 184, world
void net_vehicle_send_burstable_tyres(int vehicle);       // 187, world
// 187 with -1 and the server-wide switch, to every player whose join is complete.
void net_send_burstable_tyres_switch();
void net_vehicle_send_wheels(int vehicle);                // 188, world
void net_vehicle_send_hydraulics(int vehicle);            // 195, world
void net_vehicle_send_alarm(int vehicle);                 // 205, world
void net_vehicle_send_flags(int vehicle);                 // 207, world
void net_vehicle_send_transmission(int vehicle);          // 226, world (join complete)
void net_vehicle_send_lights(int vehicle);                // 232, world
void net_vehicle_send_component_angle(int vehicle, int door, float angle);  // 234, world
// The angle and turn a driver reported (235): kept per vehicle so that
// players who receive the vehicle later get it too; cleared when the vehicle
// is created or removed.
void net_vehicle_angle_store(int vehicle, float angle, float turn);
bool net_vehicle_angle_stored(int vehicle, float* angle, float* turn);
// 235 to the vehicle's world except one player (the reporter), -1 nobody.
void net_vehicle_send_angle(int vehicle, int32_t excluded);
// The door angles a script set (door 0..5; -1 released, otherwise 0..1):
// kept per vehicle so that players who receive the vehicle later get every
// stored angle of 0 or more (234); cleared when the vehicle is created or
// removed. Sending the change stays net_vehicle_send_component_angle.
void net_vehicle_component_angle_store(int vehicle, int door, float angle);
bool net_vehicle_component_angle_stored(int vehicle, int door, float* angle);
// Forgets the stored angles (235) and door angles (234) of one vehicle, or
// of every vehicle for -1 (the world reset, whose vehicles are not created
// one by one).
void net_vehicle_stored_forget(int vehicle);
// The vehicle decorations plug in here: colours sends the vehicle's stored
// component colour pairs (236) to one player, decorations its decoration
// entries (198). They run at their places in the details and after 40;
// until installed a vehicle has neither. Returns the senders installed
// before, so that whoever swaps them for a while can put them back.
struct VehicleDecorationSenders {
  void (*colours)(int vehicle, int32_t player);
  void (*decorations)(int vehicle, int32_t player);
};
VehicleDecorationSenders net_vehicle_set_decoration_senders(VehicleDecorationSenders senders);

// ---- Objects --------------------------------------------------------------
void net_object_send_created(int object);                 // 68 + details, world
void net_object_send_removed(int object);                 // 69, world
void net_object_send_moved(int object);                   // 70, world
// 71 (move) or 72 (rotate) to x, y, z over seconds, world.
void net_object_send_move_to(int object, float x, float y, float z, float seconds);
void net_object_send_rotate_to(int object, float x, float y, float z, float seconds);
// 189 with the object's attachment (or its end) to the players of its world;
// the object senders to one player add it while the object is attached.
void net_object_send_attachment(int object);
void net_object_send_scale(int object);                   // 177, world
void net_object_send_flags(int object);                   // 190, world
void net_object_send_tint(int object);                    // 209, world
// 68 for one player followed by 177, 190, 209 where they apply.
void net_object_send_to_player(int object, int32_t player);
// The object's scale, tint and switches (177, 209, 190) where they apply, to
// one player, in the order of the world catch-up.
void net_object_send_state_to_player(int object, int32_t player);

// ---- Pickups --------------------------------------------------------------
// 74 for one player who may see it, then 160 when it has a label.
void net_pickup_send_to_player(int pickup, int32_t player);
// Shown to every player of its world who may see it.
void net_pickup_send_shown(int pickup);
// 75 to every player of its world (picked up or removed).
void net_pickup_send_hide(int pickup);

// ---- Markers and blips ----------------------------------------------------
void net_marker_send_to_player(int marker, int32_t player);  // 77
void net_marker_send_created(int marker);                    // 77 to those who may see it
void net_marker_send_removed(int marker);                    // 78 to those who could see it
// 79: the player's visible markers in pool order (a count of 0 is sent too).
void net_marker_send_list(int32_t player);
void net_blip_send_to_player(int blip, int32_t player);      // 91, then 212 with a legend
void net_blip_send_created(int blip);
void net_blip_send_removed(int blip);                        // 92

// ---- World switches (world_switches.cpp) ---------------------------------
// The current value from the settings, to one player (the world catch-up)
// or, for -1, to every player whose join is complete.
void net_switch_send_trains(int32_t player);      // 170: u8 on, u32 server tick ms
void net_switch_send_islands(int32_t player);     // 191: u8 on
void net_switch_send_passengers(int32_t player);  // 192: u8 key, u8 traffic passenger, u8 radio

// ---- Players --------------------------------------------------------------
void net_player_send_health(int32_t player);           // 45, one
void net_player_send_position(int32_t player);         // 46, one
void net_player_send_weapon(int32_t player, int32_t weapon, int32_t ammo);  // 48, all
// 80 to the player, then the new world's vehicles (with details), objects,
// pickups, markers and the other players of that world. Called after the
// player's new world has been stored.
void net_player_send_world(int32_t player);
void net_player_send_team_colour(int32_t player);      // 89, all
void net_player_send_tag_state(int32_t player);        // 90, all
void net_player_send_drive_by(int32_t player);         // 165, one
void net_player_send_car_camera(int32_t player);       // 171, one
void net_player_send_movement_flags(int32_t player);   // 183, one
void net_player_send_voice_settings(int32_t player);   // 185, one
void net_player_send_blip_style(int32_t player);       // 194, one
void net_player_send_name_tag(int32_t player);         // 206, all
void net_player_send_immunity(int32_t player);         // 180 kind 0, to that player
// 189 about the player's attachment (or its end, when he has none) to every
// joined player of his world.
void net_player_send_attachment(int32_t player);
// 189 for every attached player of the viewer's world (catch-up, world change).
void net_player_send_attachments_to(int32_t viewer);
// 193: the clothing of a player or NPC (0..318) to everybody (viewer -1) or
// to one player: i32 id, u8 count, per slot with an item or a colour, in
// slot order: u8 slot, u32 colour, u8 n, n bytes item.
void net_player_send_clothing(int32_t player, int32_t viewer);
// The join: the joiner's clothing to everybody, and to the joiner the
// clothing of every other player or NPC with a slot set.
void net_player_send_clothing_at_join(int32_t joiner);
// 224 to one player (player >= 0) or to every player whose join is complete
// (-1): u8 custom settings in use, i32 time in ms (0..600000), u8 fade,
// u8 red, green, blue. The values at start are 0, 0, 1, 200, 200, 200.
struct NetWastedSettings {
  uint8_t custom;
  int32_t time_ms;
  uint8_t fade;
  uint8_t r, g, b;
};
const NetWastedSettings NET_WASTED_SETTINGS_DEFAULT = {0, 0, 1, 200, 200, 200};
void net_send_wasted_settings(const NetWastedSettings& settings, int32_t player);
// 64 telling viewer about player (same world, both 0..254).
void net_player_send_description(int32_t player, int32_t viewer);
