// The plugin host's server function table in-process: every slot is
// filled, the slots left out answer every result type with 0 and error 1,
// texts and buffers are checked, player ids outside the connected human
// players are refused, and leave reasons are translated.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "ext/ext_plugins.h"
#include "net/net_host.h"
#include "world/world_state.h"

namespace {

// Each test gets a freshly filled function table, and the global server settings are put back
// afterwards because the setters under test write into them. The host's last error is global too
// but is not restored, so a test sets it first or reads it right after the call that should store
// it.
class PluginFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_state.settings;
    // Zeroed before the fill, so that a slot the fill skips stays null and fails the slot loop.
    memset(&table_, 0, sizeof table_);
    ext_plugin_functions_fill(&table_);
  }
  void TearDown() override { g_state.settings = saved_; }
  QmPluginAnySlot slot(int i) { return QM_PLUGIN_SLOT(&table_, i); }
  void set_error(uint32_t e) { g_plugin_host.last_error = e; }
  QmPluginFunctions table_;
  WorldSettings saved_;
};

TEST_F(PluginFunctions, EverySlotIsFilledAndSizedByThisBuild) {
  EXPECT_EQ(table_.struct_size, sizeof(QmPluginFunctions));
  // A fixed number besides sizeof, because sizeof moves along with any change to the struct and
  // would hide a changed layout.
  EXPECT_EQ(table_.struct_size, 2352u);
  for (int i = 0; i < QM_PLUGIN_FUNCTION_SLOTS; ++i) EXPECT_NE(slot(i), nullptr) << "slot " << i;
  // Slots 77 and 78 are one function; unlisted slots share the stub.
  EXPECT_EQ(slot(77), slot(78));
  EXPECT_EQ(slot(23), slot(292));
  EXPECT_NE(slot(23), slot(22));
}

TEST_F(PluginFunctions, LeftOutSlotsGiveZeroOfEveryTypeAndErrorOne) {
  const int unlisted[] = {23, 30, 73, 75, 81, 86, 89, 100, 119, 120, 122, 133, 200, 292};
  for (int i : unlisted) {
    set_error(0);
    // The stub is called through several signatures because common 64-bit platforms return
    // integers and pointers in another register than floating point values, so a zero in one says
    // nothing about the other. The error is reset first so that the 1 has to come from this call.
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t)>(slot(i))(99), 0) << i;
    EXPECT_EQ(g_plugin_host.last_error, 1u) << i;
    set_error(0);
    EXPECT_EQ(reinterpret_cast<float (*)(float)>(slot(i))(4.5f), 0.0f) << i;
    EXPECT_EQ(g_plugin_host.last_error, 1u) << i;
    EXPECT_EQ(reinterpret_cast<double (*)(double, double)>(slot(i))(1.5, 2.5), 0.0) << i;
    EXPECT_EQ(reinterpret_cast<void* (*)(void*)>(slot(i))(this), nullptr) << i;
    EXPECT_EQ(reinterpret_cast<uint64_t (*)(uint64_t)>(slot(i))(~0ull), 0u) << i;
  }
  set_error(0);
  EXPECT_EQ(table_.not_provided(), 1u);
  EXPECT_EQ(g_plugin_host.last_error, 1u);
}

TEST_F(PluginFunctions, TextsAreCheckedAgainstTheirLimits) {
  struct Case {
    QmPluginError (*set)(const char*);
    QmPluginError (*get)(char*, size_t);
    size_t field;
  };
  const Case cases[] = {{table_.server_name_set, table_.server_name_get, 64},
                        {table_.password_set, table_.password_get, 32},
                        {table_.game_mode_set, table_.game_mode_get, 32}};
  for (const Case& c : cases) {
    // One character less than the field is the longest text that fits with its terminator: 63 for
    // the 64 byte server name, 31 for the other two.
    std::string longest(c.field - 1, 'a');
    std::string too_long(c.field, 'b');
    EXPECT_EQ(c.set(too_long.c_str()), 3u);
    EXPECT_EQ(g_plugin_host.last_error, 3u);
    EXPECT_EQ(c.set(nullptr), 5u);
    EXPECT_EQ(c.set(longest.c_str()), 0u);
    char buffer[80];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(c.get(buffer, c.field - 1), 2u);  // no room for the terminator
    EXPECT_EQ(buffer[0], '#');                  // and nothing written
    EXPECT_EQ(c.get(nullptr, 10), 5u);
    EXPECT_EQ(c.get(buffer, c.field), 0u);
    EXPECT_EQ(std::string(buffer), longest);
  }
  EXPECT_EQ(table_.max_players_set(0), 4u);
  EXPECT_EQ(table_.max_players_set(256), 4u);
  // The accepted value comes last, so 255 is what the settings copy and the getter must return
  // below.
  EXPECT_EQ(table_.max_players_set(255), 0u);
  EXPECT_EQ(table_.server_settings(nullptr), 5u);
  QmServerSettings s;
  EXPECT_EQ(table_.server_settings(&s), 0u);
  EXPECT_EQ(s.struct_size, 144u);
  EXPECT_EQ(std::string(s.server_name), std::string(g_state.settings.server_name));
  EXPECT_EQ(s.max_players, 255u);
  EXPECT_EQ(table_.max_players_get(), 255u);
}

