// World messages: the changes of vehicles, objects, pickups, markers, blips
// and players as the clients expect them. Layouts in world_msgs.h.
#include "world/world_msgs.h"

#include <cstring>

#include "net/net_buffer.h"
#include "session/net_items.h"
#include "session/net_messages.h"
#include "net/net_host.h"
#include "net/net_send.h"
#include "net/net_world_view.h"
#include "server/config.h"
#include "world/world_state.h"

namespace {

// The one gate for outgoing messages: the net_out functions below consult it on each send. With
// every member null, messages go straight to the network and each active human player counts as
// accepted and as fully joined.
struct OutState {
  // When set, it receives each message in place of the network, together with the user pointer as
  // it was registered. Recipient filtering happens before the call, so a capture sees the same
  // players the network would.
  NetOutCapture capture;
  void* user;
  // Optional checks: null means yes, so neither has to be registered before messages can be sent.
  bool (*join_complete)(int32_t player);
  bool (*accepted)(int32_t player);
};
OutState g_out;

// The last angle and turn a driver reported for each vehicle (message 235),
// replayed to players who receive the vehicle later.
struct StoredAngle {
  // A separate mark is needed because 0 is a valid angle. Static storage starts zeroed, so every
  // slot begins with nothing stored.
  uint8_t set;
  float angle;
  float turn;
};
StoredAngle g_vehicle_angles[MAX_VEHICLES];

// The door angles a script set (234), per door 0..5, replayed like the
// driver's angle; set[d] marks a stored value.
const int VEHICLE_DOORS = 6;
struct StoredDoors {
  uint8_t set[VEHICLE_DOORS];
  float angle[VEHICLE_DOORS];
};
StoredDoors g_vehicle_doors[MAX_VEHICLES];

// What the vehicle decorations keep per vehicle (component colour pairs,
// decals), sent to one player by their own senders once they exist.
VehicleDecorationSenders g_decoration_senders;

// The first byte of an immunity message says which numbering the following id belongs to; without
// it player 5 and vehicle 5 could not be told apart.
const uint8_t IMMUNITY_KIND_PLAYER = 0;
const uint8_t IMMUNITY_KIND_VEHICLE = 1;
// The value that needs no message of its own to a newcomer: a vehicle explicitly set to 255 is
// treated like one whose alpha was left alone.
const int32_t ALPHA_OPAQUE = 255;
// How long after a repair the cleared damage block is held in the record; see net_vehicle_repair.
const uint32_t REPAIR_HOLD_MS = 2000;

// Checks the array bounds only, not whether a vehicle exists there, so the stored angles can be
// written and read for an empty slot too.
bool vehicle_in_range(int vehicle) { return vehicle >= 0 && vehicle < MAX_VEHICLES; }

// A vehicle that was ever created in this slot (below the count): removal
// messages are sent while the record still holds the vehicle's world.
const VehicleRecord* vehicle_slot(int vehicle) {
  // Does not look at the present flag, so the caller may get the record of a vehicle already
  // marked gone. Code that needs a live vehicle uses world_vehicle_get instead.
  if (vehicle < 0 || vehicle >= g_state.world.vehicle_count || vehicle >= MAX_VEHICLES) return nullptr;
  return &g_state.world.vehicles[vehicle];
}

const ObjectRecord* object_slot(int object) {
  if (object < 0 || object >= g_state.world.object_count || object >= MAX_OBJECTS) return nullptr;
  return &g_state.world.objects[object];
}

const PickupRecord* pickup_slot(int pickup) {
  if (pickup < 0 || pickup >= g_state.world.pickup_count || pickup >= MAX_PICKUPS) return nullptr;
  return &g_state.world.pickups[pickup];
}

// Who could see a marker or blip, from its stored fields alone (the present
// flag may already be cleared by the time its removal is told).
bool player_could_see(int32_t player, int32_t world, bool client_only, int32_t owner) {
  // The world must match in every case; the owner counts only for a client-only entry. A
  // server-wide marker with owner -1 is therefore visible to everyone in its world.
  const PlayerRecord* p = world_player_get(player);
  if (!p || p->world != world) return false;
  return !client_only || owner == player;
}

// With player at 0 or above the message goes to him alone and world is ignored; with -1 it goes to
// the players of that world. The other send helpers with a player argument follow the same
// convention.
void send_vehicle_i32_u8(uint8_t id, int vehicle, uint8_t value, int32_t world, int32_t player) {
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.u8(value);
  if (player >= 0)
    net_out_to_player(player, id, buf, w.size());
  else
    net_out_to_world(world, id, buf, w.size());
}

void send_vehicle_i32_i32(uint8_t id, int vehicle, int32_t value, int32_t world, int32_t player) {
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.i32(value);
  if (player >= 0)
    net_out_to_player(player, id, buf, w.size());
  else
    net_out_to_world(world, id, buf, w.size());
}

// A locked vehicle must not go out as 0, which says unlocked. Locked with mode 0 gives 1, locked
// with mode 3 gives 3, and an unlocked one gives 0 whatever mode is still stored.
int32_t vehicle_lock_value(const VehicleRecord& v) {
  if (!v.locked) return 0;
  return v.lock_mode >= 1 ? v.lock_mode : 1;
}

// The alpha field counts only once alpha_set is on, so a zeroed record reads as 255 and not as
// fully transparent.
int32_t vehicle_alpha_value(const VehicleRecord& v) { return v.alpha_set ? v.alpha : ALPHA_OPAQUE; }

bool vehicle_alpha_streamed(const VehicleRecord& v) { return v.alpha_set && v.alpha != ALPHA_OPAQUE; }

// Packs two switches into one number: air control is 1, no flip burn is 2, both together 3. A
// result of 0 is the default, which net_vehicle_send_details leaves out.
int32_t vehicle_flags_value(const VehicleRecord& v) {
  return (v.air_control ? 1 : 0) | (v.no_flip_burn ? 2 : 0);
}

// Decides whether a newcomer needs message 226 at all: a non-zero type or one positive ratio is
// enough. Ratios of 0 or below count as not set, and a chosen gear alone does not trigger the
// message.
bool vehicle_transmission_streamed(const VehicleRecord& v) {
  if (v.transmission_type) return true;
  for (float ratio : v.gear_ratios) {
    if (ratio > 0.0f) return true;
  }
  return false;
}

// Seven bytes come before the ratios: vehicle, type, gear and the number of gears. The 31-byte
// buffer of send_transmission thus leaves 24 bytes, room for six ratios; a larger VEHICLE_GEARS
// needs a larger buffer there.
size_t write_transmission(uint8_t* buf, size_t size, int vehicle, const VehicleRecord& v) {
  Writer w(buf, size);
  w.i32(vehicle);
  w.u8(v.transmission_type);
  // A vehicle without a chosen gear is announced in gear 1, whatever the gear field holds.
  w.u8(v.gear_set ? static_cast<uint8_t>(v.gear) : 1);
  w.u8(VEHICLE_GEARS);
  for (float ratio : v.gear_ratios) w.f32(ratio);
  return w.size();
}

// 226 to one player, or to the players of the world whose join is complete.
void send_transmission(int vehicle, const VehicleRecord& v, int32_t player) {
  uint8_t buf[31];
  size_t n = write_transmission(buf, sizeof buf, vehicle, v);
  if (player >= 0) {
    net_out_to_player(player, ID_TRANSMISSION, buf, n);
    return;
  }
  // The message is built once and sent player by player, because net_out_to_world would also reach
  // players who are still joining.
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (net_out_join_complete(p) && g_state.players[p].world == v.world) net_out_to_player(p, ID_TRANSMISSION, buf, n);
  }
}

