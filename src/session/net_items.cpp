// World item records and the player description; layouts in net_items.h.
#include "session/net_items.h"

#include <cstring>

#include "net/net_encode.h"
#include "world/world_state.h"

namespace {

// Serialises entries of g_state.world into fixed-layout records through a caller's Writer. Each
// item writer first checks that the item exists or that the receiving player may see it, then that
// the whole record fits, and only then emits its fields. The item record writers return a size
// constant, not a measured length, so the field list and the constant have to change together.
// net_item_write picks the writer by kind, and net_item_data_build wraps its result in a header
// with a checksum. net_item_manifest_count supplies the index bound that the join code announces
// to a client and later clamps its item requests to.
bool viewer_in_range(int player) { return player >= 0 && player < MAX_PLAYER_IDS; }

// A record is written whole or not at all: a writer without room for it
// keeps its position and reports nothing written.
bool room_for(const Writer& w, size_t size) { return w.ok && w.left() >= size; }

// Scans from the top, so the first present slot found is the highest. With only markers 0 and 5
// present it returns 6: the gaps count too, because the result bounds slot indexes and is not a
// number of markers.
int32_t highest_present_plus_one_markers() {
  for (int m = MAX_MARKERS - 1; m >= 0; --m) {
    if (g_state.world.markers[m].present) return m + 1;
  }
  return 0;
}

int32_t highest_present_plus_one_blips() {
  for (int b = MAX_BLIPS - 1; b >= 0; --b) {
    if (g_state.world.blips[b].present) return b + 1;
  }
  return 0;
}

// strnlen stops at the field size, so text that fills its field without a terminator is not read
// past the end. A 60-byte text gives 47, a 10-byte one gives 10.
size_t text_length_capped(const char* text, size_t size) {
  size_t n = strnlen(text, size);
  return n > NET_ITEM_LABEL_MAX ? NET_ITEM_LABEL_MAX : n;
}

}  // namespace

size_t net_item_size(int kind) {
  switch (kind) {
    case NET_ITEM_VEHICLE:
      return NET_ITEM_VEHICLE_SIZE;
    case NET_ITEM_OBJECT:
      return NET_ITEM_OBJECT_SIZE;
    case NET_ITEM_PICKUP:
      return NET_ITEM_PICKUP_SIZE;
    case NET_ITEM_MARKER:
      return NET_ITEM_MARKER_SIZE;
    case NET_ITEM_BLIP:
      return NET_ITEM_BLIP_SIZE;
    case NET_ITEM_SPAWN_SCREEN:
      return NET_ITEM_SPAWN_SCREEN_SIZE;
    case NET_ITEM_SPAWN_CLASS:
      return NET_ITEM_SPAWN_CLASS_SIZE;
    default:
      return 0;
  }
}

size_t net_item_write_vehicle(Writer& w, int vehicle, int for_player) {
  // The viewer is range-checked before being used in the visibility test, and that test has to
  // come before the array access below, which does no index check of its own.
  if (!viewer_in_range(for_player) || !world_vehicle_visible_to(vehicle, for_player)) return 0;
  if (!room_for(w, NET_ITEM_VEHICLE_SIZE)) return 0;
  const VehicleRecord& v = g_state.world.vehicles[vehicle];
  w.i32(v.model);
  w.f32(v.pos.x);
  w.f32(v.pos.y);
  w.f32(v.pos.z);
  w.f32(v.angle);
  w.i32(v.colour1);
  w.i32(v.colour2);
  w.i32(world_vehicle_count_present());
  w.f32(v.health);
  w.i32(v.wrecked ? 1 : 0);
  return NET_ITEM_VEHICLE_SIZE;
}

size_t net_item_write_object(Writer& w, int object, int for_player) {
  if (!viewer_in_range(for_player) || !world_object_visible_to(object, for_player)) return 0;
  if (!room_for(w, NET_ITEM_OBJECT_SIZE)) return 0;
  const ObjectRecord& o = g_state.world.objects[object];
  w.i32(object);
  w.i32(o.model);
  w.f32(o.pos.x);
  w.f32(o.pos.y);
  w.f32(o.pos.z);
  // The z rotation goes first, then x and y. This is the order the client reads, unlike the x, y,
  // z order of the position.
  w.f32(o.rot_z);
  w.f32(o.rot_x);
  w.f32(o.rot_y);
  w.i32(world_object_count_present());
  return NET_ITEM_OBJECT_SIZE;
}

