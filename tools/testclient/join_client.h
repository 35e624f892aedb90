// A test client that joins like a game client: the join request with every
// optional field, then the world by either protocol (the stream of protocol
// 10, or the item requests of protocol 11 until every kind is complete and
// the closing message 115), then the spawn request. Everything the server
// sends is kept in arrival order, so tests can look for messages and their
// fields afterwards.
//
// The client decodes the layouts it checks with its own readers; it shares
// only the message ids with the server.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testclient/test_client.h"

// The fields of a join request (message 11). A field left out ends the
// request there: nothing after it is written.
struct JoinFields {
  int32_t protocol = 11;
  std::string name = "Tester";   // written into the 24-byte field, cut to 24
  bool with_version = true;
  std::string version = "0.6";
  bool with_password = true;
  std::string password;
  bool with_identity = true;
  std::string identity = "test-machine";
  int join_mode = -1;             // -1: not written
  int join_flags = -1;            // -1: not written (needs join_mode)
};

// The request's payload bytes (without the id).
std::vector<uint8_t> join_request_build(const JoinFields& fields);

enum class JoinOutcome {
  Accepted,         // message 12
  WrongPassword,    // message 134
  VersionRejected,  // message 133
  Refused,          // message 52 with a reason
  Disconnected,     // the connection ended without a reason
  NoAnswer,
};

struct JoinAnswer {
  JoinOutcome outcome = JoinOutcome::NoAnswer;
  int32_t slot = -1;
  std::string text;  // the server version (12, 133) or the reason (52)
};

struct ItemData {
  uint32_t crc = 0;
  std::vector<uint8_t> data;  // empty: the item is not visible to this client
};

// Decoded item layouts.
struct VehicleItem {
  int32_t model;
  float x, y, z, angle;
  int32_t colour1, colour2, count;
  float health;
  int32_t wrecked;
};
struct ObjectItem {
  int32_t id, model;
  float x, y, z, rot_z, rot_x, rot_y;
  int32_t count;
};
struct PickupItem {
  int32_t id, model;
  float x, y, z;
  int32_t count;
};
struct SpawnScreenItem {
  float camera[3], look_at[3], player[3], angle;
  int32_t count;
};
struct ClassItem {
  int32_t skin;
  float x, y, z, angle;
  int32_t screen, count;
};
struct PlayerListEntry {
  int32_t slot, score, ping;
  std::string name;
};

bool decode_vehicle_item(const std::vector<uint8_t>& data, VehicleItem* out);
bool decode_object_item(const std::vector<uint8_t>& data, ObjectItem* out);
bool decode_pickup_item(const std::vector<uint8_t>& data, PickupItem* out);
bool decode_spawn_screen_item(const std::vector<uint8_t>& data, SpawnScreenItem* out);
bool decode_class_item(const std::vector<uint8_t>& data, ClassItem* out);
std::vector<PlayerListEntry> decode_player_list(const std::vector<uint8_t>& payload);
// i32 at a byte offset of a payload, 0 when it does not reach that far.
int32_t payload_i32(const std::vector<uint8_t>& payload, size_t offset);
float payload_f32(const std::vector<uint8_t>& payload, size_t offset);
// Zero-padded text of a fixed field.
std::string payload_text(const std::vector<uint8_t>& payload, size_t offset, size_t size);
// The payload as text (messages 17, 19, 52).
std::string payload_string(const std::vector<uint8_t>& payload);

const int JOIN_ITEM_KINDS = 7;

class JoinClient : public TestClient {
 public:
  explicit JoinClient(const std::string& local_ip = "127.0.0.2") : TestClient(local_ip) {}

  // Connects and waits for the server to name the slot (message 11).
  bool connect_to(uint16_t port, int timeout_ms = 5000);
  bool send_join_request(const JoinFields& fields);
  // Waits for the answer to the join request.
  JoinAnswer await_answer(int timeout_ms = 5000);
  // Protocol 11 after acceptance: waits for the manifest, asks for every
  // item (again for any that got lost), sends 115 and waits for 116.
  bool item_sync(int timeout_ms = 10000);
  // Protocol 10 after acceptance: waits until the stream has ended (the
  // gravity message that closes it).
  bool stream_sync(int timeout_ms = 10000);
  // Connect, request and the world by the request's protocol.
  bool join(uint16_t port, const JoinFields& fields, int timeout_ms = 10000);
  bool send_spawn_request(int32_t spawn_class, int32_t forced = 0);
  bool send_quit() { return send(14, nullptr, 0); }

  // Everything received so far, in order. collect() moves new messages from
  // the inbox into the log.
  void collect();
  const std::vector<TestMessage>& log() {
    collect();
    return log_;
  }
  size_t mark() {
    collect();
    return log_.size();
  }
  // The first message with the id at or after position from, waiting up to
  // timeout_ms; false when none came. out receives a copy.
  bool wait_for(uint8_t id, int timeout_ms, size_t from = 0, TestMessage* out = nullptr);
  int count_logged(uint8_t id, size_t from = 0);
  // Keeps servicing for ms (acks and collecting).
  void idle(int ms);

  int32_t sync_number() const { return sync_number_; }
  const std::array<int32_t, JOIN_ITEM_KINDS>& manifest() const { return manifest_; }
  // Items by kind and index, as the item sync received them.
  const std::map<int, ItemData>& items(int kind) const { return items_[kind]; }

 private:
  bool request_missing_items(int kind);
  void absorb_item(const TestMessage& m);

  std::vector<TestMessage> log_;
  size_t items_seen_ = 0;
  int32_t sync_number_ = 0;
  std::array<int32_t, JOIN_ITEM_KINDS> manifest_{};
  std::array<std::map<int, ItemData>, JOIN_ITEM_KINDS> items_;
  int protocol_ = 11;
};
