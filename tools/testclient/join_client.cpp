/*
 * Received messages flow one way: service() in the base class fills the inbox, collect() moves it
 * into log_, and absorb_item() copies item messages from there into manifest_ and items_. The log
 * only grows, so a wait is a scan from some position and still finds a message that arrived early.
 * A join needs its steps in order: connection, request, answer, then the world by item_sync() or
 * stream_sync(). The free functions build the request and decode payloads, copying numbers in the
 * host's byte order.
 */
#include "testclient/join_client.h"

#include <chrono>
#include <cstring>

namespace {

// Message ids the client speaks; kept here so the client reads the wire on
// its own terms.
enum : uint8_t {
  // Two names share the value 11 because its meaning depends on direction: this one is received,
  // the join request is sent. They cannot both be cases of one switch.
  MSG_CONNECT_ACCEPTED = 11,
  MSG_JOIN_REQUEST = 11,
  MSG_JOIN_ACCEPTED = 12,
  MSG_SPAWN_REQUEST = 34,
  MSG_DISCONNECT_REASON = 52,
  MSG_GRAVITY = 82,
  MSG_ITEM_MANIFEST = 112,
  MSG_ITEM_REQUEST = 113,
  MSG_ITEM_DATA = 114,
  MSG_ITEM_SYNC_DONE = 115,
  MSG_ITEM_SYNC_DONE_REPLY = 116,
  MSG_VERSION_REJECTED = 133,
  MSG_PASSWORD_REJECTED = 134,
};

// Also the width of the name in a player list entry: 12 bytes of numbers plus 24 make its 36
// bytes.
const size_t NAME_FIELD = 24;
const int ITEMS_PER_REQUEST = 8;

// The steady clock keeps deadlines right when the system time is changed during a wait.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void put_i32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  uint8_t b[2];
  memcpy(b, &v, 2);
  out.insert(out.end(), b, b + 2);
}
void put_counted(std::vector<uint8_t>& out, const std::string& text) {
  // The length takes one byte and no terminator follows, so it matches the text only up to 255
  // bytes.
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// A little reader over a payload: a read past the end gives 0 and clears ok.
struct Fields {
  // A reference, not a copy: the payload must outlive the reader.
  const std::vector<uint8_t>& p;
  size_t at = 0;
  bool ok = true;
  explicit Fields(const std::vector<uint8_t>& payload) : p(payload) {}
  template <typename T>
  T get() {
    T v{};
    // A failed read leaves the position where it was, but ok stays false for good, so checking it
    // once after the last field is enough.
    if (at + sizeof v > p.size()) {
      ok = false;
      return v;
    }
    memcpy(&v, p.data() + at, sizeof v);
    at += sizeof v;
    return v;
  }
  int32_t i32() { return get<int32_t>(); }
  float f32() { return get<float>(); }
};

}  // namespace

// Each missing optional part returns early, so the length shows what was included. The default
// fields give 4 + 24 + 4 + 1 + 13 = 46 bytes.
std::vector<uint8_t> join_request_build(const JoinFields& f) {
  std::vector<uint8_t> out;
  put_i32(out, f.protocol);
  uint8_t name[NAME_FIELD] = {};
  // A shorter name keeps the zeros behind it; one of 24 bytes or more fills the field and leaves
  // no terminator.
  memcpy(name, f.name.data(), f.name.size() < NAME_FIELD ? f.name.size() : NAME_FIELD);
  out.insert(out.end(), name, name + NAME_FIELD);
  if (!f.with_version) {
    // The zero reads like an empty counted version, so the shortest request is 29 bytes.
    out.push_back(0);
    return out;
  }
  put_counted(out, f.version);
  if (!f.with_password) return out;
  put_counted(out, f.password);
  if (!f.with_identity) return out;
  put_counted(out, f.identity);
  if (f.join_mode < 0) return out;
  out.push_back(static_cast<uint8_t>(f.join_mode));
  if (f.join_flags < 0) return out;
  out.push_back(static_cast<uint8_t>(f.join_flags));
  return out;
}