size_t net_item_write_pickup(Writer& w, int pickup, int for_player) {
  if (!viewer_in_range(for_player) || !world_pickup_visible_to(pickup, for_player)) return 0;
  if (!room_for(w, NET_ITEM_PICKUP_SIZE)) return 0;
  const PickupRecord& p = g_state.world.pickups[pickup];
  w.i32(pickup);
  w.i32(p.model);
  w.f32(p.pos.x);
  w.f32(p.pos.y);
  w.f32(p.pos.z);
  w.i32(g_state.world.pickup_count);
  return NET_ITEM_PICKUP_SIZE;
}

size_t net_item_write_marker(Writer& w, int marker, int for_player) {
  if (!viewer_in_range(for_player) || !world_marker_visible_to(marker, for_player)) return 0;
  if (!room_for(w, NET_ITEM_MARKER_SIZE)) return 0;
  const MarkerRecord& m = g_state.world.markers[marker];
  w.i32(marker);
  w.f32(m.pos.x);
  w.f32(m.pos.y);
  w.f32(m.pos.z);
  w.f32(m.radius);
  w.u8(m.r);
  w.u8(m.g);
  w.u8(m.b);
  w.u8(m.a);
  w.u8(m.type);
  // Padding up to the declared size: five 4-byte fields and five single bytes make 25, and three
  // zeros bring it to 28.
  w.zeros(3);
  return NET_ITEM_MARKER_SIZE;
}

size_t net_item_write_blip(Writer& w, int blip, int for_player) {
  if (!viewer_in_range(for_player) || !world_blip_visible_to(blip, for_player)) return 0;
  if (!room_for(w, NET_ITEM_BLIP_SIZE)) return 0;
  const BlipRecord& b = g_state.world.blips[blip];
  w.i32(blip);
  w.i32(b.icon);
  w.f32(b.pos.x);
  w.f32(b.pos.y);
  w.f32(b.pos.z);
  w.i32(b.colour);
  w.f32(b.size);
  return NET_ITEM_BLIP_SIZE;
}

size_t net_item_write_spawn_screen(Writer& w, int screen) {
  const SpawnScreenRecord* s = world_spawn_screen_get(screen);
  if (!s || !room_for(w, NET_ITEM_SPAWN_SCREEN_SIZE)) return 0;
  w.f32(s->camera.x);
  w.f32(s->camera.y);
  w.f32(s->camera.z);
  w.f32(s->look_at.x);
  w.f32(s->look_at.y);
  w.f32(s->look_at.z);
  w.f32(s->player.x);
  w.f32(s->player.y);
  w.f32(s->player.z);
  w.f32(s->player_angle);
  w.i32(g_state.world.spawn_screen_count);
  return NET_ITEM_SPAWN_SCREEN_SIZE;
}

size_t net_item_write_spawn_class(Writer& w, int spawn_class) {
  const SpawnClassRecord* c = world_spawn_class_get(spawn_class);
  if (!c || !room_for(w, NET_ITEM_SPAWN_CLASS_SIZE)) return 0;
  w.i32(c->skin);
  w.f32(c->pos.x);
  w.f32(c->pos.y);
  w.f32(c->pos.z);
  w.f32(c->angle);
  w.i32(c->spawn_screen);
  w.i32(g_state.world.spawn_class_count);
  return NET_ITEM_SPAWN_CLASS_SIZE;
}

// for_player is not used for spawn screens and classes, so its value cannot stop those two from
// being written.
size_t net_item_write(Writer& w, int kind, int index, int for_player) {
  switch (kind) {
    case NET_ITEM_VEHICLE:
      return net_item_write_vehicle(w, index, for_player);
    case NET_ITEM_OBJECT:
      return net_item_write_object(w, index, for_player);
    case NET_ITEM_PICKUP:
      return net_item_write_pickup(w, index, for_player);
    case NET_ITEM_MARKER:
      return net_item_write_marker(w, index, for_player);
    case NET_ITEM_BLIP:
      return net_item_write_blip(w, index, for_player);
    case NET_ITEM_SPAWN_SCREEN:
      return net_item_write_spawn_screen(w, index);
    case NET_ITEM_SPAWN_CLASS:
      return net_item_write_spawn_class(w, index);
    default:
      return 0;
  }
}

// These are index bounds, not totals of live items. If ten vehicle slots have been used and three
// are now empty, this gives 10 while the count inside each vehicle record is 7; requests for the
// empty slots are answered with length 0.
int32_t net_item_manifest_count(int kind) {
  const WorldPools& world = g_state.world;
  switch (kind) {
    case NET_ITEM_VEHICLE:
      return world.vehicle_count;
    case NET_ITEM_OBJECT:
      return world.object_count;
    case NET_ITEM_PICKUP:
      return world.pickup_count;
    case NET_ITEM_MARKER:
      return highest_present_plus_one_markers();
    case NET_ITEM_BLIP:
      return highest_present_plus_one_blips();
    case NET_ITEM_SPAWN_SCREEN:
      return world.spawn_screen_count;
    case NET_ITEM_SPAWN_CLASS:
      return world.spawn_class_count;
    default:
      return 0;
  }
}