void send_immunity(uint8_t kind, int32_t id, bool on, int32_t world, int32_t player) {
  uint8_t buf[6];
  Writer w(buf, sizeof buf);
  w.u8(kind);
  w.i32(id);
  w.u8(on ? 1 : 0);
  if (player >= 0)
    net_out_to_player(player, ID_IMMUNITY, buf, w.size());
  else
    net_out_to_world(world, ID_IMMUNITY, buf, w.size());
}

// 187 for one vehicle to one player, or to the join-complete players of its world.
void send_burstable(int vehicle, const VehicleRecord& v, int32_t player) {
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.u8(v.burstable_tyres);
  if (player >= 0) {
    net_out_to_player(player, ID_BURSTABLE_TYRES, buf, w.size());
    return;
  }
  // The world is read from the player record only after the join check has confirmed an active
  // player, so a leftover world in an empty slot does not matter.
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (net_out_join_complete(p) && g_state.players[p].world == v.world)
      net_out_to_player(p, ID_BURSTABLE_TYRES, buf, w.size());
  }
}

// Nine fields of four bytes, exactly the 36-byte buffers of the callers. A new field has to grow
// those buffers as well. The order differs from the respawn message, which puts the colours before
// the position and carries no health.
size_t write_vehicle_created(uint8_t* buf, size_t size, int vehicle, const VehicleRecord& v) {
  Writer w(buf, size);
  w.i32(vehicle);
  w.i32(v.model);
  w.f32(v.pos.x);
  w.f32(v.pos.y);
  w.f32(v.pos.z);
  w.f32(v.angle);
  w.i32(v.colour1);
  w.i32(v.colour2);
  w.f32(v.health);
  return w.size();
}

void send_stored_angle(int vehicle, int32_t player) {
  float angle, turn;
  // The two floats are filled only when this returns true, so they must not be read before the
  // check.
  if (!net_vehicle_angle_stored(vehicle, &angle, &turn)) return;
  uint8_t buf[12];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.f32(angle);
  w.f32(turn);
  net_out_to_player(player, ID_VEHICLE_ANGLE, buf, w.size());
}

// 234 for every stored door angle of 0 or more; a released door (-1) is
// what the client assumes anyway.
void send_stored_doors(int vehicle, int32_t player) {
  // Indexes the array without a range check: callers must have established that the vehicle is
  // valid.
  const StoredDoors& d = g_vehicle_doors[vehicle];
  for (int door = 0; door < VEHICLE_DOORS; ++door) {
    // Written as a negated comparison so that NaN is skipped along with negative angles. Angle 0
    // is sent, as it is a stored value like any other.
    if (!d.set[door] || !(d.angle[door] >= 0.0f)) continue;
    uint8_t buf[9];
    Writer w(buf, sizeof buf);
    w.i32(vehicle);
    w.u8(static_cast<uint8_t>(door));
    w.f32(d.angle[door]);
    net_out_to_player(player, ID_COMPONENT_ANGLE, buf, w.size());
  }
}

void send_stored_colours(int vehicle, int32_t player) {
  // Until a sender is registered the pointer is null and nothing goes out, so the vehicle messages
  // work without the decoration code.
  if (g_decoration_senders.colours) g_decoration_senders.colours(vehicle, player);
}

void send_stored_decorations(int vehicle, int32_t player) {
  if (g_decoration_senders.decorations) g_decoration_senders.decorations(vehicle, player);
}

// A new vehicle in the slot, or the old one gone: nothing stored for the
// slot may reach a client again.
void vehicle_extras_forget(int vehicle) {
  // Assigning an empty struct clears the marks together with the values. The index is not checked
  // here; net_vehicle_stored_forget does that for ids from outside.
  g_vehicle_angles[vehicle] = StoredAngle{};
  g_vehicle_doors[vehicle] = StoredDoors{};
}

void send_id_only_to_world(uint8_t id, int32_t entity, int32_t world) {
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(entity);
  net_out_to_world(world, id, buf, w.size());
}

// Serves both moving and turning: x, y, z are a target position for the first and target angles
// for the second, and only the message id tells them apart. The object's record is read for its
// world but not changed, so the caller keeps the record up to date.
void send_object_move(uint8_t id, int object, float x, float y, float z, float seconds) {
  const ObjectRecord* o = world_object_get(object);
  if (!o) return;
  uint8_t buf[20];
  Writer w(buf, sizeof buf);
  w.i32(object);
  w.f32(x);
  w.f32(y);
  w.f32(z);
  w.f32(seconds);
  net_out_to_world(o->world, id, buf, w.size());
}

// A zero in the record stands for unscaled, since a fresh record is zeroed. It works per axis: a
// stored 0, 2, 0 goes out as 1, 2, 1, and a scale of 0 cannot be expressed.
float scale_read(float stored) { return stored == 0.0f ? 1.0f : stored; }

// Compares the values as they would be sent, so a record of all zeros and one of all ones both
// count as unscaled and cost no message.
bool object_scaled(const ObjectRecord& o) {
  return scale_read(o.scale.x) != 1.0f || scale_read(o.scale.y) != 1.0f || scale_read(o.scale.z) != 1.0f;
}

void send_object_scale(int object, const ObjectRecord& o, int32_t player) {
  uint8_t buf[16];
  Writer w(buf, sizeof buf);
  w.i32(object);
  w.f32(scale_read(o.scale.x));
  w.f32(scale_read(o.scale.y));
  w.f32(scale_read(o.scale.z));
  if (player >= 0)
    net_out_to_player(player, ID_OBJECT_SCALE, buf, w.size());
  else
    net_out_to_world(o.world, ID_OBJECT_SCALE, buf, w.size());
}

// The three switches always travel together, so changing one of them resends the current state of
// the other two.
void send_object_flags(int object, const ObjectRecord& o, int32_t player) {
  uint8_t buf[7];
  Writer w(buf, sizeof buf);
  w.i32(object);
  w.u8(o.dynamic);
  w.u8(o.keep_collision);
  w.u8(o.door);
  if (player >= 0)
    net_out_to_player(player, ID_OBJECT_FLAGS, buf, w.size());
  else
    net_out_to_world(o.world, ID_OBJECT_FLAGS, buf, w.size());
}

void send_object_tint(int object, const ObjectRecord& o, int32_t player) {
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  // Colour -1 means no tint, and then the three colour bytes are sent as 0. Otherwise bits 16 to
  // 23 are red, then green, then blue: 0x00FF8000 goes out as 255, 128, 0. The top byte is
  // dropped, but 0xFFFFFFFF is the same value as -1 and so counts as untinted.
  bool tinted = o.colour != -1;
  uint32_t rgb = static_cast<uint32_t>(o.colour);
  w.i32(object);
  w.u8(tinted ? 1 : 0);
  w.u8(tinted ? static_cast<uint8_t>(rgb >> 16) : 0);
  w.u8(tinted ? static_cast<uint8_t>(rgb >> 8) : 0);
  w.u8(tinted ? static_cast<uint8_t>(rgb) : 0);
  if (player >= 0)
    net_out_to_player(player, ID_OBJECT_TINT, buf, w.size());
  else
    net_out_to_world(o.world, ID_OBJECT_TINT, buf, w.size());
}

