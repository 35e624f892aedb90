// What the Vehicle class keeps per vehicle id beside the records: the
// turret's last reported aim, the component statuses, the component colour
// pairs and the decorations. Everything here is forgotten when the slot
// gets a new vehicle or loses its vehicle and at the world reset (the
// vehicle pool's forget hook), so an id taken again starts clean.
#include <cstring>
#include <initializer_list>

#include "net/net_buffer.h"
#include "script/fn_graffiti.h"
#include "script/fn_vehicle_internal.h"
#include "script/script_events.h"
#include "server/clock.h"
#include "session/net_handlers.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace vehicle_bind {

const int32_t COMPONENT_GROUP_SIZE[COMPONENT_GROUPS] = {7, 6, 4, 4, 1};

namespace {

constexpr float RADIANS_TO_DEGREES = 57.29578f;
// Decorations of every vehicle share one fixed pool: most vehicles have
// none, and a few may have many.
constexpr int DECORATION_POOL = 8192;

struct Turret {
  uint8_t set;
  float rotation, pitch;  // radians
};
struct ComponentColours {
  uint8_t set;
  int32_t first, second;
};
struct VehicleExtras {
  Turret turret;
  uint8_t status[COMPONENT_GROUPS][COMPONENT_INDEXES];
  ComponentColours colours[VPART_COUNT];
};

VehicleExtras g_extras[MAX_VEHICLES];
Decoration g_decorations[DECORATION_POOL];
uint32_t g_decoration_order;
bool (*g_image_known)(const char* image);

struct DecalEditor {
  int32_t vehicle, number;
  uint32_t last_live_ms;  // the last accepted live report
};
DecalEditor g_decal_editor[MAX_PLAYER_IDS];

// Part 7..19 to group and index; doors carry angles.
const PartComponent PART_COMPONENTS[VPART_COUNT] = {
    {COMPONENT_GROUP_PANEL, 5},  // 7 front bumper
    {COMPONENT_GROUP_PANEL, 6},  // 8 rear bumper
    {COMPONENT_GROUP_PANEL, 1},  // 9 front right wing
    {COMPONENT_GROUP_PANEL, 3},  // 10 rear right wing
    {COMPONENT_GROUP_DOOR, 3},   // 11 front right door
    {COMPONENT_GROUP_DOOR, 5},   // 12 rear right door
    {COMPONENT_GROUP_PANEL, 0},  // 13 front left wing
    {COMPONENT_GROUP_PANEL, 2},  // 14 rear left wing
    {COMPONENT_GROUP_DOOR, 2},   // 15 front left door
    {COMPONENT_GROUP_DOOR, 4},   // 16 rear left door
    {COMPONENT_GROUP_DOOR, 0},   // 17 bonnet
    {COMPONENT_GROUP_DOOR, 1},   // 18 boot
    {COMPONENT_GROUP_PANEL, 4},  // 19 windscreen
};

bool vehicle_slot(int vehicle) { return vehicle >= 0 && vehicle < MAX_VEHICLES; }

bool component_valid(int32_t group, int32_t index) {
  return group >= 0 && group < COMPONENT_GROUPS && index >= 0 && index < COMPONENT_GROUP_SIZE[group];
}

void decal_editors_close(int vehicle) {
  for (DecalEditor& e : g_decal_editor)
    if (vehicle < 0 || e.vehicle == vehicle) e = {-1, -1, 0};
}

void forget(int vehicle) {
  if (vehicle < 0) {
    memset(g_extras, 0, sizeof g_extras);
    memset(g_decorations, 0, sizeof g_decorations);
    g_decoration_order = 0;
  } else if (vehicle_slot(vehicle)) {
    g_extras[vehicle] = VehicleExtras{};
    decorations_erase(vehicle, DECORATION_FREE);
  }
  decal_editors_close(vehicle);
  // The door angles and the driver's angle are the world messages' own;
  // they go with the rest.
  net_vehicle_stored_forget(vehicle);
}

// The stored colour pairs, part by part, for a player who receives the
// vehicle (its details, a change of world).
void colours_to_player(int vehicle, int32_t player) {
  if (!vehicle_slot(vehicle)) return;
  for (int32_t part = VPART_FIRST; part <= VPART_LAST; ++part)
    if (g_extras[vehicle].colours[part - VPART_FIRST].set) component_colours_send(vehicle, part, player);
}

}  // namespace

