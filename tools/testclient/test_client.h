// A small ENet client for tests and tools: it connects to a server on the
// loopback, sends messages by id with the id's delivery class and collects
// what the server sends. Every wait is bounded by a deadline and keeps
// servicing the client's host.
//
// Each client has its own ENet host bound to its own loopback address, so
// several clients can run in one process and appear to the server as
// different machines (the server admits only a few peers per address).
#pragma once
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TestMessage {
  uint8_t id = 0;
  std::vector<uint8_t> payload;  // the bytes after the id
  uint8_t channel = 0;
  uint32_t flags = 0;            // ENet packet flags as received
};

class TestClient {
 public:
  // local_ip: the address the client sends from, any of 127.0.0.0/8.
  explicit TestClient(const std::string& local_ip = "127.0.0.2");
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // The client's host could be created.
  bool ok() const { return host_ != nullptr; }
  const std::string& local_ip() const { return local_ip_; }

  // Starts connecting to server_ip:port without waiting.
  bool begin_connect(uint16_t port, const std::string& server_ip = "127.0.0.1");
  // Connects and waits until ENet reports the connection (or timeout_ms).
  bool connect(uint16_t port, int timeout_ms = 5000, const std::string& server_ip = "127.0.0.1");
  bool connected() const { return connected_; }
  // The connection has ended (either side closed it, or it timed out).
  bool disconnected() const { return disconnected_; }
  // The data word of the disconnect event the server sent.
  uint32_t disconnect_data() const { return disconnect_data_; }
  // The slot the server announced with its first message, or -1.
  int32_t slot() const { return slot_; }

  // Sends a message; the id decides channel and reliability. Flushed at once.
  bool send(uint8_t id, const void* payload, size_t size);
  bool send(uint8_t id, const std::vector<uint8_t>& payload) { return send(id, payload.data(), payload.size()); }

  // Services the host once, waiting at most ms for an event.
  void service(int ms);
  // Keeps servicing for ms, collecting whatever arrives.
  void pump_for(int ms);
  // Waits for the next message with this id; earlier messages of other ids
  // stay in the inbox. The found message is taken out of it.
  bool receive(uint8_t id, TestMessage* out, int timeout_ms);
  // Takes the oldest message, waiting if none has arrived yet.
  bool receive_any(TestMessage* out, int timeout_ms);
  std::vector<TestMessage>& inbox() { return inbox_; }
  int count(uint8_t id) const;

  // Graceful disconnect with the given data word; waits for the server's
  // acknowledgement for at most timeout_ms, then drops the connection.
  void disconnect(uint32_t data_word, int timeout_ms = 1000);
  // Asks ENet to disconnect once everything sent has been acknowledged, and
  // returns at once (a game that quits).
  void disconnect_later();

  // Called on every step of a wait. Tests that run the server's host in the
  // same process service it here.
  void set_idle(std::function<void()> idle) { idle_ = std::move(idle); }

 private:
  void handle(const ENetEvent& event);
  bool take(uint8_t id, bool any, TestMessage* out);

  std::string local_ip_;
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  bool connected_ = false;
  bool disconnected_ = false;
  uint32_t disconnect_data_ = 0;
  int32_t slot_ = -1;
  std::vector<TestMessage> inbox_;
  std::function<void()> idle_;
};