// 189 for an object: u8 1, i32 object, u8 kind, i32 target, f32 offset x,
// y, z, f32 rotation x, y, z, u8 bone (only for a player target); kind 0,
// target 0 and zeros once it is detached. To one player, or (-1) to the
// object's world.
void send_object_attachment(int object, const ObjectRecord& o, int32_t player) {
  // The attachment kind alone decides. Target, offsets and bone may still hold old values after a
  // detach, so each of them is replaced by zero below.
  bool attached = o.attached != OBJECT_ATTACH_NONE;
  uint8_t buf[35];
  Writer w(buf, sizeof buf);
  w.u8(1);
  w.i32(object);
  w.u8(attached ? o.attached : 0);
  w.i32(attached ? o.attach_target : 0);
  const WorldVec3 zero = {0.0f, 0.0f, 0.0f};
  const WorldVec3& offset = attached ? o.attach_offset : zero;
  const WorldVec3& rotation = attached ? o.attach_rotation : zero;
  w.f32(offset.x);
  w.f32(offset.y);
  w.f32(offset.z);
  w.f32(rotation.x);
  w.f32(rotation.y);
  w.f32(rotation.z);
  w.u8(attached && o.attached == OBJECT_ATTACH_PLAYER ? o.attach_bone : 0);
  if (player >= 0)
    net_out_to_player(player, ID_ATTACHMENT, buf, w.size());
  else
    net_out_to_world(o.world, ID_ATTACHMENT, buf, w.size());
}

// For messages about the recipient himself: the payload is a single byte and carries no player id.
void send_player_u8(uint8_t id, int32_t player, uint8_t value) {
  net_out_to_player(player, id, &value, 1);
}

}  // namespace

// ---- Output ---------------------------------------------------------------

void net_out_capture_set(NetOutCapture capture, void* user) {
  // The pointer and its user value are replaced together. Passing a null capture switches back to
  // sending over the network.
  g_out.capture = capture;
  g_out.user = user;
}

// Bots and NPCs occupy player records but have no client to send to, so they are refused before
// the registered check is asked. Out-of-range ids give false, which lets callers pass ids
// unchecked.
bool net_out_player_active(int32_t player) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return false;
  const PlayerRecord& p = g_state.players[player];
  if (!p.active || p.is_bot || p.is_npc) return false;
  return g_out.accepted ? g_out.accepted(player) : true;
}

void net_out_set_accepted_check(bool (*check)(int32_t player)) { g_out.accepted = check; }

void net_out_set_join_complete_check(bool (*check)(int32_t player)) { g_out.join_complete = check; }

// Stricter than being active: a player must pass that test first and then the join check. Used for
// messages that must not reach a client in the middle of joining.
bool net_out_join_complete(int32_t player) {
  if (!net_out_player_active(player)) return false;
  return g_out.join_complete ? g_out.join_complete(player) : true;
}

// Drops the message silently when the player cannot receive it. Many senders below rely on this
// and do not test the recipient themselves.
void net_out_to_player(int32_t player, uint8_t id, const void* payload, size_t length) {
  if (!net_out_player_active(player)) return;
  if (g_out.capture) {
    g_out.capture(player, id, static_cast<const uint8_t*>(payload), length, g_out.user);
    return;
  }
  net_send_to_player(player, id, payload, static_cast<int32_t>(length));
}

// Leaves out the active test on purpose: it addresses a connection by its slot, so it also reaches
// one whose player record is not active. Only the range is checked.
void net_out_to_connection(int32_t slot, uint8_t id, const void* payload, size_t length) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return;
  if (g_out.capture) {
    g_out.capture(slot, id, static_cast<const uint8_t*>(payload), length, g_out.user);
    return;
  }
  net_send_to_player(slot, id, payload, static_cast<int32_t>(length));
}

// Counts the players addressed, not the deliveries: a failed network send still counts. An
// excluded value that is no player id, such as -1, leaves nobody out.
int net_out_to_all(uint8_t id, const void* payload, size_t length, int32_t excluded) {
  int recipients = 0;
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (p == excluded || !net_out_player_active(p)) continue;
    net_out_to_player(p, id, payload, length);
    ++recipients;
  }
  return recipients;
}

// Recipients are picked by the world in their records at the time of the call. When something
// changes world, the removal therefore has to be sent with the old world given explicitly.
int net_out_to_world(int32_t world, uint8_t id, const void* payload, size_t length, int32_t excluded) {
  int recipients = 0;
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (p == excluded || !net_out_player_active(p) || g_state.players[p].world != world) continue;
    net_out_to_player(p, id, payload, length);
    ++recipients;
  }
  return recipients;
}

int net_out_to_world_shared(int32_t world, uint8_t id, const void* payload, size_t length, int32_t excluded) {
  // A capture expects one call per recipient with the plain payload, so the shared packet is
  // bypassed and the ordinary loop is used.
  if (g_out.capture) return net_out_to_world(world, id, payload, length, excluded);
  // One ENet packet is queued to all recipients instead of one copy each. ENet counts the
  // references and frees the packet when the last peer is done with it.
  ENetPacket* packet = nullptr;
  int recipients = 0;
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (p == excluded || !net_out_player_active(p) || g_state.players[p].world != world) continue;
    ENetPeer* peer = net_peer_of(p);
    if (!peer || !net_player_connected(p)) continue;
    // Built at the first reachable recipient, so an empty world costs no allocation. If it cannot
    // be made, the return below yields 0, since nothing was sent before it.
    if (!packet) packet = net_message_make(id, payload, static_cast<int32_t>(length));
    if (!packet) return recipients;
    // Only sends that were accepted are counted here, unlike in net_out_to_world.
    if (net_message_send(peer, id, packet)) ++recipients;
  }
  // If every send failed, no peer holds a reference and ENet will not free the packet, so it is
  // destroyed here. With at least one reference it belongs to ENet and must not be touched.
  if (packet && packet->referenceCount == 0) enet_packet_destroy(packet);
  return recipients;
}

// ---- Vehicles -------------------------------------------------------------

