// ENet's clock under a step of the wall clock. The test binary provides its
// own gettimeofday (the call ENet's library makes for its clock), offset by a
// step the test sets, so a date change or an NTP step can be made in-process
// and without a race: nothing else reads the offset, and it is zero outside
// these tests.
#include <dlfcn.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "net/net_host.h"
#include "server/clock.h"

namespace {

int64_t g_wall_step_ms = 0;

struct WallStep {
  explicit WallStep(int64_t ms) { g_wall_step_ms = ms; }
  ~WallStep() { g_wall_step_ms = 0; }
};

using TimeGet = enet_uint32 (*)();

// The library's own clock function, which the server's replaces.
TimeGet library_time_get() { return reinterpret_cast<TimeGet>(dlsym(RTLD_NEXT, "enet_time_get")); }

}  // namespace

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t us = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + g_wall_step_ms * 1000;
  tv->tv_sec = static_cast<time_t>(us / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
  if (tz) memset(tz, 0, sizeof(struct timezone));
  return 0;
}

namespace {

// ENet's clock reads `from` plus the time passed since it was set: the
// bounds are taken with the monotonic clock around both readings.
void expect_reads_from(uint32_t value, uint32_t from, uint32_t set_before, uint32_t read_after) {
  uint32_t since_set = value - from;  // unsigned: correct across the 32-bit wrap, huge if below
  EXPECT_LE(since_set, read_after - set_before) << "from " << from;
}

TEST(NetTime, EnetsOwnTimersRunOnTheServersMonotonicClock) {
  ASSERT_EQ(enet_initialize(), 0);
  ENetAddress address;
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = 0;
  ENetHost* host = enet_host_create(&address, 1, 2, 0, 0);
  ASSERT_NE(host, nullptr);
  // Values far from anything the wall clock gives, one across the wrap.
  for (uint32_t from : {1000u, 0x40000000u, 0xFFFFFF00u}) {
    uint32_t set_before = clock_ms();
    net_time_restart(from);
    ENetEvent event;
    EXPECT_EQ(enet_host_service(host, &event, 0), 0);
    // enet_host_service stamps the host with the library's clock call.
    expect_reads_from(host->serviceTime, from, set_before, clock_ms());
    expect_reads_from(net_time(), from, set_before, clock_ms());
  }
  enet_host_destroy(host);
  net_time_restart(clock_ms());
}

TEST(NetTime, AStepOfTheWallClockMovesNothing) {
  TimeGet library = library_time_get();
  ASSERT_NE(library, nullptr);
  for (int64_t step : {120000, -120000}) {
    uint32_t before = clock_ms();
    uint32_t ours = enet_time_get(), theirs = library();
    WallStep wall(step);
    uint32_t ours_after = enet_time_get(), theirs_after = library();
    uint32_t elapsed = clock_ms() - before;
    // The library's own clock jumps with the wall clock (the shim works) ...
    int64_t library_moved = static_cast<int32_t>(theirs_after - theirs);
    EXPECT_GE(library_moved, step - 1) << step;
    EXPECT_LE(library_moved, step + elapsed + 1) << step;
    // ... the server's moves by the time that passed, no more.
    EXPECT_LE(ours_after - ours, elapsed) << step;
  }
}

// Two ENet hosts on the loopback, one reliable message left unacknowledged,
// then the wall clock steps by two minutes: the sender must not time the
// peer out (its longest time-out is one minute).
TEST(NetTime, APeerWithAnUnacknowledgedReliableMessageSurvivesAClockStep) {
  ASSERT_EQ(enet_initialize(), 0);
  for (int64_t step : {120000, -120000}) {
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* server = enet_host_create(&address, 1, 2, 0, 0);
    ASSERT_NE(server, nullptr);
    ENetAddress server_address;
    enet_address_set_host_ip(&server_address, "127.0.0.1");
    server_address.port = server->address.port;
    ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
    ASSERT_NE(client, nullptr);
    ENetPeer* to_server = enet_host_connect(client, &server_address, 2, 0);
    ASSERT_NE(to_server, nullptr);
    ENetPeer* to_client = nullptr;
    bool client_connected = false;
    uint32_t deadline = clock_ms() + 20000;
    while ((!to_client || !client_connected) && !clock_due(clock_ms(), deadline)) {
      ENetEvent event;
      if (enet_host_service(server, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) to_client = event.peer;
      if (enet_host_service(client, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) client_connected = true;
    }
    ASSERT_TRUE(to_client != nullptr && client_connected);
    enet_peer_timeout(to_client, 0, 60000, 60000);
    ENetPacket* packet = enet_packet_create("x", 1, ENET_PACKET_FLAG_RELIABLE);
    ASSERT_EQ(enet_peer_send(to_client, 1, packet), 0);
    enet_host_flush(server);  // sent; the client is not serviced, so no ack comes back
    {
      WallStep wall(step);
      ENetEvent event;
      int result = enet_host_service(server, &event, 0);
      EXPECT_FALSE(result > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT) << step;
      EXPECT_EQ(to_client->state, ENET_PEER_STATE_CONNECTED) << step;
    }
    enet_host_destroy(client);
    enet_host_destroy(server);
  }
}

}  // namespace
