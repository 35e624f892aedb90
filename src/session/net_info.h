// Server information, client settings, the content list and the small
// player reports (handlers in net_handlers.h). The subsystems that come
// later (client content, media server, radio, scripts' switches) plug their
// data in through the setters below; until they do, the lists are empty and
// the switches off.
#pragma once
#include <cstddef>
#include <cstdint>

const size_t NET_SERVER_INFO_SIZE = 913;
const size_t NET_SERVER_INFO_NAMES_SIZE = 800;
const float NET_SERVER_INFO_GRAVITY = 0.008f;
const float NET_SERVER_INFO_SPEED = 1.0f;

// Writes the 913-byte server information: char[64] server name, char[32]
// game mode, i32 player count, i32 player limit, 800 bytes of the connected
// players' names joined with "," (names that do not fit are left out, the
// list is zero-terminated), f32 0.008, f32 1.0, u8 0. Bots and NPCs are not
// listed. Returns the size written.
size_t net_server_info_build(uint8_t* out, size_t capacity);

// ---- Content list (message 100) --------------------------------------------
struct NetContentEntry {
  uint32_t file_id;      // the old form's file number
  uint32_t crc;
  int32_t size;
  uint8_t not_auto_run;  // client scripts only
  const char* name;      // the client-side name
};
// The client content catalogue in catalogue order (client scripts first).
// count() gives the number of entries, get() fills one; false skips it.
struct NetContentSource {
  int (*count)();
  bool (*get)(int index, NetContentEntry* out);
};
void net_content_set_source(const NetContentSource* source);

// Entries are packed into packets of at most 12000 entry bytes, at most 255
// packets (later entries are left out); every packet starts with 0xFF 0xFF
// 0x02, u8 index, u8 packet count, u16 entries. There is always at least
// one packet. emit is called once per packet, in order.
const size_t NET_CONTENT_PACKET_ENTRY_BYTES = 12000;
const int NET_CONTENT_MAX_PACKETS = 255;
void net_content_list_chunked(void (*emit)(const uint8_t* payload, size_t length, void* user), void* user);
// The old form in one payload: u16 count, then u32 file id, u32 size, u8 n,
// n bytes of name per entry. Returns the length (0 when out is too small).
size_t net_content_list_old(uint8_t* out, size_t capacity);

// ---- Client settings --------------------------------------------------------
// The ragdoll and dents switches a script set (used when server.conf does
// not force them).
void net_client_settings_set_script_ragdoll(bool on);
void net_client_settings_set_script_dents(bool on);
bool net_client_settings_ragdoll_on();
bool net_client_settings_dents_on();
// The media server's port while it serves (0 when it does not).
void net_client_settings_set_media_port(uint16_t port);
// Sends the whole client settings sequence to one player.
void net_client_settings_send(int32_t player);

// ---- Radio ------------------------------------------------------------------
// The number of server radio stations (100 up to 100 + count - 1 are valid).
void net_radio_set_station_count_source(int (*count)());

// ---- Keep-alive ---------------------------------------------------------------
const uint32_t NET_KEEPALIVE_MIN_INTERVAL_MS = 10000;
// The tick of the player's last accepted keep-alive, 0 never.
uint32_t net_keepalive_last(int32_t slot);
// The handler with the time given, for tests.
void net_keepalive_receive(int32_t slot, uint32_t now_ms);

// ---- Voice ------------------------------------------------------------------
const size_t NET_VOICE_MIN_DATA = 3;
const size_t NET_VOICE_MAX_DATA = 402;
const uint32_t NET_VOICE_WINDOW_MS = 1000;
const int32_t NET_VOICE_PER_WINDOW = 110;
// The tick of the player's last voice packet, 0 never (a player whose last
// packet is less than 400 ms old is talking).
uint32_t net_voice_last(int32_t slot);
// The handler with the time given, for tests.
void net_voice_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);
// Forgets a slot's voice window and last-packet time.
void net_voice_reset(int32_t slot);
