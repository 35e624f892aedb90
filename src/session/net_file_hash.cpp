// Answers to the file-hash requests of CheckFileHash (message 131): the
// client's message 132 frees the matching request slot and raises
// onPlayerFileHash; a request left unanswered for 14 s raises it with -1.
#include <strings.h>

#include <cstring>

#include "net/net_buffer.h"
#include "script/script_events.h"
#include "server/clock.h"
#include "session/net_handlers.h"
#include "session/net_join.h"
#include "world/world_state.h"

namespace {

constexpr uint32_t FILE_HASH_TIMEOUT_S = 14;

}  // namespace

// 132: u8 n (1..95), n bytes name, i32 hash.
void net_handle_file_hash(int32_t slot, const uint8_t* payload, size_t size) {
  PlayerRecord* p = world_player_get(slot);
  Reader r(payload, size);
  uint8_t n = r.u8();
  char name[PLAYER_FILE_HASH_NAME_SIZE];
  if (!p || !r.ok || n < 1 || n >= PLAYER_FILE_HASH_NAME_SIZE || !r.text(name, sizeof name, n)) return;
  int32_t hash = r.i32();
  if (!r.ok) return;
  for (int i = 0; i < PLAYER_FILE_HASH_SLOTS; ++i) {
    if (!p->file_hash_used[i] || strcasecmp(p->file_hash_name[i], name) != 0) continue;
    p->file_hash_used[i] = 0;
    script_event_player_file_hash(slot, p->file_hash_name[i], hash);
    return;
  }
}

void net_file_hash_timeouts(uint32_t now_s) {
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    for (int i = 0; i < PLAYER_FILE_HASH_SLOTS; ++i) {
      PlayerRecord* p = world_player_get(slot);
      if (!p || !p->file_hash_used[i]) continue;
      // A request stamped after the pass's second began is not overdue.
      if (clock_diff(now_s, p->file_hash_second[i]) <= static_cast<int32_t>(FILE_HASH_TIMEOUT_S)) continue;
      p->file_hash_used[i] = 0;
      char name[PLAYER_FILE_HASH_NAME_SIZE];
      memcpy(name, p->file_hash_name[i], sizeof name);
      script_event_player_file_hash(slot, name, -1);
    }
  }
}