void net_vehicle_send_created(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return;
  // A slot taken again must not replay the angles of the vehicle before.
  vehicle_extras_forget(vehicle);
  uint8_t buf[36];
  size_t n = write_vehicle_created(buf, sizeof buf, vehicle, *v);
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    // The created message goes out player by player to those who may see the vehicle, ahead of the
    // state messages further down that refer to its id.
    if (!world_vehicle_visible_to(vehicle, p) || !net_out_player_active(p)) continue;
    net_out_to_player(p, ID_VEHICLE_CREATED, buf, n);
    send_stored_doors(vehicle, p);
    send_stored_angle(vehicle, p);
    send_stored_colours(vehicle, p);
  }
  // A fresh record has the engine on, no lights, no lock ...: only what a
  // script set before the announcement needs repeating.
  if (!v->engine_on) send_vehicle_i32_u8(ID_VEHICLE_ENGINE, vehicle, 0, v->world, -1);
  // A state other than the automatic one is repeated to the whole world once, after the loop, when
  // each recipient already has the vehicle.
  if (v->light_state != LIGHTSTATE_AUTO)
    send_vehicle_i32_u8(ID_VEHICLE_LIGHTS, vehicle, static_cast<uint8_t>(v->light_state), v->world, -1);
  if (v->locked) send_vehicle_i32_i32(ID_VEHICLE_LOCK, vehicle, vehicle_lock_value(*v), v->world, -1);
  if (v->immune) send_immunity(IMMUNITY_KIND_VEHICLE, vehicle, true, v->world, -1);
  if (vehicle_alpha_streamed(*v)) send_vehicle_i32_i32(ID_VEHICLE_ALPHA, vehicle, v->alpha, v->world, -1);
  if (v->burstable_tyres) send_burstable(vehicle, *v, -1);
  if (v->hydraulics) send_vehicle_i32_u8(ID_HYDRAULICS, vehicle, v->hydraulics, v->world, -1);
  if (vehicle_transmission_streamed(*v)) send_transmission(vehicle, *v, -1);
}

void net_vehicle_send_removed(int vehicle) {
  // Uses the slot lookup because the vehicle may already be marked gone. The record must still
  // hold the world, so this has to run before the slot is wiped.
  const VehicleRecord* v = vehicle_slot(vehicle);
  if (!v) return;
  send_id_only_to_world(ID_VEHICLE_REMOVED, vehicle, v->world);
  vehicle_extras_forget(vehicle);
}

void net_vehicle_send_world_changed(int vehicle, int32_t old_world) {
  if (!world_vehicle_get(vehicle)) return;
  // The record already holds the new world, so the old one comes in as a parameter. Its players
  // lose the vehicle first; then each player is offered it again, and the visibility test lets
  // through only those who may see it now.
  send_id_only_to_world(ID_VEHICLE_REMOVED, vehicle, old_world);
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) net_vehicle_send_to_player(vehicle, p);
}

void net_vehicle_send_respawned(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return;
  // Eight fields of four bytes. Unlike the created message it does not carry the health.
  uint8_t buf[32];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.i32(v->model);
  w.i32(v->colour1);
  w.i32(v->colour2);
  w.f32(v->pos.x);
  w.f32(v->pos.y);
  w.f32(v->pos.z);
  w.f32(v->angle);
  net_out_to_world(v->world, ID_VEHICLE_RESPAWNED, buf, w.size());
}

void net_vehicle_send_details(int vehicle, int32_t player) {
  // The record below is indexed directly, so this test has to stay in front of it.
  if (!world_vehicle_visible_to(vehicle, player) || !net_out_player_active(player)) return;
  const VehicleRecord& v = g_state.world.vehicles[vehicle];
  // The engine is sent in either state, while most of what follows goes out only where it differs
  // from the default of a fresh vehicle. A new per-vehicle setting has to be added here too, or
  // players who arrive later will not learn of it.
  send_vehicle_i32_u8(ID_VEHICLE_ENGINE, vehicle, v.engine_on ? 1 : 0, v.world, player);
  if (v.light_state != LIGHTSTATE_AUTO)
    send_vehicle_i32_u8(ID_VEHICLE_LIGHTS, vehicle, static_cast<uint8_t>(v.light_state), v.world, player);
  send_stored_doors(vehicle, player);
  send_stored_angle(vehicle, player);
  send_stored_colours(vehicle, player);
  // One message per changed handling field. Fields a script left alone are skipped by their mark
  // and not by value, because 0 may be a deliberate setting.
  for (int field = 0; field < VEHICLE_HANDLING_FIELDS; ++field) {
    if (!v.handling_set[field]) continue;
    uint8_t buf[9];
    Writer w(buf, sizeof buf);
    w.i32(vehicle);
    w.u8(static_cast<uint8_t>(field));
    w.f32(v.handling_value[field]);
    net_out_to_player(player, ID_VEHICLE_HANDLING, buf, w.size());
  }
  if (vehicle_alpha_streamed(v)) send_vehicle_i32_i32(ID_VEHICLE_ALPHA, vehicle, v.alpha, v.world, player);
  if (vehicle_flags_value(v)) send_vehicle_i32_i32(ID_VEHICLE_FLAGS, vehicle, vehicle_flags_value(v), v.world, player);
  if (v.alarm) send_vehicle_i32_i32(ID_VEHICLE_ALARM, vehicle, 1, v.world, player);
  if (v.locked) send_vehicle_i32_i32(ID_VEHICLE_LOCK, vehicle, vehicle_lock_value(v), v.world, player);
  if (v.radio != 0) send_vehicle_i32_i32(ID_VEHICLE_RADIO, vehicle, v.radio, v.world, player);
  if (v.burstable_tyres) send_burstable(vehicle, v, player);
  if (v.hydraulics) send_vehicle_i32_u8(ID_HYDRAULICS, vehicle, v.hydraulics, v.world, player);
  if (vehicle_transmission_streamed(v)) send_transmission(vehicle, v, player);
  send_stored_decorations(vehicle, player);
  // Both bytes travel in one message, so it is needed as soon as either of them is non-zero.
  if (v.wheel_flat || v.wheel_missing) {
    uint8_t buf[6];
    Writer w(buf, sizeof buf);
    w.i32(vehicle);
    w.u8(v.wheel_flat);
    w.u8(v.wheel_missing);
    net_out_to_player(player, ID_WHEEL_STATE, buf, w.size());
  }
  if (v.immune) send_immunity(IMMUNITY_KIND_VEHICLE, vehicle, true, v.world, player);
}

void net_vehicle_send_to_player(int vehicle, int32_t player) {
  // The full introduction of one vehicle to one player: creation first, then everything that
  // differs from a fresh one. It is quiet for a vehicle he may not see, so callers can loop over
  // all vehicles or all players.
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v || !world_vehicle_visible_to(vehicle, player) || !net_out_player_active(player)) return;
  uint8_t buf[36];
  size_t n = write_vehicle_created(buf, sizeof buf, vehicle, *v);
  net_out_to_player(player, ID_VEHICLE_CREATED, buf, n);
  net_vehicle_send_details(vehicle, player);
}

void net_vehicle_send_placed(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return;
  uint8_t buf[24];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.f32(v->pos.x);
  w.f32(v->pos.y);
  w.f32(v->pos.z);
  w.f32(v->angle);
  w.f32(v->health);
  // Goes to all active players and not just to the vehicle's world, as the colour messages do too.
  net_out_to_all(ID_VEHICLE_PLACED, buf, w.size());
}

void net_vehicle_send_colours(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return;
  uint8_t buf[12];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.i32(v->colour1);
  w.i32(v->colour2);
  net_out_to_all(ID_VEHICLE_COLOURS, buf, w.size());
}