bool vpart_valid(int64_t part) { return part >= VPART_FIRST && part <= VPART_LAST; }

bool vpart_component(int64_t part, PartComponent* out) {
  if (!vpart_valid(part)) return false;
  *out = PART_COMPONENTS[part - VPART_FIRST];
  return true;
}

int32_t vpart_door(int64_t part) {
  PartComponent c;
  if (!vpart_component(part, &c) || c.group != COMPONENT_GROUP_DOOR) return -1;
  return c.index;
}

void extras_install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (DecalEditor& e : g_decal_editor) e = {-1, -1, 0};
  world_vehicle_forget_hook_add(forget);
  decorations_install();
}

void extras_forget(int vehicle) { forget(vehicle); }


void turret_report(int vehicle, float rotation, float pitch) {
  if (!vehicle_slot(vehicle)) return;
  g_extras[vehicle].turret = {1, rotation, pitch};
}

float turret_rotation_degrees(int vehicle) {
  return vehicle_slot(vehicle) ? g_extras[vehicle].turret.rotation * RADIANS_TO_DEGREES : 0.0f;
}

float turret_pitch_degrees(int vehicle) {
  return vehicle_slot(vehicle) ? g_extras[vehicle].turret.pitch * RADIANS_TO_DEGREES : 0.0f;
}

uint8_t component_status(int vehicle, int32_t group, int32_t index) {
  if (!vehicle_slot(vehicle) || !component_valid(group, index)) return 0;
  return g_extras[vehicle].status[group][index];
}

void component_status_set(int vehicle, int32_t group, int32_t index, uint8_t status) {
  if (vehicle_slot(vehicle) && component_valid(group, index)) g_extras[vehicle].status[group][index] = status;
}

void component_status_clear(int vehicle) {
  if (vehicle_slot(vehicle)) memset(g_extras[vehicle].status, 0, sizeof g_extras[vehicle].status);
}

void component_colours_set(int vehicle, int32_t part, int32_t first, int32_t second) {
  if (!vehicle_slot(vehicle) || !vpart_valid(part)) return;
  ComponentColours& c = g_extras[vehicle].colours[part - VPART_FIRST];
  if (first < 0)
    c = ComponentColours{};
  else
    c = {1, first, second};
}

bool component_colours_get(int vehicle, int32_t part, int32_t* first, int32_t* second) {
  *first = -1;
  *second = -1;
  if (!vehicle_slot(vehicle) || !vpart_valid(part)) return false;
  const ComponentColours& c = g_extras[vehicle].colours[part - VPART_FIRST];
  if (!c.set) return false;
  *first = c.first;
  *second = c.second;
  return true;
}

// 236: i32 vehicle, u8 part, i16 first, i16 second, and when either is a
// custom colour: u8 mask (bit 0 first, bit 1 second), u8 r, g, b of each.
// A custom first colour goes in its i16 as 0, a custom second one as -1.
void component_colours_send(int vehicle, int32_t part, int32_t player) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v || !vpart_valid(part)) return;
  int32_t first = -1, second = -1;
  component_colours_get(vehicle, part, &first, &second);
  bool custom1 = first >= COMPONENT_COLOUR_CUSTOM, custom2 = second >= COMPONENT_COLOUR_CUSTOM;
  uint8_t buf[16];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.u8(static_cast<uint8_t>(part));
  w.i16(custom1 ? 0 : static_cast<int16_t>(first));
  w.i16(custom2 ? -1 : static_cast<int16_t>(second));
  if (custom1 || custom2) {
    w.u8(static_cast<uint8_t>((custom1 ? 1 : 0) | (custom2 ? 2 : 0)));
    for (int32_t c : {first, second}) {
      uint32_t bits = static_cast<uint32_t>(c);
      w.u8(static_cast<uint8_t>(bits >> 16));
      w.u8(static_cast<uint8_t>(bits >> 8));
      w.u8(static_cast<uint8_t>(bits));
    }
  }
  if (player >= 0)
    net_out_to_player(player, ID_COMPONENT_COLOUR, buf, w.size());
  else
    net_out_to_world(v->world, ID_COMPONENT_COLOUR, buf, w.size());
}

bool image_known(const char* image) { return image && image[0] && g_image_known && g_image_known(image); }

void image_check_set(bool (*known)(const char* image)) { g_image_known = known; }

