// The world entities as the scripts see them: existence checks against the
// pools and the entity classes. Each family's file (players, vehicles, world
// items) fills its class's property and method tables.
#pragma once
#include <cstdint>

#include "script/script_bind.h"

constexpr int SCRIPT_PLAYER_ID_MAX = 254;   // players and bots; NPCs follow
constexpr int SCRIPT_NPC_ID_MAX = 318;
constexpr int SCRIPT_MARKER_IDS = 2048;

// A connected player or bot, 0..254.
bool script_player_connected(int64_t id);
// A connected player, bot or existing NPC, 0..318.
bool script_player_exists(int64_t id);
bool script_npc_exists(int64_t id);
bool script_vehicle_exists(int64_t id);
bool script_object_exists(int64_t id);
bool script_pickup_exists(int64_t id);
bool script_sphere_exists(int64_t id);
bool script_checkpoint_exists(int64_t id);
bool script_blip_exists(int64_t id);
bool script_sound_exists(int64_t id);
// Pool bounds of the events that are not raised outside them.
bool script_vehicle_id_in_pool(int64_t id);
bool script_pickup_id_in_pool(int64_t id);

// The entity class records. Each is defined by its family's file (Player in
// fn_player.cpp) or, until the family takes it over, in script_entities.cpp;
// script_classes.cpp registers them in the fixed class order.
extern const ScriptEntityClass SCRIPT_CLASS_PLAYER;
extern const ScriptEntityClass SCRIPT_CLASS_VEHICLE;
extern const ScriptEntityClass SCRIPT_CLASS_OBJECT;
extern const ScriptEntityClass SCRIPT_CLASS_PICKUP;
extern const ScriptEntityClass SCRIPT_CLASS_SPHERE;
extern const ScriptEntityClass SCRIPT_CLASS_CHECKPOINT;
extern const ScriptEntityClass SCRIPT_CLASS_BLIP;
extern const ScriptEntityClass SCRIPT_CLASS_SOUND;
