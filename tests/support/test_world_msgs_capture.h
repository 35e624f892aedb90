// What the world messages would send, caught before the network: one entry
// per recipient. Also small helpers to set up players and to write byte
// fixtures (little-endian fields appended by hand).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "world/world_msgs.h"
#include "server/config.h"
#include "world/world_state.h"

struct CapturedMessage {
  int32_t player;
  uint8_t id;
  std::vector<uint8_t> payload;
};

class SendCapture {
 public:
  SendCapture() { net_out_capture_set(&SendCapture::record, this); }
  ~SendCapture() { net_out_capture_set(nullptr, nullptr); }
  SendCapture(const SendCapture&) = delete;
  SendCapture& operator=(const SendCapture&) = delete;

  std::vector<CapturedMessage> messages;

  void clear() { messages.clear(); }
  std::vector<CapturedMessage> to(int32_t player) const {
    std::vector<CapturedMessage> out;
    for (const CapturedMessage& m : messages)
      if (m.player == player) out.push_back(m);
    return out;
  }
  std::vector<CapturedMessage> with_id(uint8_t id) const {
    std::vector<CapturedMessage> out;
    for (const CapturedMessage& m : messages)
      if (m.id == id) out.push_back(m);
    return out;
  }
  std::vector<uint8_t> ids_to(int32_t player) const {
    std::vector<uint8_t> out;
    for (const CapturedMessage& m : messages)
      if (m.player == player) out.push_back(m.id);
    return out;
  }

 private:
  static void record(int32_t player, uint8_t id, const uint8_t* payload, size_t length, void* user) {
    static_cast<SendCapture*>(user)->messages.push_back(
        CapturedMessage{player, id, std::vector<uint8_t>(payload, payload + length)});
  }
};

// A fresh world with the built-in configuration.
inline void test_world_reset() {
  config_set_defaults(&g_config);
  g_config.announce = 0;
  g_config.auto_update = 0;
  world_state_init();
  world_state_reset_world();
  for (int id = 0; id < MAX_PLAYER_SLOTS; ++id) {
    if (g_state.players[id].active) world_player_release(id);
  }
  // Players added by these tests have no session: an earlier in-process
  // server test may have left the join code's checks installed.
  net_out_set_accepted_check(nullptr);
  net_out_set_join_complete_check(nullptr);
}

inline PlayerRecord* test_player_add(int id, const char* name, int32_t world = 0, bool spawned = true) {
  world_player_take(id);
  PlayerRecord* p = world_player_get(id);
  strncpy(p->name, name, sizeof p->name - 1);
  p->world = world;
  p->spawned = spawned ? 1 : 0;
  return p;
}

// Byte fixtures.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& raw(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
  Bytes& i32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  Bytes& u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};