TEST_F(PluginFunctions, FormattedTextsKeepTheirLimits) {
  // The width pads the single x, so %4095s gives exactly 4095 characters, the most the log takes,
  // and %4096s gives one too many.
  EXPECT_EQ(table_.log("%4095s", "x"), 0u);
  EXPECT_EQ(table_.log("%4096s", "x"), 3u);
  EXPECT_EQ(table_.log(nullptr), 5u);
  EXPECT_EQ(table_.game_message(-1, 0, "%1024s", "x"), 3u);
  EXPECT_EQ(table_.plugin_command_send(1, "%8192s", "x"), 3u);
}

TEST_F(PluginFunctions, PlayerIdsOutsideConnectedPlayersAreRefused) {
  // Small ids fail here because nobody is connected in this process; the rest lie around 255 and
  // at both ends of the int range, where an unchecked index would reach far outside a player
  // table.
  const int32_t ids[] = {-1, 0, 1, 254, 255, 256, 100000, INT_MIN, INT_MAX};
  for (int32_t id : ids) {
    char buffer[64] = "unchanged";
    float x = 7.0f;
    set_error(0);
    EXPECT_EQ(table_.player_name(id, buffer, sizeof buffer), 1u) << id;
    EXPECT_EQ(g_plugin_host.last_error, 1u);
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_EQ(table_.player_address(id, buffer, sizeof buffer), 1u);
    EXPECT_EQ(table_.player_uid2(id, buffer, sizeof buffer), 1u);
    EXPECT_EQ(table_.player_kick(id), 1u);
    EXPECT_EQ(table_.player_ban(id), 1u);
    EXPECT_EQ(table_.player_score_set(id, 3), 1u);
    EXPECT_EQ(table_.player_position(id, &x, &x, &x), 1u);
    EXPECT_EQ(x, 7.0f);
    EXPECT_EQ(table_.player_connected(id), 0);
    EXPECT_EQ(table_.player_spawned(id), 0);
    EXPECT_EQ(table_.player_state(id), 0);
    EXPECT_EQ(table_.player_health(id), 0.0f);
    EXPECT_EQ(table_.player_armour(id), 0.0f);
    EXPECT_EQ(table_.player_angle(id), 0.0f);
    EXPECT_EQ(table_.player_vehicle(id), -1);
    EXPECT_EQ(table_.player_weapon(id), 0);
    EXPECT_EQ(table_.player_ping(id), 0);
    // A cash of 0 is also a possible amount, so it takes the error code to tell a refused id from
    // a player without money.
    set_error(0);
    EXPECT_EQ(table_.player_cash(id), 0);
    EXPECT_EQ(g_plugin_host.last_error, 1u);
  }
  set_error(0);
  EXPECT_EQ(table_.player_find(nullptr), -1);
  EXPECT_EQ(g_plugin_host.last_error, 5u);
  EXPECT_EQ(table_.server_option(0), 0);
}

TEST(PluginLeaveReason, ServerReasonsMapToThePublishedOnes) {
  struct Case {
    int32_t part;
    int32_t published;
  };
  // Five server reasons become four published ones: a ban is reported as a kick, so a plugin
  // cannot tell the two apart from this value.
  const Case cases[] = {{PARTREASON_DISCONNECTED, QM_PLUGIN_LEAVE_QUIT},
                        {PARTREASON_TIMEOUT, QM_PLUGIN_LEAVE_TIMEOUT},
                        {PARTREASON_KICKED, QM_PLUGIN_LEAVE_KICK},
                        {PARTREASON_BANNED, QM_PLUGIN_LEAVE_KICK},
                        {PARTREASON_CRASHED, QM_PLUGIN_LEAVE_CRASH}};
  for (const Case& c : cases) EXPECT_EQ(ext_plugin_leave_reason(c.part), c.published) << c.part;
}

}  // namespace
