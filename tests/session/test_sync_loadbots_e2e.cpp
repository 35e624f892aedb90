// A short run of the load tool against the real Server: three bots join,
// spawn and walk for a second; every record the relay owes them arrives.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_server.h"

#ifndef QM_LOADBOTS_BINARY
#define QM_LOADBOTS_BINARY ""
#endif

TEST(SyncLoadBots, AFewBotsGetEveryRecordTheyAreOwed) {
  std::string tool = QM_LOADBOTS_BINARY;
  if (tool.empty() || access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "qm_loadbots is not built";
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start() && server.wait_ready());
  std::string command = tool + " --port " + std::to_string(server.port()) +
                        " --bots 3 --rate 20 --seconds 1 --threads 1 --area 100 100 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string report;
  char line[512];
  while (fgets(line, sizeof line, out)) report += line;
  int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status)) << report;
  EXPECT_EQ(WEXITSTATUS(status), 0) << report;
  EXPECT_NE(report.find("ready=3"), std::string::npos) << report;
  EXPECT_NE(report.find("lost=0 delivery=100.00%"), std::string::npos) << report;
  EXPECT_TRUE(server.clean()) << server.output();
}
