// What the clients learn of the custom models and weapons, and where they
// fetch the model files from.
//
// The custom model catalogue (127) lists every model of the table under its
// transport key with its name, label and files; a client fetches a file it
// lacks by key and file index over the game link (128 -> 129) or by CRC and
// size from the media server. The custom weapon list (223) goes out with the
// welcome of a join, before the weapon table entries (130).
//
// Both are sent again whenever a player's join restarts, which is how
// joined players hear of a folder that was loaded or unloaded.
#pragma once
#include <cstddef>
#include <cstdint>

// 127: u16 entry count, u8 flags, then the entries. A packet is closed when
// the next entry would take it past this size.
const size_t MODEL_CATALOGUE_PACKET_MAX = 12000;
const size_t MODEL_CATALOGUE_HEAD = 3;
const uint8_t MODEL_CATALOGUE_FIRST = 0x01;
const uint8_t MODEL_CATALOGUE_MORE = 0x02;
// 223: the list's payload never grows beyond this; later weapons are left out.
const size_t WEAPON_LIST_MAX = 8191;
const uint8_t WEAPON_LIST_REPLACEMENT_SLOT = 255;

// Hands the model files to the game link's chunk sender and the media
// server's index (idempotent).
void content_delivery_attach();

// Builds the catalogue packets in table order and passes each payload to
// emit; returns the number of packets (at least 1: an empty table is one
// empty first packet).
using ContentPacketEmit = void (*)(const uint8_t* payload, size_t size, void* user);
int content_model_catalogue_build(ContentPacketEmit emit, void* user);
void content_model_catalogue_send(int32_t player);

// The weapon list payload; 0 when there are no custom weapons.
size_t content_weapon_list_build(uint8_t* out, size_t capacity);
void content_weapon_list_send(int32_t slot);