Decoration* decoration_find(int vehicle, uint8_t kind, int32_t number, const char* name) {
  for (Decoration& d : g_decorations) {
    if (d.kind != kind || d.vehicle != vehicle) continue;
    if (kind == DECORATION_TEXTURE ? strcmp(d.name, name ? name : "") == 0 : d.number == number) return &d;
  }
  return nullptr;
}

Decoration* decoration_add(int vehicle, uint8_t kind) {
  for (Decoration& d : g_decorations) {
    if (d.kind != DECORATION_FREE) continue;
    d = Decoration{};
    d.vehicle = vehicle;
    d.kind = kind;
    d.order = ++g_decoration_order;
    return &d;
  }
  return nullptr;
}

void decoration_erase(Decoration* d) {
  if (d) *d = Decoration{};
}

void decorations_erase(int vehicle, uint8_t kind) {
  for (Decoration& d : g_decorations)
    if (d.kind != DECORATION_FREE && d.vehicle == vehicle && (kind == DECORATION_FREE || d.kind == kind))
      d = Decoration{};
}

int decoration_count(int vehicle, uint8_t kind) {
  int n = 0;
  for (const Decoration& d : g_decorations)
    if (d.kind == kind && d.vehicle == vehicle) ++n;
  return n;
}

// The entries of one vehicle, oldest first.
int decorations_of(int vehicle, const Decoration** out, int max) {
  int n = 0;
  for (const Decoration& d : g_decorations) {
    if (d.kind == DECORATION_FREE || d.vehicle != vehicle || n >= max) continue;
    int at = n++;
    while (at > 0 && out[at - 1]->order > d.order) {
      out[at] = out[at - 1];
      --at;
    }
    out[at] = &d;
  }
  return n;
}

namespace {

void put_name(Writer& w, const char* text) {
  size_t n = strnlen(text, DECORATION_NAME_MAX);
  w.u8(static_cast<uint8_t>(n));
  w.write_bytes(text, n);
}

}  // namespace

size_t decoration_payload(const Decoration& d, uint8_t* out, size_t cap) {
  Writer w(out, cap);
  w.u8(d.kind);
  switch (d.kind) {
    case DECORATION_DECAL:
      w.u8(static_cast<uint8_t>(d.number));
      w.u8(static_cast<uint8_t>((d.flag ? 1 : 0) | (d.last_flag ? 0 : 2)));
      w.u8(static_cast<uint8_t>(d.alpha < 0 ? 0 : (d.alpha > 255 ? 255 : d.alpha)));
      for (int i = 0; i < 8; ++i) w.f32(d.values[i]);
      put_name(w, d.image);
      break;
    case DECORATION_TEXTURE:
      put_name(w, d.name);
      put_name(w, d.image);
      break;
    case DECORATION_RIM:
      put_name(w, d.image);
      break;
    case DECORATION_PART:
      w.u8(static_cast<uint8_t>(d.number));
      w.u16(static_cast<uint16_t>(d.model < 0 ? 0xFFFF : (static_cast<uint32_t>(d.model) & 0xFFFF)));
      for (int i = 0; i < 9; ++i) w.f32(d.values[i]);
      break;
    default:
      break;
  }
  return w.size();
}

// 198: i32 vehicle, then the payload; to the vehicle's world (player -1)
// or to one player.
void decoration_message_send(int vehicle, const uint8_t* payload, size_t size, int32_t player) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v || size > DECORATION_PAYLOAD_MAX) return;
  uint8_t buf[4 + DECORATION_PAYLOAD_MAX];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.write_bytes(payload, size);
  if (player >= 0)
    net_out_to_player(player, ID_DECORATION, buf, w.size());
  else
    net_out_to_world(v->world, ID_DECORATION, buf, w.size());
}

void decoration_send(const Decoration& d, int32_t player) {
  uint8_t payload[DECORATION_PAYLOAD_MAX];
  size_t n = decoration_payload(d, payload, sizeof payload);
  decoration_message_send(d.vehicle, payload, n, player);
}

void decoration_send_bare(int vehicle, uint8_t kind, int32_t number) {
  uint8_t payload[2] = {kind, static_cast<uint8_t>(number)};
  decoration_message_send(vehicle, payload, number >= 0 ? 2 : 1, -1);
}

void decal_editor_close_player(int32_t player) {
  if (player >= 0 && player < MAX_PLAYER_IDS) g_decal_editor[player] = {-1, -1, 0};
}

