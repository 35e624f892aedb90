/*
 * Wraps an ENet host with room for one peer and turns its events into state flags and a queue of
 * messages. Everything received passes through service(), which runs the idle callback and hands
 * events to handle(). The waiting methods loop over service() until their condition or deadline is
 * met; no thread runs in between, so nothing arrives unless a caller services the host. A non-null
 * peer_ means a connection is open, being made or being closed.
 */
#include "testclient/test_client.h"

#include <chrono>
#include <cstring>

#include "net/net_host.h"
#include "session/net_messages.h"

namespace {

// A step of a wait: short enough that an in-process server serviced from the
// idle callback stays responsive.
const int TEST_CLIENT_STEP_MS = 2;

long long test_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool enet_ready() {
  // The static runs the initialisation once per process and keeps its result for every later
  // client.
  static bool ready = enet_initialize() == 0;
  return ready;
}

}  // namespace

TestClient::TestClient(const std::string& local_ip) : local_ip_(local_ip) {
  if (!enet_ready()) return;
  ENetAddress local;
  if (enet_address_set_host_ip(&local, local_ip_.c_str()) != 0) return;
  // Port 0 lets the system pick a free port. Any failure in this constructor leaves host_ null,
  // which ok() reports.
  local.port = 0;
  host_ = enet_host_create(&local, 1, NET_HOST_CHANNEL_COUNT, 0, 0);
}

TestClient::~TestClient() {
  if (host_) enet_host_destroy(host_);
}

bool TestClient::begin_connect(uint16_t port, const std::string& server_ip) {
  if (!host_ || peer_) return false;
  ENetAddress server;
  if (enet_address_set_host_ip(&server, server_ip.c_str()) != 0) return false;
  server.port = port;
  // This only starts the handshake; connected_ turns true when handle() sees the connect event.
  peer_ = enet_host_connect(host_, &server, NET_HOST_CHANNEL_COUNT, 0);
  connected_ = false;
  disconnected_ = false;
  // Must be negative again, since handle() takes a slot only while none is known.
  slot_ = -1;
  return peer_ != nullptr;
}

bool TestClient::connect(uint16_t port, int timeout_ms, const std::string& server_ip) {
  if (!begin_connect(port, server_ip)) return false;
  long long deadline = test_now_ms() + timeout_ms;
  while (!connected_ && !disconnected_ && test_now_ms() < deadline) service(TEST_CLIENT_STEP_MS);
  return connected_;
}

bool TestClient::send(uint8_t id, const void* payload, size_t size) {
  if (!host_ || !peer_ || !connected_) return false;
  enet_uint32 flags = 0;
  uint8_t channel = NET_CHANNEL_UNRELIABLE;
  switch (net_message_delivery(id)) {
    case NET_DELIVERY_RELIABLE:
      flags = ENET_PACKET_FLAG_RELIABLE;
      channel = NET_CHANNEL_RELIABLE;
      break;
    case NET_DELIVERY_UNSEQUENCED:
      flags = ENET_PACKET_FLAG_UNSEQUENCED;
      break;
    default:
      break;
  }
  // Allocated without data, with one extra byte for the id in front of the payload.
  ENetPacket* packet = enet_packet_create(nullptr, size + 1, flags);
  if (!packet) return false;
  packet->data[0] = id;
  // An empty vector may pass a null pointer, so nothing is copied for size 0.
  if (size) memcpy(packet->data + 1, payload, size);
  // ENet owns the packet once it is queued; only after a failed send must it be destroyed here.
  if (enet_peer_send(peer_, channel, packet) != 0) {
    enet_packet_destroy(packet);
    return false;
  }
  enet_host_flush(host_);
  return true;
}

