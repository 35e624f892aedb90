// The example server folder's game mode starts and places its cars.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_server.h"

namespace fs = std::filesystem;

namespace {

TEST(ExampleGameMode, Starts) {
  fs::path example = fs::path(__FILE__).parent_path() / ".." / ".." / "example";
  ASSERT_TRUE(fs::exists(example / "Scripts" / "example" / "main.nut")) << example;
  TestServer server;
  fs::copy(example / "QM", fs::path(server.dir()) / "QM", fs::copy_options::recursive);
  fs::copy(example / "Scripts", fs::path(server.dir()) / "Scripts", fs::copy_options::recursive);
  // The example's own server.conf, with the test settings after it.
  std::ifstream conf(example / "server.conf");
  std::stringstream text;
  text << conf.rdbuf();
  server.write_file("server.conf", text.str() + test_minimal_conf());
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_NE(server.output().find("Loaded Scripts/example/main.nut"), std::string::npos) << server.output();
  EXPECT_NE(server.output().find("Example game mode loaded: 4 cars placed"), std::string::npos) << server.output();
  EXPECT_NE(server.output().find("Classes: 2"), std::string::npos) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
