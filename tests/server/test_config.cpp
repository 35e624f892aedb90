/*
 * Feeds single settings lines to a fresh default Config and checks what is stored and what is
 * printed. The two helpers share one path: set the defaults, capture standard output, apply the
 * line, then return either the changed Config or the captured text. The last test takes the longer
 * route and loads a temporary file, so that splitting of overlong lines is covered too. No state
 * passes between tests, since each builds its own Config.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "server/config.h"

namespace {

// Captures and discards the printed echo so that it doesn't mix with the test report. An ignored
// line shows up as an unchanged default, which is why many checks expect 2301 for the port.
Config apply(const std::string& line) {
  Config c;
  config_set_defaults(&c);
  testing::internal::CaptureStdout();
  config_apply_line(&c, line.c_str());
  testing::internal::GetCapturedStdout();
  return c;
}

// GoogleTest allows one standard output capture at a time, so this must not be called while
// another capture is open.
std::string printed(const std::string& line) {
  Config c;
  config_set_defaults(&c);
  testing::internal::CaptureStdout();
  config_apply_line(&c, line.c_str());
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(Config, Defaults) {
  Config c;
  config_set_defaults(&c);
  EXPECT_EQ(c.port, 2301);
  EXPECT_STREQ(c.server_name, "Quillmark 0.1 Server");
  EXPECT_EQ(c.pickup_respawn_time, 30);
  EXPECT_EQ(c.radio_http_port, -1);
  EXPECT_FLOAT_EQ(c.traffic_radius, 100.0f);
  EXPECT_EQ(c.max_players, 100);
  EXPECT_TRUE(c.announce);
  EXPECT_STREQ(c.gamemode_name, "Deathmatch");
  EXPECT_STREQ(c.hidden_commands, "login register password");
}

TEST(Config, ValueIsEverythingAfterTheFirstSpace) {
  // The second case has two spaces after the key: the first separates, the second belongs to the
  // value, and so does the trailing one.
  EXPECT_STREQ(apply("server_name My Great Server").server_name, "My Great Server");
  EXPECT_STREQ(apply("server_name  two  spaces ").server_name, " two  spaces ");
  EXPECT_EQ(apply("port\t2400").port, 2301);  // a tab alone separates nothing
  // 70000 - 65536 = 4464; the number wraps and is not clamped or refused.
  EXPECT_EQ(apply("port 70000").port, 4464);  // low 16 bits
  EXPECT_EQ(apply("Port 2400").port, 2301);   // keys are case-sensitive
  EXPECT_EQ(apply("port").port, 2301);
  // 100 characters go in and the first 63 are kept.
  EXPECT_STREQ(apply(std::string("server_name ") + std::string(100, 'x')).server_name, std::string(63, 'x').c_str());
}

TEST(Config, NumberClamps) {
  struct Case {
    const char* line;
    int fps;
  } fps_cases[] = {{"fps_limit 5", 20}, {"fps_limit -1", 0}, {"fps_limit 1001", 1000}, {"fps_limit abc", 0},
                   {"fps_limit 60", 60}};
  // Zero stays outside the 20 to 1000 range: -1 and unreadable text end at 0, while 5 is raised to
  // 20.
  for (const Case& c : fps_cases) EXPECT_EQ(apply(c.line).fps_limit, c.fps) << c.line;
  EXPECT_FLOAT_EQ(apply("traffic_radius abc").traffic_radius, 20.0f);
  EXPECT_FLOAT_EQ(apply("traffic_radius 900").traffic_radius, 500.0f);
  EXPECT_FLOAT_EQ(apply("traffic_ped_density -2").traffic_ped_density, 0.0f);
  EXPECT_FLOAT_EQ(apply("traffic_car_density 9").traffic_car_density, 3.0f);
  EXPECT_EQ(apply("pickup_respawn_time -5").pickup_respawn_time, 0);
  EXPECT_EQ(apply("vehicle_respawn_time 99999999999").vehicle_respawn_time, 2147483647);
  Config c = apply("max_players 1");
  EXPECT_EQ(config_player_limit(&c), 2);
  c = apply("max_players 500");
  EXPECT_EQ(config_player_limit(&c), 255);
}

// Bounds near the 32-bit limit and non-finite numbers: a clamp kept in a
// float rounded 2147483647 up to 2^31, which then overflowed the integer
// field; nan and inf passed every float clamp.
TEST(Config, ClampEdges) {
  // 2147483600 must come back exact. Floats just below 2^31 are 128 apart, so a float would turn
  // it into 2147483648.
  struct IntCase {
    const char* line;
    int32_t value;
  } int_cases[] = {{"pickup_respawn_time 2147483600", 2147483600},
                   {"pickup_respawn_time 2147483647", 2147483647},
                   {"pickup_respawn_time 99999999999", 2147483647},
                   {"pickup_respawn_time -99999999999", 0}};
  for (const IntCase& c : int_cases) EXPECT_EQ(apply(c.line).pickup_respawn_time, c.value) << c.line;
  // Non-finite input leaves the defaults of 100 and 0.25. A finite 1e300 is too large for a float
  // but still lands on the upper bound.
  struct FloatCase {
    const char* line;
    float radius;
    float density;
  } float_cases[] = {{"nan", 100.0f, 0.25f}, {"-nan", 100.0f, 0.25f}, {"inf", 100.0f, 0.25f},
                     {"-infinity", 100.0f, 0.25f}, {"1e300", 500.0f, 3.0f}, {"-1e300", 20.0f, 0.0f}};
  for (const FloatCase& c : float_cases) {
    EXPECT_FLOAT_EQ(apply(std::string("traffic_radius ") + c.line).traffic_radius, c.radius) << c.line;
    EXPECT_FLOAT_EQ(apply(std::string("traffic_ped_density ") + c.line).traffic_ped_density, c.density) << c.line;
    EXPECT_FLOAT_EQ(apply(std::string("traffic_car_density ") + c.line).traffic_car_density, c.density) << c.line;
  }
}

TEST(Config, OnOffForms) {
  struct Case {
    const char* text;
    bool on;
  } cases[] = {{"", false}, {"no", false}, {"false", false}, {"FALSE", false}, {"yes", true}, {"true", true},
               {"on", true},  {"On", true},  {"off", false},  {"OFF", false},  {"oF", false}, {"o", true},
               {"1", true},   {"0", false},  {"2", true},     {"x", false}};
  // Besides the whole words, a lone "o" counts as on but "oF" as off, and "2" as on but "x" as
  // off.
  for (const Case& c : cases) EXPECT_EQ(config_parse_onoff(c.text), c.on) << c.text;
  EXPECT_EQ(apply("ragdoll on").ragdoll, CONFIG_TRISTATE_ON);
  EXPECT_EQ(apply("dents off").dents, CONFIG_TRISTATE_OFF);
}

TEST(Config, PrintedLines) {
  EXPECT_EQ(printed("islands no"), "ISLANDS: locked (bridge damaged)\n");
  EXPECT_EQ(printed("crouch off"), "CROUCH: OFF\n");
  EXPECT_EQ(printed("crouch 1"), "CROUCH: ON (players can crouch with X)\n");
  EXPECT_EQ(printed("lag_comp on"), "LAG COMP: ON\n");
  EXPECT_EQ(printed("password x"), "");
}

TEST(Config, Password) {
  // Both the word NONE and an empty value mean that no password is set.
  Config c = apply("password NONE");
  EXPECT_FALSE(config_has_password(&c));
  c = apply("password secret");
  EXPECT_TRUE(config_has_password(&c));
  c = apply("password ");
  EXPECT_FALSE(config_has_password(&c));
}

TEST(Config, LongLinesAreReadInPieces) {
  // 255 characters of one line, then the rest read as a line of its own.
  char path[] = "/tmp/qm-config-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The key and its space take 12 characters, and 12 + 243 = 255. The text "port 2999" follows
  // without a line feed, yet must act as a setting.
  std::string first = "server_name " + std::string(243, 'a');  // 255 characters
  std::string text = first + "port 2999\nwebsite site\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  Config c;
  config_set_defaults(&c);
  testing::internal::CaptureStdout();
  config_load(&c, path);
  std::string out = testing::internal::GetCapturedStdout();
  unlink(path);
  EXPECT_EQ(c.port, 2999);
  EXPECT_STREQ(c.website, "site");
  // The message has a fixed file name, whatever path was loaded. The exact comparison also shows
  // that these three settings print nothing.
  EXPECT_EQ(out, "Loaded config from server.conf\n");
}