int32_t payload_i32(const std::vector<uint8_t>& payload, size_t offset) {
  int32_t v = 0;
  // memcpy is used because offsets into a payload need not be aligned for the type.
  if (offset + 4 <= payload.size()) memcpy(&v, payload.data() + offset, 4);
  return v;
}

float payload_f32(const std::vector<uint8_t>& payload, size_t offset) {
  float v = 0;
  if (offset + 4 <= payload.size()) memcpy(&v, payload.data() + offset, 4);
  return v;
}

std::string payload_text(const std::vector<uint8_t>& payload, size_t offset, size_t size) {
  std::string s;
  // Stops at the first zero, the end of the field or the end of the payload, so a name filling all
  // 24 bytes is read whole without a terminator.
  for (size_t i = offset; i < offset + size && i < payload.size() && payload[i]; ++i)
    s.push_back(static_cast<char>(payload[i]));
  return s;
}

std::string payload_string(const std::vector<uint8_t>& payload) {
  return std::string(payload.begin(), payload.end());
}

bool decode_vehicle_item(const std::vector<uint8_t>& d, VehicleItem* o) {
  // Ten fields of four bytes. The exact match rejects longer layouts too, and leaves the output
  // untouched on failure.
  if (d.size() != 40) return false;
  Fields f(d);
  o->model = f.i32();
  o->x = f.f32();
  o->y = f.f32();
  o->z = f.f32();
  o->angle = f.f32();
  o->colour1 = f.i32();
  o->colour2 = f.i32();
  o->count = f.i32();
  o->health = f.f32();
  o->wrecked = f.i32();
  return f.ok;
}

bool decode_object_item(const std::vector<uint8_t>& d, ObjectItem* o) {
  if (d.size() != 36) return false;
  Fields f(d);
  o->id = f.i32();
  o->model = f.i32();
  o->x = f.f32();
  o->y = f.f32();
  o->z = f.f32();
  // The rotation arrives with z first; reading in x, y, z order would swap the angles.
  o->rot_z = f.f32();
  o->rot_x = f.f32();
  o->rot_y = f.f32();
  o->count = f.i32();
  return f.ok;
}

bool decode_pickup_item(const std::vector<uint8_t>& d, PickupItem* o) {
  if (d.size() != 24) return false;
  Fields f(d);
  o->id = f.i32();
  o->model = f.i32();
  o->x = f.f32();
  o->y = f.f32();
  o->z = f.f32();
  o->count = f.i32();
  return f.ok;
}

bool decode_spawn_screen_item(const std::vector<uint8_t>& d, SpawnScreenItem* o) {
  // Three points of three floats, an angle and a count: 11 fields of four bytes.
  if (d.size() != 44) return false;
  Fields f(d);
  for (float& v : o->camera) v = f.f32();
  for (float& v : o->look_at) v = f.f32();
  for (float& v : o->player) v = f.f32();
  o->angle = f.f32();
  o->count = f.i32();
  return f.ok;
}

bool decode_class_item(const std::vector<uint8_t>& d, ClassItem* o) {
  if (d.size() != 28) return false;
  Fields f(d);
  o->skin = f.i32();
  o->x = f.f32();
  o->y = f.f32();
  o->z = f.f32();
  o->angle = f.f32();
  o->screen = f.i32();
  o->count = f.i32();
  return f.ok;
}

std::vector<PlayerListEntry> decode_player_list(const std::vector<uint8_t>& payload) {
  std::vector<PlayerListEntry> out;
  // Only whole entries are read: 80 bytes give two entries and the last 8 are ignored.
  for (size_t at = 0; at + 36 <= payload.size(); at += 36) {
    PlayerListEntry e;
    e.slot = payload_i32(payload, at);
    e.score = payload_i32(payload, at + 4);
    e.ping = payload_i32(payload, at + 8);
    e.name = payload_text(payload, at + 12, NAME_FIELD);
    out.push_back(e);
  }
  return out;
}

