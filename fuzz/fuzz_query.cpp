// Query datagrams come from anyone, before any connection. Two paths:
//   - the reply builder over a snapshot made from the input (odd names,
//     counts at their limits) and a request from the rest of the input, into
//     an output buffer of input-chosen capacity;
//   - the raw-datagram hook of a real ENet host, which is never serviced: the
//     input is placed where ENet leaves a received datagram and the hook
//     decides, as it would on the wire, whether it is a query and answers it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <enet/enet.h>

#include "net/net_host.h"
#include "session/net_query.h"
#include "world/world_state.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  void text(char* out, size_t size) {
    size_t n = byte() % size;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(byte());
    out[n] = '\0';
  }
};

void build_replies(const uint8_t* data, size_t size) {
  static QuerySnapshot snapshot;
  memset(&snapshot, 0, sizeof snapshot);
  Input in{data, size};
  in.text(snapshot.server_name, sizeof snapshot.server_name);
  in.text(snapshot.gamemode, sizeof snapshot.gamemode);
  in.text(snapshot.version, sizeof snapshot.version);
  snapshot.password = in.byte() & 1;
  snapshot.player_limit = static_cast<int8_t>(in.byte()) * 3;
  in.text(snapshot.owner, sizeof snapshot.owner);
  in.text(snapshot.website, sizeof snapshot.website);
  snapshot.player_count = in.byte() % (QUERY_MAX_PLAYERS + 1);
  for (int i = 0; i < snapshot.player_count; ++i) {
    snapshot.players[i].ping = static_cast<int8_t>(in.byte()) * 40;
    in.text(snapshot.players[i].name, sizeof snapshot.players[i].name);
  }
  snapshot.rule_count = in.byte() % (QUERY_MAX_SCRIPT_RULES + 1);
  for (int i = 0; i < snapshot.rule_count; ++i) {
    in.text(snapshot.rules[i].key, sizeof snapshot.rules[i].key);
    in.text(snapshot.rules[i].value, sizeof snapshot.rules[i].value);
  }
  size_t capacity = (static_cast<size_t>(in.byte()) << 6) + in.byte();
  std::vector<uint8_t> out(capacity);
  size_t written = net_query_reply_build(snapshot, in.p, in.left, out.data(), capacity);
  if (written > capacity) abort();
}

void through_the_hook(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    world_state_init();
    if (!net_host_create(0)) abort();
    ready = true;
  }
  ENetHost* host = net_host_get();
  std::vector<uint8_t> datagram(data, data + size);
  host->receivedData = datagram.data();
  host->receivedDataLength = datagram.size();
  // Replies go to a discard address on the loopback; the varying low byte
  // spreads the requests over the per-address limiter.
  host->receivedAddress.host = ENET_HOST_TO_NET_32(0x7F000001u + (size ? data[size - 1] : 0));
  host->receivedAddress.port = 9;
  host->intercept(host, nullptr);
  host->receivedData = nullptr;
  host->receivedDataLength = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  build_replies(data, size);
  through_the_hook(data, size);
  return 0;
}
