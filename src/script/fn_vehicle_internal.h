// Shared between the files of the Vehicle family: the setters and methods
// the class record in fn_vehicle.cpp lists, the tables kept per vehicle id
// beside the records, and the messages only this family sends.
#pragma once
#include <squirrel.h>

#include <cstddef>
#include <cstdint>

#include "script/script_bind.h"
#include "world/world_state.h"

namespace vehicle_bind {

inline VehicleRecord& rec(int32_t id) { return g_state.world.vehicles[id]; }

// The VPART_ numbers 7..19 and what each stands for in the damage model.
constexpr int32_t VPART_FIRST = 7;
constexpr int32_t VPART_LAST = 19;
constexpr int32_t VPART_COUNT = VPART_LAST - VPART_FIRST + 1;
constexpr int32_t COMPONENT_GROUP_PANEL = 0;
constexpr int32_t COMPONENT_GROUP_DOOR = 1;
// Groups panel, door, light, wheel, engine and their sizes.
constexpr int32_t COMPONENT_GROUPS = 5;
constexpr int32_t COMPONENT_INDEXES = 7;  // the largest group (panels)
extern const int32_t COMPONENT_GROUP_SIZE[COMPONENT_GROUPS];
constexpr uint8_t COMPONENT_STATUS_MISSING = 3;

struct PartComponent {
  int32_t group;
  int32_t index;
};
bool vpart_valid(int64_t part);
// The group and index of a VPART_ number; false outside 7..19.
bool vpart_component(int64_t part, PartComponent* out);
// Doors, bonnet and boot: the door index 0..5, -1 for every other part.
int32_t vpart_door(int64_t part);

// ---- Tables per vehicle id (fn_vehicle_extras.cpp) -------------------------
// Dropped when the slot gets a new vehicle or loses its vehicle and at the
// world reset (the forget hook of the vehicle pool), so a reused id never
// shows the values of the vehicle before. Handling overrides and gear
// ratios live in the record itself, which a new vehicle starts afresh.
void extras_install();
void extras_forget(int vehicle);  // -1: every vehicle

// Turret: the last reported rotation and pitch, in radians as reported.
void turret_report(int vehicle, float rotation, float pitch);
float turret_rotation_degrees(int vehicle);
float turret_pitch_degrees(int vehicle);

uint8_t component_status(int vehicle, int32_t group, int32_t index);
void component_status_set(int vehicle, int32_t group, int32_t index, uint8_t status);
void component_status_clear(int vehicle);

// Component colours per part: -1 none, 0..255 a palette index, or
// COMPONENT_COLOUR_CUSTOM + 0xRRGGBB. A pair whose first colour is none is
// removed.
constexpr int32_t COMPONENT_COLOUR_CUSTOM = 0x1000000;
void component_colours_set(int vehicle, int32_t part, int32_t first, int32_t second);
bool component_colours_get(int vehicle, int32_t part, int32_t* first, int32_t* second);
// 236 for one part to the vehicle's world (player -1) or to one player.
void component_colours_send(int vehicle, int32_t part, int32_t player);

// Decorations: decals, replaced textures, the rim texture and changed
// parts, kept in the order they were first stored.
constexpr int DECALS_PER_VEHICLE = 24;
constexpr int32_t DECAL_NUMBER_MAX = 64;
constexpr size_t DECORATION_NAME_MAX = 60;
enum DecorationKind : uint8_t {
  DECORATION_FREE = 0,
  DECORATION_DECAL = 1,
  DECORATION_TEXTURE = 4,
  DECORATION_RIM = 5,
  DECORATION_PART = 6
};
struct Decoration {
  int32_t vehicle;
  uint8_t kind;
  uint32_t order;
  int32_t number;  // decal number, or part number
  int32_t model;   // parts
  uint8_t flag, last_flag;
  int32_t alpha;
  float values[11];                     // decal: x, y, z, three further, width, height; part: scale, offset, rotation
  char name[DECORATION_NAME_MAX + 1];   // texture name (lower case)
  char image[DECORATION_NAME_MAX + 1];  // decal, texture or rim image
};
// Whether an image name is one the clients have (the decoration images of
// the content catalogue install the check; until then none is known).
bool image_known(const char* image);
void image_check_set(bool (*known)(const char* image));
// The first entry of the vehicle with that kind and number or name, null.
Decoration* decoration_find(int vehicle, uint8_t kind, int32_t number, const char* name);
// A free entry for the vehicle, appended after its others; null when full.
Decoration* decoration_add(int vehicle, uint8_t kind);
void decoration_erase(Decoration* d);
void decorations_erase(int vehicle, uint8_t kind);  // DECORATION_FREE: all kinds
int decoration_count(int vehicle, uint8_t kind);
// The vehicle's entries in the order they were first stored (at most max).
constexpr int DECORATIONS_PER_VEHICLE_MAX = 256;
int decorations_of(int vehicle, const Decoration** out, int max);
// Decal editor per player 0..254: the vehicle and decal number, -1 none.
// and 199 to the player.
void decal_editor_open(int32_t player, int vehicle, int32_t number);
void decal_editor_close_player(int32_t player);
// Closes the player's decal editor; true when it was open.
bool decal_editor_end(int32_t player);
// 198: the payload that sets one entry (first byte its kind), and the
// message with it to the vehicle's world (player -1) or to one player.
constexpr size_t DECORATION_PAYLOAD_MAX = 2 + 2 * DECORATION_NAME_MAX + 2;
size_t decoration_payload(const Decoration& d, uint8_t* out, size_t cap);
void decoration_message_send(int vehicle, const uint8_t* payload, size_t size, int32_t player);
void decoration_send(const Decoration& d, int32_t player);
// Payloads without an entry: 2 (remove decal number), 3 (all decals) and 7
// (every decoration); number -1 sends the kind byte alone.
constexpr uint8_t DECORATION_SEND_DECAL_REMOVE = 2, DECORATION_SEND_DECALS_CLEAR = 3, DECORATION_SEND_ALL_CLEAR = 7;
void decoration_send_bare(int vehicle, uint8_t kind, int32_t number);
void decorations_install();
// 199 from a client: one report of the decal editor, taken only from the
// player editing that vehicle and decal, with sane values and live updates
// at most every 30 ms. True when it was taken (the event was raised).
bool decal_editor_report(int32_t player, const uint8_t* payload, size_t size, uint32_t now_ms);

// ---- Messages of this family (fn_vehicle_msgs.cpp) -------------------------
void send_velocity(int vehicle);                                        // 44, everybody
void send_component_status(int vehicle, int32_t group, int32_t index);  // 197, world
void send_explosion(float x, float y, float z, int32_t type);           // 94, join complete

// ---- Setters (fn_vehicle_set.cpp), one per writable property ---------------
#define VEHICLE_SETTER(name) void pset_##name(HSQUIRRELVM v, int32_t id, SQInteger value);
VEHICLE_SETTER(Health)
VEHICLE_SETTER(Pos)
VEHICLE_SETTER(Angle)
VEHICLE_SETTER(Col1)
VEHICLE_SETTER(Col2)
VEHICLE_SETTER(SpawnPos)
VEHICLE_SETTER(SpawnAngle)
VEHICLE_SETTER(IdleRespawnTime)
VEHICLE_SETTER(RespawnTime)
VEHICLE_SETTER(Radio)
VEHICLE_SETTER(Velocity)
VEHICLE_SETTER(VirtualWorld)
VEHICLE_SETTER(RGBColour1)
VEHICLE_SETTER(RGBColour2)
VEHICLE_SETTER(Alpha)
VEHICLE_SETTER(Hydraulics)
VEHICLE_SETTER(Locked)
VEHICLE_SETTER(Alarm)
VEHICLE_SETTER(AirControl)
VEHICLE_SETTER(NoFlipBurn)
VEHICLE_SETTER(Immune)
VEHICLE_SETTER(TaxiLight)
VEHICLE_SETTER(LightState)
VEHICLE_SETTER(Marker)
#undef VEHICLE_SETTER

// Shared by the property and the methods.
void light_state_set(int32_t id, int64_t state);
void radio_set(int32_t id, int32_t station);

// Methods of the damage model and the decorations (fn_vehicle_parts.cpp).
#define VEHICLE_METHOD_DECL(name) SQInteger mth_##name(HSQUIRRELVM v, int32_t id);
VEHICLE_METHOD_DECL(SetComponentStatus)
VEHICLE_METHOD_DECL(GetComponentStatus)
VEHICLE_METHOD_DECL(SetComponentAngle)
VEHICLE_METHOD_DECL(GetComponentAngle)
VEHICLE_METHOD_DECL(SetComponentColour)
VEHICLE_METHOD_DECL(GetComponentColour)
VEHICLE_METHOD_DECL(AddDecal)
VEHICLE_METHOD_DECL(RemoveDecal)
VEHICLE_METHOD_DECL(ClearDecals)
VEHICLE_METHOD_DECL(SetTexture)
VEHICLE_METHOD_DECL(SetRimTexture)
VEHICLE_METHOD_DECL(SetPart)
VEHICLE_METHOD_DECL(RestorePart)
VEHICLE_METHOD_DECL(ClearMods)
VEHICLE_METHOD_DECL(EditDecal)
VEHICLE_METHOD_DECL(GetDecals)
VEHICLE_METHOD_DECL(GetRimTexture)
VEHICLE_METHOD_DECL(GetTextures)
VEHICLE_METHOD_DECL(GetParts)
#undef VEHICLE_METHOD_DECL

// Methods (fn_vehicle_methods.cpp holds the table), in registration order.
extern const ScriptMethodEntry VEHICLE_METHODS[];
extern const size_t VEHICLE_METHOD_COUNT;

}  // namespace vehicle_bind