bool decal_editor_end(int32_t player) {
  if (player < 0 || player >= MAX_PLAYER_IDS || g_decal_editor[player].vehicle < 0) return false;
  g_decal_editor[player] = {-1, -1, 0};
  return true;
}

void decal_editor_open(int32_t player, int vehicle, int32_t number) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return;
  g_decal_editor[player] = {vehicle, number, g_decal_editor[player].last_live_ms};
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.u8(static_cast<uint8_t>(number));
  net_out_to_player(player, ID_DECAL_EDITOR_OPEN, buf, w.size());
}

namespace {

// Every entry of the vehicle in its order, for one player who receives the
// vehicle's details.
void decorations_to_player(int vehicle, int32_t player) {
  if (!vehicle_slot(vehicle)) return;
  const Decoration* list[DECORATIONS_PER_VEHICLE_MAX];
  int n = decorations_of(vehicle, list, DECORATIONS_PER_VEHICLE_MAX);
  for (int i = 0; i < n; ++i) decoration_send(*list[i], player);
}

}  // namespace

namespace {

// Values the editor may report: far enough for any vehicle, and a decal no
// smaller than the smallest one a script can make nor larger than a bus.
constexpr float DECAL_REPORT_LIMIT = 100000.0f;
constexpr float DECAL_REPORT_SIZE_MIN = 0.01f;
constexpr float DECAL_REPORT_SIZE_MAX = 50.0f;
// Live updates arrive every frame while the player drags; 30 ms is enough
// for the other players and keeps one client from flooding the world.
constexpr uint32_t DECAL_LIVE_INTERVAL_MS = 30;
constexpr uint8_t DECAL_ACTION_LIVE = 2;
constexpr uint8_t DECAL_ACTION_SAVED = 1;

bool report_values_valid(const float values[8]) {
  for (int i = 0; i < 8; ++i)
    if (!(values[i] > -DECAL_REPORT_LIMIT && values[i] < DECAL_REPORT_LIMIT)) return false;  // NaN fails too
  for (int i = 6; i < 8; ++i)
    if (!(values[i] >= DECAL_REPORT_SIZE_MIN && values[i] <= DECAL_REPORT_SIZE_MAX)) return false;
  return true;
}

// A saved report becomes the decal's new place; its last flag reads false
// from now on, as the client marks an edited decal.
void decal_report_save(int vehicle, int32_t number, const float values[8]) {
  Decoration* d = decoration_find(vehicle, DECORATION_DECAL, number, nullptr);
  if (!d) return;
  d->last_flag = 0;
  memcpy(d->values, values, 8 * sizeof(float));
  decoration_send(*d, -1);
}

}  // namespace

bool decal_editor_report(int32_t player, const uint8_t* payload, size_t size, uint32_t now_ms) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return false;
  Reader r(payload, size);
  int32_t target = r.i32();
  uint8_t number = r.u8();
  uint8_t action = r.u8();
  float values[8];
  for (float& f : values) f = r.f32();
  // Negative targets are graffiti reports, which the graffiti owner handles.
  if (!r.ok || target < 0) return false;
  DecalEditor& e = g_decal_editor[player];
  if (e.vehicle < 0 || e.vehicle != target || e.number != number || action > DECAL_ACTION_LIVE) return false;
  if (!report_values_valid(values)) return false;
  if (action == DECAL_ACTION_LIVE) {
    if (now_ms - e.last_live_ms < DECAL_LIVE_INTERVAL_MS) return false;
    e.last_live_ms = now_ms;
  } else {
    e.vehicle = -1;
    e.number = -1;
    if (action == DECAL_ACTION_SAVED) decal_report_save(target, number, values);
  }
  script_event_player_edit_decal(player, target, number, action, values[0], values[1], values[2], values[3],
                                 values[4], values[5], values[6], values[7]);
  return true;
}

void decorations_install() { net_vehicle_set_decoration_senders({colours_to_player, decorations_to_player}); }

}  // namespace vehicle_bind

// The client message reaches the editor state here, with the tick clock.
void net_handle_decal_edit_report(int32_t slot, const uint8_t* payload, size_t size) {
  // A negative target is the graffiti editor's.
  if (size >= 4 && (payload[3] & 0x80)) {
    graffiti_editor_report(slot, payload, size, clock_ms());
    return;
  }
  vehicle_bind::decal_editor_report(slot, payload, size, clock_ms());
}

void net_decal_editor_reset(int32_t slot) { vehicle_bind::decal_editor_close_player(slot); }
