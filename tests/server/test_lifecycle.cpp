#include <gtest/gtest.h>

#include "test_server.h"

TEST(Lifecycle, StartsAndStopsCleanly) {
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_NE(server.output().find("listening on UDP port " + std::to_string(server.port()) + " (100 slots)"),
            std::string::npos);
  EXPECT_EQ(server.stop(), 0) << server.output();
  EXPECT_NE(server.output().find("SERVER: shut down cleanly."), std::string::npos) << server.output();
  EXPECT_TRUE(server.clean()) << server.output();
}