size_t net_item_data_build(uint8_t* out, size_t capacity, int32_t sync_number, int kind, int index,
                           int for_player) {
  // Room for the largest record is demanded whatever the kind, so even a 28-byte blip needs a
  // 56-byte buffer. An item the player may not see still yields the 12-byte header, so a return of
  // 0 does not mean hidden.
  if (capacity < NET_ITEM_DATA_MAX_SIZE) return 0;
  uint8_t record[NET_ITEM_MAX_SIZE];
  // The record is built in its own buffer first because its checksum and length precede it in the
  // payload.
  Writer item(record, sizeof record);
  size_t length = net_item_write(item, kind, index, for_player);
  uint32_t crc = length ? net_crc32(record, length) : 0;

  Writer w(out, capacity);
  w.i32(sync_number);
  w.u8(static_cast<uint8_t>(kind));
  // The index travels in 16 bits, so it must stay below 65536 to reach the client unchanged.
  w.u16(static_cast<uint16_t>(index));
  w.u32(crc);
  w.u8(static_cast<uint8_t>(length));
  w.write_bytes(record, length);
  return w.ok ? w.size() : 0;
}

size_t net_item_write_pickup_label(Writer& w, int pickup) {
  const PickupRecord* p = world_pickup_get(pickup);
  if (!p) return 0;
  size_t n = text_length_capped(p->label, sizeof p->label);
  // The 5 is the 4-byte id plus the length byte: a label of "Shop" makes a 9-byte payload. An
  // empty label produces no message at all.
  if (n == 0 || !room_for(w, 5 + n)) return 0;
  w.i32(pickup);
  w.u8(static_cast<uint8_t>(n));
  w.write_bytes(p->label, n);
  return 5 + n;
}

size_t net_item_write_blip_legend(Writer& w, int blip) {
  const BlipRecord* b = world_blip_get(blip);
  if (!b) return 0;
  size_t n = text_length_capped(b->legend, sizeof b->legend);
  // Only the 4-byte id precedes the text, so "Shop" makes 8 bytes here. With no length byte, the
  // end of the message is what ends the legend, and nothing can be appended after it.
  if (n == 0 || !room_for(w, 4 + n)) return 0;
  w.i32(blip);
  w.write_bytes(b->legend, n);
  return 4 + n;
}

size_t net_player_description_write(Writer& w, int player, int viewer) {
  if (!viewer_in_range(player) || !viewer_in_range(viewer)) return 0;
  const PlayerRecord* p = world_player_get(player);
  const PlayerRecord* v = world_player_get(viewer);
  if (!p || !v || p->world != v->world) return 0;
  if (!room_for(w, NET_PLAYER_DESCRIPTION_SIZE)) return 0;
  // A negative vehicle means on foot; vehicle 0 is a real one. The flag, vehicle and seat fields
  // all follow this one test, so a player on foot goes out as 0, -1, -1 whatever reg_seat still
  // holds.
  bool in_vehicle = p->vehicle >= 0;
  w.i32(player);
  w.text_fixed(p->name, PLAYER_NAME_SIZE);
  w.f32(p->pos.x);
  w.f32(p->pos.y);
  w.f32(p->pos.z);
  w.f32(p->angle);
  w.i32(p->skin);
  w.f32(p->health);
  w.f32(p->armour);
  w.u8(in_vehicle ? 1 : 0);
  w.i32(in_vehicle ? p->vehicle : -1);
  w.i32(in_vehicle ? p->reg_seat : -1);
  w.f32(p->velocity.x);
  w.f32(p->velocity.y);
  w.f32(p->velocity.z);
  w.i32(p->weapon);
  // The 65 ammunition counts take 260 of the 361 bytes. Changing the number of slots shifts every
  // field after them and requires a new NET_PLAYER_DESCRIPTION_SIZE, which both the room check and
  // the return value use.
  for (int i = 0; i < MAX_WEAPON_AMMO_SLOTS; ++i) w.i32(p->ammo[i]);
  w.i32(p->score);
  w.i32(p->team);
  w.i32(world_colour_rgba(p->colour));
  w.i32(p->nametag_shown ? 1 : 0);
  w.i32(p->marker_type);
  return NET_PLAYER_DESCRIPTION_SIZE;
}
