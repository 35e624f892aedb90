// Custom skins between the players: uploads in chunks (106) checked and
// stored in the skin cache, the answer that the server holds a skin (107),
// who wears what (110), and the skin bytes sent to the others (108), either
// relayed after an upload or asked for (109).
//
// Bounds, so that no client can make the server hold or send without limit:
//   - only players whose join is complete upload, one skin at a time each;
//   - half-finished uploads share NET_SKIN_UPLOAD_BUDGET_BYTES of memory; an
//     upload idle for NET_SKIN_UPLOAD_IDLE_MS gives its share to a new one;
//   - an address puts at most NET_SKIN_NEW_PER_ADDRESS new skins into the
//     cache per NET_SKIN_NEW_WINDOW_MS;
//   - a player switches to an already cached skin at most
//     NET_SKIN_SWITCHES_PER_WINDOW times per NET_SKIN_SWITCH_WINDOW_MS;
//   - skin bytes leave through a per-player outbox, a few chunks at a time
//     while the player's reliable queue is short, and a request (109) is
//     ignored while the answer to the last one is still going out; the
//     chunk packets are made once and shared by the players sent them.
#pragma once
#include <cstddef>
#include <cstdint>

const uint32_t NET_SKIN_CHUNK_SIZE = 4096;
const uint32_t NET_SKIN_MAX_CHUNKS = 1024;
const size_t NET_SKIN_CHUNK_HEADER = 11;  // u32 crc, u16 index, u16 count, u16 length, u8 compressed
// Eight full-size uploads at once.
const uint64_t NET_SKIN_UPLOAD_BUDGET_BYTES = 32ull * 1024 * 1024;
const uint32_t NET_SKIN_UPLOAD_IDLE_MS = 30000;
const int32_t NET_SKIN_NEW_PER_ADDRESS = 4;
const uint32_t NET_SKIN_NEW_WINDOW_MS = 600000;
const int32_t NET_SKIN_SWITCHES_PER_WINDOW = 5;
const uint32_t NET_SKIN_SWITCH_WINDOW_MS = 10000;
// Lines about refused uploads: at most one per player in this time.
const uint32_t NET_SKIN_REPORT_INTERVAL_MS = 10000;
// Chunks a player may have waiting in the server's reliable queue before
// the outbox holds the next ones back.
const uint32_t NET_SKIN_WAITING_MAX = 4;
// Chunks per pass over all players, and per player: players sent the same
// skin move through it side by side and share its chunk packets.
const int NET_SKIN_CHUNKS_PER_PASS = 64;
const int NET_SKIN_CHUNKS_PER_PLAYER_PASS = 8;
const int NET_SKIN_OUTBOX_SIZE = 128;

// Message handlers (dispatch table).
void net_handle_skin_upload_chunk(int32_t slot, const uint8_t* payload, size_t size);  // 106
void net_handle_skin_request(int32_t slot, const uint8_t* payload, size_t size);       // 109
// The same with the time given (tests).
void net_skins_upload_chunk_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);

// Every periodic pass: the next chunks of every outbox.
void net_skins_send_pass();
// A player left: the upload and the outbox go.
void net_skins_player_reset(int32_t slot);
// Frees every upload and empties every outbox (a host made again).
void net_skins_reset_all();

// For tests and the console.
uint64_t net_skins_upload_bytes();  // held by half-finished uploads
bool net_skins_upload_active(int32_t slot);
int net_skins_outbox_count(int32_t slot);
