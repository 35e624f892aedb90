// Runs the server's ENet host inside the test process: test clients on the
// loopback drive it, and every wait of theirs also runs the network step.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/net_host.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "testclient/test_client.h"
#include "world/world_state.h"

template <typename Client>
class InProcessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_state_init();
    // Sessions of an earlier test in this process would shift the slots.
    net_join_sessions_reset();
    ASSERT_TRUE(net_host_create(0));
    ENetAddress bound;
    ASSERT_EQ(enet_socket_get_address(net_host_get()->socket, &bound), 0);
    port_ = bound.port;
  }
  void TearDown() override {
    clients_.clear();
    net_host_destroy();
    net_join_sessions_reset();
  }

  Client& add_client(const char* ip) {
    clients_.push_back(std::make_unique<Client>(ip));
    Client& c = *clients_.back();
    c.set_idle([] {
      net_step();
      net_host_flush();
    });
    return c;
  }
  // A client that connected and was given its slot.
  Client& connected_client(const char* ip) {
    Client& c = add_client(ip);
    EXPECT_TRUE(c.connect(port_, 3000));
    TestMessage accepted;
    EXPECT_TRUE(c.receive(ID_CONNECT_ACCEPTED, &accepted, 2000));
    return c;
  }

  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
};