void net_vehicle_repair(int vehicle, uint32_t now_ms) {
  // Unlike the senders around it, this changes the record as well. The order matters little to the
  // client, which is told only at the end, but both the wheels and the damage block must be
  // cleared or a later resend would show old damage.
  VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return;
  v->wheel_flat = 0;
  v->wheel_missing = 0;
  // The cleared block is the stored one for the hold: a record sent before
  // the repair and still on its way must not bring the old damage back.
  memset(v->state_block, 0, sizeof v->state_block);
  v->state_block_stored = 1;
  // The sum may wrap around with the 32-bit clock. If it lands exactly on 0 it is stored as 1, so
  // a running hold is never recorded as 0: at 4294965296 ms, adding 2000 gives 0 and the hold ends
  // at 1.
  uint32_t hold = now_ms + REPAIR_HOLD_MS;
  v->state_block_hold_until = hold == 0 ? 1 : hold;
  send_id_only_to_world(ID_VEHICLE_REPAIRED, vehicle, v->world);
}

void net_vehicle_send_handling(int vehicle, int field) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  // The field is checked before it is used as an index. The value is sent whether or not its mark
  // is set, whereas net_vehicle_send_details repeats only marked fields.
  if (!v || field < 0 || field >= VEHICLE_HANDLING_FIELDS) return;
  uint8_t buf[9];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.u8(static_cast<uint8_t>(field));
  w.f32(v->handling_value[field]);
  net_out_to_world(v->world, ID_VEHICLE_HANDLING, buf, w.size());
}

void net_vehicle_send_engine(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_vehicle_i32_u8(ID_VEHICLE_ENGINE, vehicle, v->engine_on ? 1 : 0, v->world, -1);
}

void net_vehicle_send_radio(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_vehicle_i32_i32(ID_VEHICLE_RADIO, vehicle, v->radio, v->world, -1);
}

void net_vehicle_send_rgb_colour(int vehicle, int which) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  // The two colours are numbered from 1, and any other number is ignored. The choice also goes
  // into the message, so the client knows which colour to change.
  if (!v || (which != 1 && which != 2)) return;
  const int32_t* rgb = which == 1 ? v->rgb1 : v->rgb2;
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.u8(static_cast<uint8_t>(which));
  // The components are stored as 32-bit numbers and only the low byte is sent: 255 stays 255, but
  // 300 would arrive as 44.
  for (int i = 0; i < 3; ++i) w.u8(static_cast<uint8_t>(rgb[i]));
  net_out_to_all(ID_VEHICLE_RGB_COLOUR, buf, w.size());
}

void net_vehicle_send_lock(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_vehicle_i32_i32(ID_VEHICLE_LOCK, vehicle, vehicle_lock_value(*v), v->world, -1);
}

void net_vehicle_send_immunity(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_immunity(IMMUNITY_KIND_VEHICLE, vehicle, v->immune != 0, v->world, -1);
}

void net_vehicle_send_alpha(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  // Sends 255 when no alpha is set, so taking an alpha away reaches the clients. The introductions
  // to newcomers leave that value out.
  if (v) send_vehicle_i32_i32(ID_VEHICLE_ALPHA, vehicle, vehicle_alpha_value(*v), v->world, -1);
}

void net_vehicle_send_burstable_tyres(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_vehicle_i32_u8(ID_BURSTABLE_TYRES, vehicle, v->burstable_tyres, v->world, -1);
}

void net_send_burstable_tyres_switch() {
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  // Vehicle id -1 marks the server-wide switch, as opposed to the setting of one vehicle, which
  // uses the same message id.
  w.i32(-1);
  w.u8(g_state.settings.burstable_tyres ? 1 : 0);
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (net_out_join_complete(p)) net_out_to_player(p, ID_BURSTABLE_TYRES, buf, w.size());
  }
}

void net_vehicle_send_wheels(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return;
  uint8_t buf[6];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.u8(v->wheel_flat);
  w.u8(v->wheel_missing);
  net_out_to_world(v->world, ID_WHEEL_STATE, buf, w.size());
}

void net_vehicle_send_hydraulics(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_vehicle_i32_u8(ID_HYDRAULICS, vehicle, v->hydraulics, v->world, -1);
}

void net_vehicle_send_alarm(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_vehicle_i32_i32(ID_VEHICLE_ALARM, vehicle, v->alarm ? 1 : 0, v->world, -1);
}

void net_vehicle_send_flags(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_vehicle_i32_i32(ID_VEHICLE_FLAGS, vehicle, vehicle_flags_value(*v), v->world, -1);
}

void net_vehicle_send_transmission(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_transmission(vehicle, *v, -1);
}

void net_vehicle_send_lights(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) send_vehicle_i32_u8(ID_VEHICLE_LIGHTS, vehicle, static_cast<uint8_t>(v->light_state), v->world, -1);
}

// Only tells the players present now and stores nothing. For the angle to reach later arrivals it
// must also be passed to net_vehicle_component_angle_store.
void net_vehicle_send_component_angle(int vehicle, int door, float angle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v || door < 0 || door > 5) return;
  uint8_t buf[9];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.u8(static_cast<uint8_t>(door));
  w.f32(angle);
  net_out_to_world(v->world, ID_COMPONENT_ANGLE, buf, w.size());
}

void net_vehicle_stored_forget(int vehicle) {
  // A negative id clears the whole table, for instance between two games; an id past the end is
  // ignored.
  if (vehicle < 0) {
    for (int i = 0; i < MAX_VEHICLES; ++i) vehicle_extras_forget(i);
  } else if (vehicle_in_range(vehicle)) {
    vehicle_extras_forget(vehicle);
  }
}

void net_vehicle_component_angle_store(int vehicle, int door, float angle) {
  // Accepts a slot without a vehicle. A negative angle is stored and marked like any other, so it
  // can be read back, but send_stored_doors will not replay it.
  if (!vehicle_in_range(vehicle) || door < 0 || door >= VEHICLE_DOORS) return;
  g_vehicle_doors[vehicle].set[door] = 1;
  g_vehicle_doors[vehicle].angle[door] = angle;
}

bool net_vehicle_component_angle_stored(int vehicle, int door, float* angle) {
  // On false the caller's value is left untouched. The range tests come first, so the table is not
  // read with a bad index.
  if (!vehicle_in_range(vehicle) || door < 0 || door >= VEHICLE_DOORS || !g_vehicle_doors[vehicle].set[door])
    return false;
  *angle = g_vehicle_doors[vehicle].angle[door];
  return true;
}

VehicleDecorationSenders net_vehicle_set_decoration_senders(VehicleDecorationSenders senders) {
  // The previous pair is returned so that the caller can put it back later.
  const VehicleDecorationSenders before = g_decoration_senders;
  g_decoration_senders = senders;
  return before;
}

void net_vehicle_angle_store(int vehicle, float angle, float turn) {
  // Only remembers the report. net_vehicle_send_angle passes it on, and send_stored_angle replays
  // it to one player.
  if (!vehicle_in_range(vehicle)) return;
  g_vehicle_angles[vehicle] = StoredAngle{1, angle, turn};
}

bool net_vehicle_angle_stored(int vehicle, float* angle, float* turn) {
  if (!vehicle_in_range(vehicle) || !g_vehicle_angles[vehicle].set) return false;
  *angle = g_vehicle_angles[vehicle].angle;
  *turn = g_vehicle_angles[vehicle].turn;
  return true;
}

void net_vehicle_send_angle(int vehicle, int32_t excluded) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  float angle, turn;
  // Sends what was stored last, so the store has to come first; with nothing stored the call does
  // nothing. The excluded player can be the driver, whose own client reported the angle.
  if (!v || !net_vehicle_angle_stored(vehicle, &angle, &turn)) return;
  uint8_t buf[12];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.f32(angle);
  w.f32(turn);
  net_out_to_world(v->world, ID_VEHICLE_ANGLE, buf, w.size(), excluded);
}