void TestClient::handle(const ENetEvent& event) {
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
      connected_ = true;
      // The server counts the connection only once our acknowledgement of
      // its reply arrives; send it now rather than at the next service.
      enet_host_flush(host_);
      break;
    case ENET_EVENT_TYPE_DISCONNECT:
      connected_ = false;
      disconnected_ = true;
      disconnect_data_ = event.data;
      // ENet recycles the peer after this event, so the pointer must go. disconnect() also waits
      // for it to become null.
      peer_ = nullptr;
      break;
    case ENET_EVENT_TYPE_RECEIVE: {
      const ENetPacket* packet = event.packet;
      // An empty packet has no id byte, so it is dropped, but still destroyed below.
      if (packet->dataLength > 0) {
        TestMessage message;
        message.id = packet->data[0];
        message.payload.assign(packet->data + 1, packet->data + packet->dataLength);
        message.channel = event.channelID;
        message.flags = packet->flags;
        // The server's first message names the client's slot.
        if (slot_ < 0 && message.id == ID_CONNECT_ACCEPTED && message.payload.size() >= 4)
          memcpy(&slot_, message.payload.data(), sizeof slot_);
        inbox_.push_back(std::move(message));
      }
      enet_packet_destroy(event.packet);
      break;
    }
    case ENET_EVENT_TYPE_NONE:
      break;
  }
}

void TestClient::service(int ms) {
  // Runs before the wait, so a server in the same process can answer within this step.
  if (idle_) idle_();
  if (!host_) return;
  ENetEvent event;
  // Only the first event is waited for; the rest are drained without waiting. A negative ms would
  // turn into a huge unsigned wait, hence the 0.
  if (enet_host_service(host_, &event, static_cast<enet_uint32>(ms < 0 ? 0 : ms)) > 0) {
    handle(event);
    while (host_ && enet_host_check_events(host_, &event) > 0) handle(event);
  }
}

void TestClient::pump_for(int ms) {
  long long deadline = test_now_ms() + ms;
  // Services at least once, even when ms is 0.
  do {
    service(TEST_CLIENT_STEP_MS);
  } while (test_now_ms() < deadline);
}

// Takes the oldest match and keeps the others in order. A null out discards the message.
bool TestClient::take(uint8_t id, bool any, TestMessage* out) {
  for (size_t i = 0; i < inbox_.size(); ++i) {
    if (!any && inbox_[i].id != id) continue;
    if (out) *out = std::move(inbox_[i]);
    inbox_.erase(inbox_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

bool TestClient::receive(uint8_t id, TestMessage* out, int timeout_ms) {
  long long deadline = test_now_ms() + timeout_ms;
  for (;;) {
    if (take(id, false, out)) return true;
    if (test_now_ms() >= deadline) return false;
    service(TEST_CLIENT_STEP_MS);
  }
}

bool TestClient::receive_any(TestMessage* out, int timeout_ms) {
  long long deadline = test_now_ms() + timeout_ms;
  for (;;) {
    if (take(0, true, out)) return true;
    if (test_now_ms() >= deadline) return false;
    service(TEST_CLIENT_STEP_MS);
  }
}

int TestClient::count(uint8_t id) const {
  int n = 0;
  for (const TestMessage& m : inbox_)
    if (m.id == id) ++n;
  return n;
}

void TestClient::disconnect_later() {
  if (!host_ || !peer_) return;
  // peer_ stays set until a later service() sees the disconnect event.
  enet_peer_disconnect_later(peer_, 0);
}

void TestClient::disconnect(uint32_t data_word, int timeout_ms) {
  if (!host_ || !peer_) return;
  enet_peer_disconnect(peer_, data_word);
  enet_host_flush(host_);
  long long deadline = test_now_ms() + timeout_ms;
  while (peer_ && test_now_ms() < deadline) service(TEST_CLIENT_STEP_MS);
  // No acknowledgement came in time. A reset drops the peer without producing an event, so the
  // state is cleared by hand.
  if (peer_) {
    enet_peer_reset(peer_);
    peer_ = nullptr;
  }
  connected_ = false;
}
