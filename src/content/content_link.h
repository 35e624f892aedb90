// Downloads over the game connection: the chunks of catalogue files (101 ->
// 102) and of custom model files (128 -> 129).
//
// A chunk request is not answered at once: it waits in the player's own
// small queue, and the server sends a fixed number of chunks per player per
// tick. A client that asks for thousands of chunks a second gets them at the
// pace the queue allows and its surplus requests are dropped (the client
// asks again for what it lacks), so nothing unbounded is held or sent for
// one peer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "content/content_catalogue.h"

const int32_t CONTENT_CHUNK_SIZE = 1280;
const int CONTENT_LINK_QUEUE = 64;           // waiting chunk requests per player (our figure)
const int CONTENT_LINK_CHUNKS_PER_TICK = 32; // chunks sent per player per tick (our figure)

// 101 i32 file (the file's CRC), u16 chunk.
void content_link_handle_chunk_request(int32_t slot, const uint8_t* payload, size_t size);
// 128 i32 entry (a custom model's transport key), u8 item, u16 chunk.
void content_link_handle_model_chunk_request(int32_t slot, const uint8_t* payload, size_t size);
// Sends the waiting chunks, CONTENT_LINK_CHUNKS_PER_TICK per player. Once a
// tick, from the main loop.
void content_link_pump();
// Forgets every waiting request (tests).
void content_link_reset();
int content_link_waiting(int32_t slot);

// One content list (99) in flight per player: a list counts as in flight
// while reliable messages sent to the player since still wait in the server
// for room in the peer's window. A request that comes meanwhile is kept (one
// per player, the latest format) and answered by the pump once the list has
// gone out; any further ones are folded into it. False: do not send now.
bool content_link_list_may_send(int32_t slot, uint8_t format);

// Builds the chunk message (102 or 129 after the key fields) of a file:
// u16 chunk, u16 chunk count, u16 length, u8 compressed, data. Returns the
// bytes written after head_size bytes of head, or 0 when the chunk does not
// exist or its bytes cannot be read.
size_t content_chunk_build(const ContentEntry& entry, uint16_t chunk, const uint8_t* head, size_t head_size,
                           uint8_t* out, size_t capacity);

// Custom model files, provided by the custom model table when it exists.
struct ContentModelSource {
  // The file item of the model with this transport key.
  const ContentEntry* (*file)(int32_t key, int item);
  // Every model file in table order, for the media index.
  int (*count)();
  const ContentEntry* (*at)(int index);
};
void content_model_source_set(const ContentModelSource* source);
const ContentModelSource* content_model_source();