// ---- Objects --------------------------------------------------------------

void net_object_send_to_player(int object, int32_t player) {
  if (!net_out_player_active(player)) return;
  uint8_t buf[NET_ITEM_OBJECT_SIZE];
  Writer w(buf, sizeof buf);
  // The item writer decides whether this player gets the object at all and refuses otherwise. The
  // record is indexed directly further down, so this return must stay ahead of it.
  if (!net_item_write_object(w, object, player)) return;
  net_out_to_player(player, ID_OBJECT_CREATED, buf, w.size());
  const ObjectRecord& o = g_state.world.objects[object];
  // The created message lacks these extras, so each follows separately, and only where it differs
  // from a plain object. They come after it because they refer to the object by its id.
  if (object_scaled(o)) send_object_scale(object, o, player);
  if (o.dynamic || o.keep_collision || o.door) send_object_flags(object, o, player);
  if (o.colour != -1) send_object_tint(object, o, player);
  if (o.attached != OBJECT_ATTACH_NONE) send_object_attachment(object, o, player);
}

void net_object_send_state_to_player(int object, int32_t player) {
  const ObjectRecord* o = world_object_get(object);
  // For a client that already has the object: the same extras without the created message. The
  // object's world is not compared with the player's here, so the caller has to pick the right
  // objects.
  if (!o || !net_out_player_active(player)) return;
  if (object_scaled(*o)) send_object_scale(object, *o, player);
  if (o->colour != -1) send_object_tint(object, *o, player);
  if (o->dynamic || o->keep_collision || o->door) send_object_flags(object, *o, player);
  if (o->attached != OBJECT_ATTACH_NONE) send_object_attachment(object, *o, player);
}

void net_object_send_created(int object) {
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) net_object_send_to_player(object, p);
}

void net_object_send_removed(int object) {
  // Looks at the slot rather than the live object, because the present flag may be cleared before
  // the removal is told. The world must still be in the record.
  const ObjectRecord* o = object_slot(object);
  if (o) send_id_only_to_world(ID_OBJECT_REMOVED, object, o->world);
}

void net_object_send_moved(int object) {
  const ObjectRecord* o = world_object_get(object);
  if (!o) return;
  uint8_t buf[28];
  Writer w(buf, sizeof buf);
  w.i32(object);
  w.f32(o->pos.x);
  w.f32(o->pos.y);
  w.f32(o->pos.z);
  // The rotation goes out in the order z, x, y, unlike the attachment message, which uses x, y, z.
  w.f32(o->rot_z);
  w.f32(o->rot_x);
  w.f32(o->rot_y);
  net_out_to_world(o->world, ID_OBJECT_MOVED, buf, w.size());
}

void net_object_send_move_to(int object, float x, float y, float z, float seconds) {
  send_object_move(ID_OBJECT_MOVE_TO, object, x, y, z, seconds);
}

void net_object_send_rotate_to(int object, float x, float y, float z, float seconds) {
  send_object_move(ID_OBJECT_ROTATE_TO, object, x, y, z, seconds);
}

void net_object_send_attachment(int object) {
  const ObjectRecord* o = world_object_get(object);
  if (o) send_object_attachment(object, *o, -1);
}

void net_object_send_scale(int object) {
  const ObjectRecord* o = world_object_get(object);
  if (o) send_object_scale(object, *o, -1);
}

void net_object_send_flags(int object) {
  const ObjectRecord* o = world_object_get(object);
  if (o) send_object_flags(object, *o, -1);
}

void net_object_send_tint(int object) {
  const ObjectRecord* o = world_object_get(object);
  if (o) send_object_tint(object, *o, -1);
}

// ---- Pickups --------------------------------------------------------------

void net_pickup_send_to_player(int pickup, int32_t player) {
  if (!net_out_player_active(player)) return;
  uint8_t buf[NET_ITEM_PICKUP_SIZE];
  Writer w(buf, sizeof buf);
  // Covers both a pickup that is not there and one this player should not see. The label below
  // must not be sent in either case.
  if (!net_item_write_pickup(w, pickup, player)) return;
  net_out_to_player(player, ID_PICKUP_SHOW, buf, w.size());
  uint8_t label[5 + NET_ITEM_LABEL_MAX];
  Writer lw(label, sizeof label);
  // The label is a second message and is sent only when the writer has one to give.
  if (net_item_write_pickup_label(lw, pickup)) net_out_to_player(player, ID_PICKUP_LABEL, label, lw.size());
}

void net_pickup_send_shown(int pickup) {
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) net_pickup_send_to_player(pickup, p);
}

void net_pickup_send_hide(int pickup) {
  const PickupRecord* p = pickup_slot(pickup);
  if (p) send_id_only_to_world(ID_PICKUP_HIDE, pickup, p->world);
}

// ---- Markers and blips ----------------------------------------------------

void net_marker_send_to_player(int marker, int32_t player) {
  if (!net_out_player_active(player)) return;
  uint8_t buf[NET_ITEM_MARKER_SIZE];
  Writer w(buf, sizeof buf);
  if (net_item_write_marker(w, marker, player)) net_out_to_player(player, ID_MARKER_SHOW, buf, w.size());
}

void net_marker_send_created(int marker) {
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) net_marker_send_to_player(marker, p);
}

void net_marker_send_removed(int marker) {
  if (marker < 0 || marker >= MAX_MARKERS) return;
  // The world, owner and client-only fields are read straight from the record. world_marker_remove
  // therefore sends its notice before it zeroes the marker; the other way round, the wrong players
  // would be told.
  const MarkerRecord& m = g_state.world.markers[marker];
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(marker);
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (player_could_see(p, m.world, m.client_only != 0, m.owner)) net_out_to_player(p, ID_MARKER_REMOVED, buf, w.size());
  }
}

void net_marker_send_list(int32_t player) {
  if (!net_out_player_active(player)) return;
  // Every visible marker fits: 4 + 2048 x 28 bytes.
  static uint8_t buf[4 + MAX_MARKERS * NET_ITEM_MARKER_SIZE];
  // The buffer is static because its 57348 bytes are a lot for the stack. All calls share it, so
  // the function must not run twice at the same time.
  Writer w(buf, sizeof buf);
  // Holds the place of the count, which is known only after the loop and is copied over these four
  // bytes at the end.
  w.i32(0);
  int32_t n = 0;
  for (int m = 0; m < MAX_MARKERS; ++m) {
    // The count has to match the items written, since it tells the client how many to read. With
    // no visible marker the list is still sent, with a count of 0.
    if (net_item_write_marker(w, m, player)) ++n;
  }
  memcpy(buf, &n, sizeof n);
  net_out_to_player(player, ID_MARKER_LIST, buf, w.size());
}

void net_blip_send_to_player(int blip, int32_t player) {
  if (!net_out_player_active(player)) return;
  uint8_t buf[NET_ITEM_BLIP_SIZE];
  Writer w(buf, sizeof buf);
  if (!net_item_write_blip(w, blip, player)) return;
  net_out_to_player(player, ID_BLIP_SHOW, buf, w.size());
  uint8_t legend[4 + NET_ITEM_LABEL_MAX];
  Writer lw(legend, sizeof legend);
  // As with pickups, the text is a separate message and follows only when the blip has a legend.
  if (net_item_write_blip_legend(lw, blip)) net_out_to_player(player, ID_BLIP_LEGEND, legend, lw.size());
}

