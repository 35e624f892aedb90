// The points where a change of the world must reach the clients. The pools
// call exactly one of these per change; the world messages fill them in
// (recipients and layouts are theirs: every builder applies the visibility
// tests of world_state.h).
//
// Timing: *_created and *_shown are called after the record is complete;
// *_removed and *_hidden are called while the record still holds its values
// and is still valid, just before the slot is cleared, so the sender can
// still find who could see it.
#pragma once
#include <cstdint>

void world_notify_vehicle_created(int vehicle);
void world_notify_vehicle_removed(int vehicle);
// Back at the spawn point with full health, wheel masks cleared.
void world_notify_vehicle_respawned(int vehicle);
// Moved from old_world to the world now stored in the record. Unlike a
// removal and a creation, what the clients were told about the vehicle
// beyond its record (angles, component colours, decorations) is kept and
// repeated to the players of the new world.
void world_notify_vehicle_world_changed(int vehicle, int32_t old_world);

void world_notify_object_created(int object);
void world_notify_object_removed(int object);
// Attached, detached or its attachment changed.
void world_notify_object_attachment(int object);

// Shown to the players of its world (a new pickup or a respawned one).
void world_notify_pickup_shown(int pickup);
void world_notify_pickup_hidden(int pickup);
void world_notify_pickup_removed(int pickup);
// A weapon pickup gives the player its weapon (the game adds the rounds; the
// player's next sync reports the result).
void world_notify_player_weapon_given(int player, int32_t weapon, int32_t ammo);
void world_notify_player_attachment(int player);

void world_notify_marker_created(int marker);
void world_notify_marker_removed(int marker);
// The marker list refresh: the markers the player can see, in pool order.
void world_notify_marker_list(int player);

void world_notify_blip_created(int blip);
void world_notify_blip_removed(int blip);

void world_notify_gangzone_removed(int zone);
