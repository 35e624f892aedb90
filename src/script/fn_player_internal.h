// Shared between the files of the Player family: the setters and methods
// that the class record in fn_player.cpp lists, and the helpers they share.
#pragma once
#include <squirrel.h>

#include <cstddef>
#include <cstdint>

#include "script/script_bind.h"
#include "world/world_state.h"

namespace player_bind {

inline bool is_npc_slot(int32_t id) { return id >= NPC_FIRST_SLOT; }
inline PlayerRecord& rec(int32_t id) { return g_state.players[id]; }

// Messages of this family (fn_player_msgs.cpp).
void send_money(int32_t id);  // 58, and 231 with real money on
// 28 (i32 player, i32 vehicle, i32 1, x, y, z + 4, angle) to the others in
// the player's world, and to the player himself when to_self.
void send_vehicle_exit(int32_t id, int32_t vehicle, bool to_self);
void send_attachment(int32_t id);  // 189 to the joined players of his world
// Ends the player's attachment (message 189 with nothing while connected).
void attachment_end(int32_t id);
// Stores the world (negative: 0); when it changed, the attachment ends and
// the player gets the new world (80 and its entities).
void world_move(int32_t id, int32_t world);
// The spawn that Spawn and RespawnAt share after their own first steps.
void spawn_finish(int32_t id, int32_t spawn_class);

// Setters (fn_player_set.cpp), one per writable property.
#define PLAYER_SETTER(name) void pset_##name(HSQUIRRELVM v, int32_t id, SQInteger value);
PLAYER_SETTER(Tag)
PLAYER_SETTER(TagColour)
PLAYER_SETTER(Health)
PLAYER_SETTER(Armour)
PLAYER_SETTER(Pos)
PLAYER_SETTER(Angle)
PLAYER_SETTER(Velocity)
PLAYER_SETTER(Skin)
PLAYER_SETTER(Score)
PLAYER_SETTER(Cash)
PLAYER_SETTER(Vehicle)
PLAYER_SETTER(VehicleSeat)
PLAYER_SETTER(Weapon)
PLAYER_SETTER(Objective)
PLAYER_SETTER(WantedLevel)
PLAYER_SETTER(InfiniteSprint)
PLAYER_SETTER(VirtualWorld)
PLAYER_SETTER(Team)
PLAYER_SETTER(Colour)
PLAYER_SETTER(Nametag)
PLAYER_SETTER(NametagLOS)
PLAYER_SETTER(Marker)
PLAYER_SETTER(MarkerType)
PLAYER_SETTER(Alpha)
PLAYER_SETTER(Muted)
PLAYER_SETTER(AllowVoiceChat)
PLAYER_SETTER(VoiceChannel)
PLAYER_SETTER(VoiceDistance)
PLAYER_SETTER(Action)
PLAYER_SETTER(NoFallAnim)
PLAYER_SETTER(NoStumble)
PLAYER_SETTER(DisableJump)
PLAYER_SETTER(DisableSprint)
PLAYER_SETTER(DisableAttack)
PLAYER_SETTER(AirShoot)
PLAYER_SETTER(WeaponAccuracy)
PLAYER_SETTER(Immune)
PLAYER_SETTER(DriveBy)
PLAYER_SETTER(ImprovedCarCam)
PLAYER_SETTER(ImprovedBlips)
PLAYER_SETTER(BlipStyle)
PLAYER_SETTER(Frozen)
#undef PLAYER_SETTER

// Methods shared with the global functions.
SQInteger mth_BeginObjectEditing(HSQUIRRELVM v, int32_t id);
SQInteger mth_CancelEdit(HSQUIRRELVM v, int32_t id);
SQInteger mth_SelectObject(HSQUIRRELVM v, int32_t id);

// Methods (fn_player_methods.cpp, fn_player_media.cpp), in registration order.
extern const ScriptMethodEntry PLAYER_METHODS[];
extern const size_t PLAYER_METHOD_COUNT;

}  // namespace player_bind