void net_blip_send_created(int blip) {
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) net_blip_send_to_player(blip, p);
}

void net_blip_send_removed(int blip) {
  if (blip < 0 || blip >= MAX_BLIPS) return;
  // Like a marker's removal, this needs the stored world and owner, so it must come before the
  // record is wiped.
  const BlipRecord& b = g_state.world.blips[blip];
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(blip);
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (player_could_see(p, b.world, b.client_only != 0, b.owner)) net_out_to_player(p, ID_BLIP_REMOVED, buf, w.size());
  }
}

// ---- Players --------------------------------------------------------------

void net_player_send_health(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (!p) return;
  uint8_t buf[12];
  Writer w(buf, sizeof buf);
  w.i32(player);
  w.f32(p->health);
  w.f32(p->armour);
  // Goes to the player himself and not to those who see him.
  net_out_to_player(player, ID_PLAYER_HEALTH, buf, w.size());
}

void net_player_send_position(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (!p) return;
  uint8_t buf[20];
  Writer w(buf, sizeof buf);
  w.i32(player);
  w.f32(p->pos.x);
  w.f32(p->pos.y);
  w.f32(p->pos.z);
  w.f32(p->angle);
  net_out_to_player(player, ID_PLAYER_POSITION, buf, w.size());
}

void net_player_send_weapon(int32_t player, int32_t weapon, int32_t ammo) {
  // Weapon and ammo come from the caller, and the record is consulted only to confirm that the
  // player exists. The message goes to all active players, himself included.
  if (!world_player_get(player)) return;
  uint8_t buf[12];
  Writer w(buf, sizeof buf);
  w.i32(player);
  w.i32(weapon);
  w.i32(ammo);
  net_out_to_all(ID_PLAYER_WEAPON, buf, w.size());
}

void net_player_send_world(int32_t player) {
  const PlayerRecord* me = world_player_get(player);
  if (!me || !net_out_player_active(player)) return;
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  // The new world must already be in the record. The client hears of it first, and then receives
  // the contents of that world, as each sender below tests visibility against the same record.
  w.i32(me->world);
  net_out_to_player(player, ID_PLAYER_WORLD, buf, w.size());
  // The senders below skip whatever this player may not see.
  for (int v = 0; v < g_state.world.vehicle_count && v < MAX_VEHICLES; ++v) net_vehicle_send_to_player(v, player);
  for (int o = 0; o < g_state.world.object_count && o < MAX_OBJECTS; ++o) net_object_send_to_player(o, player);
  for (int k = 0; k < g_state.world.pickup_count && k < MAX_PICKUPS; ++k) net_pickup_send_to_player(k, player);
  // Markers are scanned over the whole pool because removals leave gaps that are reused; the other
  // pools are bounded by their counts.
  for (int m = 0; m < MAX_MARKERS; ++m) net_marker_send_to_player(m, player);
  for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other) {
    if (other != player) net_player_send_description(other, player);
  }
  // Clears the graffiti of the old world on this client and sends those of the new one, so it too
  // relies on the updated record.
  world_graffiti_player_world_changed(player);
}

void net_player_send_team_colour(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  // An id from MAX_PLAYER_IDS up is refused even when it has a record, because the clients are
  // told about connected players by this id.
  if (!p || player >= MAX_PLAYER_IDS) return;
  uint8_t buf[12];
  Writer w(buf, sizeof buf);
  w.i32(player);
  w.i32(p->team);
  w.i32(world_colour_rgba(p->colour));
  net_out_to_all(ID_PLAYER_TEAM_COLOUR, buf, w.size());
}

void net_player_send_tag_state(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (!p || player >= MAX_PLAYER_IDS) return;
  uint8_t buf[24];
  Writer w(buf, sizeof buf);
  // Six numbers of four bytes each, the switches included, so the buffer is 24 bytes. Any change
  // to one of them resends the whole set.
  w.i32(player);
  w.i32(p->nametag_shown ? 1 : 0);
  w.i32(p->marker_type);
  w.i32(p->marker_shown ? 1 : 0);
  w.i32(p->alpha);
  w.i32(p->nametag_los ? 1 : 0);
  net_out_to_all(ID_PLAYER_TAG_STATE, buf, w.size());
}

void net_player_send_drive_by(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (p) send_player_u8(ID_DRIVE_BY, player, p->drive_by ? 1 : 0);
}

void net_player_send_car_camera(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (p) send_player_u8(ID_IMPROVED_CAR_CAMERA, player, p->improved_car_cam ? 1 : 0);
}

void net_player_send_movement_flags(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (!p) return;
  // Clamped to fit one byte: -5 becomes 0 and 300 becomes 255, where a plain cast would give 251
  // and 44. The flags are cut to their lowest six bits.
  int32_t accuracy = p->weapon_accuracy < 0 ? 0 : (p->weapon_accuracy > 255 ? 255 : p->weapon_accuracy);
  uint8_t buf[2] = {static_cast<uint8_t>(p->movement_flags & 0x3Fu), static_cast<uint8_t>(accuracy)};
  net_out_to_player(player, ID_MOVEMENT_FLAGS, buf, sizeof buf);
}

void net_player_send_voice_settings(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (!p) return;
  // The server's setting and the player's own permission are sent as two separate bytes, so either
  // can change without hiding the other.
  uint8_t buf[2] = {static_cast<uint8_t>(g_config.voice_chat ? 1 : 0), static_cast<uint8_t>(p->voice_allowed ? 1 : 0)};
  net_out_to_player(player, ID_VOICE_SETTINGS, buf, sizeof buf);
}

void net_player_send_blip_style(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (!p) return;
  // A style outside the known range is replaced by the default, so the cast to one byte below
  // cannot turn it into some other style.
  int32_t style = p->blip_style < BLIPSTYLE_DEFAULT || p->blip_style > BLIPSTYLE_CENTRE ? BLIPSTYLE_DEFAULT : p->blip_style;
  send_player_u8(ID_BLIP_STYLE, player, static_cast<uint8_t>(style));
}

void net_player_send_name_tag(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (!p) return;
  const size_t TAG_MAX = PLAYER_NAME_SIZE - 1;
  // Bounded by the field itself, so a tag without a terminator is not read past its end. It is
  // then cut to TAG_MAX, which keeps it within the buffer after the ten leading bytes.
  size_t n = strnlen(p->tag, sizeof p->tag);
  if (n > TAG_MAX) n = TAG_MAX;
  uint8_t buf[10 + PLAYER_NAME_SIZE];
  Writer w(buf, sizeof buf);
  w.u8(p->is_npc ? 1 : 0);
  // NPCs have a numbering of their own, and the byte before this says which one applies.
  w.i32(p->is_npc ? p->npc_number : player);
  w.i32(p->tag_colour);
  w.u8(static_cast<uint8_t>(n));
  w.write_bytes(p->tag, n);
  net_out_to_all(ID_NAME_TAG, buf, w.size());
}