// ---------------------------------------------------------------------------

void JoinClient::collect() {
  std::vector<TestMessage>& in = inbox();
  for (TestMessage& m : in) log_.push_back(std::move(m));
  // Moved-from messages must leave the inbox, or the next call would log them again.
  in.clear();
  // Each logged message is absorbed once; absorbing a manifest again would clear the items
  // received since.
  for (; items_seen_ < log_.size(); ++items_seen_) absorb_item(log_[items_seen_]);
}

void JoinClient::idle(int ms) {
  pump_for(ms);
  collect();
}

// The log is scanned before the clock is read, so even a timeout of 0 finds a message already
// received. A lost connection does not end the wait early.
bool JoinClient::wait_for(uint8_t id, int timeout_ms, size_t from, TestMessage* out) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    collect();
    for (size_t i = from; i < log_.size(); ++i) {
      if (log_[i].id != id) continue;
      if (out) *out = log_[i];
      return true;
    }
    if (now_ms() >= deadline) return false;
    service(2);
  }
}

int JoinClient::count_logged(uint8_t id, size_t from) {
  collect();
  int n = 0;
  for (size_t i = from; i < log_.size(); ++i) n += log_[i].id == id ? 1 : 0;
  return n;
}

bool JoinClient::connect_to(uint16_t port, int timeout_ms) {
  if (!connect(port, timeout_ms)) return false;
  return wait_for(MSG_CONNECT_ACCEPTED, timeout_ms);
}

bool JoinClient::send_join_request(const JoinFields& fields) {
  protocol_ = fields.protocol;
  return send(MSG_JOIN_REQUEST, join_request_build(fields));
}

JoinAnswer JoinClient::await_answer(int timeout_ms) {
  JoinAnswer answer;
  long long deadline = now_ms() + timeout_ms;
  // Starting at 0 accepts an answer that came before this call; keeping the position avoids
  // rescanning on each round.
  size_t checked = 0;
  for (;;) {
    collect();
    for (; checked < log_.size(); ++checked) {
      const TestMessage& m = log_[checked];
      switch (m.id) {
        case MSG_JOIN_ACCEPTED:
          answer.outcome = JoinOutcome::Accepted;
          answer.slot = payload_i32(m.payload, 0);
          // The slot fills bytes 0 to 3, the text length is byte 4 and the text starts at 5. The
          // length is capped by what is there: 10 in a 9-byte payload gives 4 characters.
          if (m.payload.size() >= 5)
            answer.text.assign(m.payload.begin() + 5,
                               m.payload.begin() + 5 + std::min<size_t>(m.payload[4], m.payload.size() - 5));
          return answer;
        case MSG_PASSWORD_REJECTED:
          answer.outcome = JoinOutcome::WrongPassword;
          return answer;
        case MSG_VERSION_REJECTED:
          answer.outcome = JoinOutcome::VersionRejected;
          if (!m.payload.empty())
            answer.text.assign(m.payload.begin() + 1,
                               m.payload.begin() + 1 + std::min<size_t>(m.payload[0], m.payload.size() - 1));
          return answer;
        case MSG_DISCONNECT_REASON:
          answer.outcome = JoinOutcome::Refused;
          answer.text = payload_string(m.payload);
          return answer;
        default:
          break;
      }
    }
    // Tested after the log, so a reason that arrived just before the connection closed is reported
    // as Refused and not as Disconnected.
    if (disconnected()) {
      answer.outcome = JoinOutcome::Disconnected;
      return answer;
    }
    if (now_ms() >= deadline) return answer;
    service(2);
  }
}

