// World item records and the player description, as the clients read them.
//
// The same fixed-size record describes a vehicle, object, pickup, marker,
// blip, spawn screen or spawn class in two ways: as the payload of the item's
// own message (streaming to a protocol-10 client, announcing a new item) and
// as the data inside ID_ITEM_DATA when a protocol-11 client asks for items
// by kind and index. All fields are little-endian and unpadded.
//
//   kind 0 vehicle (25)       40 bytes: i32 model; f32 x, y, z; f32 angle;
//                             i32 colour 1, colour 2; i32 vehicle count;
//                             f32 health; i32 wrecked
//   kind 1 object (68)        36 bytes: i32 id; i32 model; f32 x, y, z;
//                             f32 rot z, rot x, rot y; i32 object count
//   kind 2 pickup (74)        24 bytes: i32 id; i32 model; f32 x, y, z;
//                             i32 pickup count
//   kind 3 marker (77)        28 bytes: i32 id; f32 x, y, z; f32 radius;
//                             u8 r, g, b, a; u8 type; 3 zero bytes
//   kind 4 blip (91)          28 bytes: i32 id; i32 icon; f32 x, y, z;
//                             i32 colour (0xRRGGBBAA, -1 icon's own); f32 size
//   kind 5 spawn screen (24)  44 bytes: f32 camera x, y, z; f32 look-at x, y,
//                             z; f32 player x, y, z; f32 player angle;
//                             i32 spawn-screen count
//   kind 6 spawn class (22)   28 bytes: i32 skin; f32 x, y, z; f32 angle;
//                             i32 spawn screen; i32 class count
//
// The trailing counts size the client's tables: vehicles and objects count
// the present slots below the high-water count, pickups give the high-water
// count itself (removed ones included), screens and classes the world setup
// counts. The vehicle record has no id: the streaming order or the index of
// ID_ITEM_DATA says which vehicle it is.
//
// Every writer applies the visibility rule for the receiving player: an item
// the player may not see (removed, in another virtual world, a hidden pickup,
// somebody else's client-only marker or blip) writes nothing and returns 0.
// Spawn screens and classes are visible to everybody. for_player must be a
// player slot 0..254 for the entity kinds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/net_buffer.h"

enum NetItemKind : uint8_t {
  NET_ITEM_VEHICLE = 0,
  NET_ITEM_OBJECT = 1,
  NET_ITEM_PICKUP = 2,
  NET_ITEM_MARKER = 3,
  NET_ITEM_BLIP = 4,
  NET_ITEM_SPAWN_SCREEN = 5,
  NET_ITEM_SPAWN_CLASS = 6,
};
const int NET_ITEM_KIND_COUNT = 7;

const size_t NET_ITEM_VEHICLE_SIZE = 40;
const size_t NET_ITEM_OBJECT_SIZE = 36;
const size_t NET_ITEM_PICKUP_SIZE = 24;
const size_t NET_ITEM_MARKER_SIZE = 28;
const size_t NET_ITEM_BLIP_SIZE = 28;
const size_t NET_ITEM_SPAWN_SCREEN_SIZE = 44;
const size_t NET_ITEM_SPAWN_CLASS_SIZE = 28;
const size_t NET_ITEM_MAX_SIZE = 44;
const size_t NET_PLAYER_DESCRIPTION_SIZE = 361;
// ID_ITEM_DATA: i32 sync, u8 kind, u16 index, u32 CRC-32, u8 length, data.
const size_t NET_ITEM_DATA_HEADER_SIZE = 12;
const size_t NET_ITEM_DATA_MAX_SIZE = NET_ITEM_DATA_HEADER_SIZE + NET_ITEM_MAX_SIZE;
// Pickup labels and blip legends travel with at most 47 bytes of text.
const size_t NET_ITEM_LABEL_MAX = 47;

// The size of a kind's record, 0 for an unknown kind.
size_t net_item_size(int kind);

// Each writes the item's record for for_player and returns its size, or
// writes nothing and returns 0 when the item is not visible to that player
// (or the writer has no room).
size_t net_item_write_vehicle(Writer& w, int vehicle, int for_player);
size_t net_item_write_object(Writer& w, int object, int for_player);
size_t net_item_write_pickup(Writer& w, int pickup, int for_player);
size_t net_item_write_marker(Writer& w, int marker, int for_player);
size_t net_item_write_blip(Writer& w, int blip, int for_player);
size_t net_item_write_spawn_screen(Writer& w, int screen);
size_t net_item_write_spawn_class(Writer& w, int spawn_class);
// By kind (NetItemKind); 0 for an unknown kind.
size_t net_item_write(Writer& w, int kind, int index, int for_player);

// The counts the item manifest announces for a kind: the high-water counts
// for vehicles, objects and pickups, the highest present slot plus one for
// markers and blips (0 when none), the world setup counts for screens and
// classes.
int32_t net_item_manifest_count(int kind);

// The whole ID_ITEM_DATA payload for one requested item: the header with the
// CRC-32 of the written record, then the record; an item the player may not
// see goes out with length 0 and CRC 0. out must hold NET_ITEM_DATA_MAX_SIZE
// bytes. Returns the payload length.
size_t net_item_data_build(uint8_t* out, size_t capacity, int32_t sync_number, int kind, int index,
                           int for_player);

// The pickup label message (i32 pickup, u8 n, n bytes) and the blip legend
// message (i32 blip, n bytes, no length byte): both cut the text to 47
// bytes. They return the payload length, 0 when the item has no text.
size_t net_item_write_pickup_label(Writer& w, int pickup);
size_t net_item_write_blip_legend(Writer& w, int blip);

// ID_PLAYER_DESCRIPTION (361 bytes) telling viewer about player: id, name,
// position and angle, skin, health, armour, vehicle and seat, velocity,
// weapon and the 65 ammunition counts, score, team, colour (0xRRGGBBAA, -1
// outside the colour table), name tag shown, marker type. Nothing is written
// (0 returned) unless both are active slots 0..254 in the same virtual world.
size_t net_player_description_write(Writer& w, int player, int viewer);