void net_player_send_immunity(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  // Tells the player alone, whereas a vehicle's immunity goes to its whole world.
  if (p) send_immunity(IMMUNITY_KIND_PLAYER, player, p->immune != 0, p->world, player);
}

namespace {

// The same size and field order as an object's attachment, since both travel as message 189; the
// first byte, 0 or 1, tells them apart.
constexpr size_t ATTACHMENT_SIZE = 35;

// u8 0 (a player), i32 player, u8 kind, i32 target, f32 offset x, y, z,
// f32 0, f32 0, f32 angle, u8 0; all zero when he is not attached.
size_t write_player_attachment(uint8_t* buf, int32_t player, const PlayerRecord& p) {
  // Target 0 is a valid id, so only a negative one means not attached. Old offsets may remain in
  // the record and are sent as zeros then.
  bool attached = p.attach_target >= 0;
  Writer w(buf, ATTACHMENT_SIZE);
  w.u8(0);
  w.i32(player);
  w.u8(attached ? p.attach_kind : 0);
  w.i32(attached ? p.attach_target : 0);
  w.f32(attached ? p.attach_offset.x : 0.0f);
  w.f32(attached ? p.attach_offset.y : 0.0f);
  w.f32(attached ? p.attach_offset.z : 0.0f);
  w.f32(0.0f);
  w.f32(0.0f);
  w.f32(attached ? p.attach_angle : 0.0f);
  w.u8(0);
  return w.size();
}

}  // namespace

void net_player_send_attachment(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (!p || player >= MAX_PLAYER_IDS) return;
  uint8_t buf[ATTACHMENT_SIZE];
  size_t n = write_player_attachment(buf, player, *p);
  for (int32_t viewer = 0; viewer < MAX_PLAYER_IDS; ++viewer) {
    // Recipients are the fully joined players of his world, himself included. Those still joining
    // are left out; net_player_send_attachments_to can bring one viewer up to date.
    if (g_state.players[viewer].world == p->world && net_out_join_complete(viewer))
      net_out_to_player(viewer, ID_ATTACHMENT, buf, n);
  }
}

void net_player_send_attachments_to(int32_t viewer) {
  const PlayerRecord* me = world_player_get(viewer);
  if (!me) return;
  for (int32_t player = 0; player < MAX_PLAYER_IDS; ++player) {
    const PlayerRecord* p = world_player_get(player);
    // Only attachments that exist are sent, as a client assumes none by default. Players of other
    // worlds are skipped, and so is the viewer himself.
    if (!p || player == viewer || p->world != me->world || p->attach_target < 0) continue;
    uint8_t buf[ATTACHMENT_SIZE];
    // The buffer is filled while the arguments are evaluated. That is fine because its contents
    // are read only inside the call.
    net_out_to_player(viewer, ID_ATTACHMENT, buf, write_player_attachment(buf, player, *p));
  }
}

namespace {

// Either half is enough: a slot with a colour but no item name counts as set, and so does an item
// with colour 0.
bool clothing_slot_set(const PlayerRecord& p, int slot) { return p.clothing_item[slot][0] || p.clothing_colour[slot]; }

bool clothing_any_set(const PlayerRecord& p) {
  for (int slot = 0; slot < PLAYER_CLOTHING_SLOTS; ++slot)
    if (clothing_slot_set(p, slot)) return true;
  return false;
}

}  // namespace

void net_player_send_clothing(int32_t player, int32_t viewer) {
  const PlayerRecord* p = world_player_get(player);
  if (!p) return;
  // Room for the worst case: five leading bytes, then for each slot its number, colour, name
  // length and the longest name.
  uint8_t buf[5 + PLAYER_CLOTHING_SLOTS * (6 + PLAYER_CLOTHING_NAME_SIZE)];
  Writer w(buf, sizeof buf);
  w.i32(player);
  uint8_t count = 0;
  // The number of entries comes before the entries, so the slots are counted in a pass of their
  // own. Both passes must use the same test, or the client would read too few or too many entries.
  for (int slot = 0; slot < PLAYER_CLOTHING_SLOTS; ++slot) count += clothing_slot_set(*p, slot) ? 1 : 0;
  w.u8(count);
  for (int slot = 0; slot < PLAYER_CLOTHING_SLOTS; ++slot) {
    if (!clothing_slot_set(*p, slot)) continue;
    // Stops one short of the field size, so a name without a terminator is still bounded. A slot
    // with only a colour is sent with length 0.
    size_t n = strnlen(p->clothing_item[slot], PLAYER_CLOTHING_NAME_SIZE - 1);
    w.u8(static_cast<uint8_t>(slot));
    w.u32(p->clothing_colour[slot]);
    w.u8(static_cast<uint8_t>(n));
    w.write_bytes(p->clothing_item[slot], n);
  }
  // A negative viewer means everyone. A player with no clothing is sent with a count of 0, which
  // is how others learn that he took everything off.
  if (viewer >= 0)
    net_out_to_player(viewer, ID_CLOTHING, buf, w.size());
  else
    net_out_to_all(ID_CLOTHING, buf, w.size());
}

void net_player_send_clothing_at_join(int32_t joiner) {
  if (!world_player_get(joiner)) return;
  // The newcomer's clothing goes to everyone even when it is empty, so nothing worn by an earlier
  // holder of his id lingers on the clients.
  net_player_send_clothing(joiner, -1);
  // Covers every player record, not just the ids that can receive messages, because here the id
  // names a wearer. Only those who wear something are sent.
  for (int32_t other = 0; other < MAX_PLAYER_SLOTS; ++other) {
    const PlayerRecord* p = world_player_get(other);
    if (p && other != joiner && clothing_any_set(*p)) net_player_send_clothing(other, joiner);
  }
}

void net_send_wasted_settings(const NetWastedSettings& settings, int32_t player) {
  const int32_t WASTED_TIME_MAX_MS = 600000;
  // Limited to between 0 and ten minutes: -1 becomes 0 and 700000 becomes 600000.
  int32_t time_ms = settings.time_ms < 0 ? 0 : (settings.time_ms > WASTED_TIME_MAX_MS ? WASTED_TIME_MAX_MS : settings.time_ms);
  uint8_t buf[9];
  Writer w(buf, sizeof buf);
  w.u8(settings.custom ? 1 : 0);
  w.i32(time_ms);
  w.u8(settings.fade ? 1 : 0);
  w.u8(settings.r);
  w.u8(settings.g);
  w.u8(settings.b);
  if (player >= 0) {
    net_out_to_player(player, ID_WASTED_SETTINGS, buf, w.size());
    return;
  }
  // Without a single recipient it goes to the fully joined players only, so one who is still
  // joining needs a call with his own id.
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (net_out_join_complete(p)) net_out_to_player(p, ID_WASTED_SETTINGS, buf, w.size());
  }
}

void net_player_send_description(int32_t player, int32_t viewer) {
  if (!net_out_player_active(viewer)) return;
  uint8_t buf[NET_PLAYER_DESCRIPTION_SIZE];
  Writer w(buf, sizeof buf);
  // The writer is given both players and may refuse, in which case nothing is sent. That lets
  // net_player_send_world call this for every id without checking it.
  if (net_player_description_write(w, player, viewer))
    net_out_to_player(viewer, ID_PLAYER_DESCRIPTION, buf, w.size());
}