void JoinClient::absorb_item(const TestMessage& m) {
  // The sync number plus seven counts of four bytes each make 32.
  if (m.id == MSG_ITEM_MANIFEST && m.payload.size() >= 32) {
    sync_number_ = payload_i32(m.payload, 0);
    for (int k = 0; k < JOIN_ITEM_KINDS; ++k) manifest_[k] = payload_i32(m.payload, 4 + 4 * k);
    for (auto& kind : items_) kind.clear();
    return;
  }
  if (m.id != MSG_ITEM_DATA || m.payload.size() < 12) return;
  int32_t sync = payload_i32(m.payload, 0);
  int kind = m.payload[4];
  uint16_t index;
  memcpy(&index, m.payload.data() + 5, 2);
  // Items of another sync are dropped, and the kind is bounded here before it indexes items_.
  if (sync != sync_number_ || kind >= JOIN_ITEM_KINDS) return;
  ItemData item;
  memcpy(&item.crc, m.payload.data() + 7, 4);
  size_t n = m.payload[11];
  if (12 + n > m.payload.size()) return;
  item.data.assign(m.payload.begin() + 12, m.payload.begin() + 12 + static_cast<std::ptrdiff_t>(n));
  // A repeated item replaces the earlier one. An item with no data still gets an entry, so it
  // counts as received.
  items_[kind][index] = std::move(item);
}

// Asks for every item of the kind not received yet, eight at a time.
bool JoinClient::request_missing_items(int kind) {
  bool missing = false;
  // With 20 items the groups start at 0, 8 and 16. One gap requests its whole group again, and the
  // last request still names a count of 8.
  for (int32_t first = 0; first < manifest_[kind]; first += ITEMS_PER_REQUEST) {
    bool any = false;
    for (int32_t i = first; i < first + ITEMS_PER_REQUEST && i < manifest_[kind]; ++i)
      if (!items_[kind].count(i)) any = true;
    if (!any) continue;
    missing = true;
    std::vector<uint8_t> req;
    put_i32(req, sync_number_);
    req.push_back(static_cast<uint8_t>(kind));
    put_u16(req, static_cast<uint16_t>(first));
    put_u16(req, ITEMS_PER_REQUEST);
    send(MSG_ITEM_REQUEST, req);
  }
  return missing;
}

bool JoinClient::item_sync(int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  // The wait collects first, so absorb_item() has already handled the manifest when it returns.
  if (!wait_for(MSG_ITEM_MANIFEST, timeout_ms)) return false;
  for (int kind = 0; kind < JOIN_ITEM_KINDS; ++kind) {
    // Items travel unsequenced: whatever got lost is asked for again.
    while (request_missing_items(kind)) {
      if (now_ms() >= deadline) return false;
      // Gives the replies time to arrive before the remaining gaps are requested again.
      pump_for(30);
      collect();
    }
  }
  // Taken before sending, so an older reply is not mistaken for this one and a quick one is not
  // missed.
  size_t from = mark();
  std::vector<uint8_t> done;
  put_i32(done, sync_number_);
  done.push_back(6);
  send(MSG_ITEM_SYNC_DONE, done);
  int left = static_cast<int>(deadline - now_ms());
  return wait_for(MSG_ITEM_SYNC_DONE_REPLY, left > 0 ? left : 1, from);
}

bool JoinClient::stream_sync(int timeout_ms) { return wait_for(MSG_GRAVITY, timeout_ms); }

// Each stage gets the full timeout, and connect_to() can use it twice, so a slow join may take
// about four times timeout_ms.
bool JoinClient::join(uint16_t port, const JoinFields& fields, int timeout_ms) {
  if (!connect_to(port, timeout_ms)) return false;
  if (!send_join_request(fields)) return false;
  if (await_answer(timeout_ms).outcome != JoinOutcome::Accepted) return false;
  return fields.protocol == 10 ? stream_sync(timeout_ms) : item_sync(timeout_ms);
}

bool JoinClient::send_spawn_request(int32_t spawn_class, int32_t forced) {
  std::vector<uint8_t> p;
  put_i32(p, spawn_class);
  put_i32(p, forced);
  return send(MSG_SPAWN_REQUEST, p);
}
