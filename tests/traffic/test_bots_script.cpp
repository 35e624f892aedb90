// The bot and NPC functions and the NPC members of the Player class in a
// real VM: defaults and argument forms, results, events, and the NPCs of a
// folder going with it.
#include <gtest/gtest.h>

#include <string>

#include "../script/script_test_util.h"
#include "script/script_folders.h"
#include "script/script_host.h"
#include "server/clock.h"
#include "traffic/traffic_bots.h"
#include "traffic/traffic_npcs.h"
#include "world/world_state.h"

namespace {

// An empty subclass that gives these tests their own suite name; the VM and run() come from
// ScriptHostTest. run() returns what was printed, log lines included, so expected text can begin
// with a BOT line.
class BotScript : public ScriptHostTest {};

TEST_F(BotScript, CreateBotDefaultsAndTheBotFunctions) {
  // Without arguments the bot is named "Bot", wears skin 0 and takes slot 254. GetPlayers() still
  // gives 0, so a bot is not counted as a player.
  EXPECT_EQ(run("local b = CreateBot(); print(b.ID, b.Name, b.Skin, IsBot(b), GetPlayers());"),
            "BOT: created [Bot] | Index [254]\n254 Bot 0 true 0\n");
  const PlayerRecord& p = g_state.players[254];
  run("local b = FindPlayer(254); BotKeys(b, BOT_FORWARD | BOT_SPRINT); BotAngle(b, 45); BotTeleport(b, 1, 2, 3);"
      "BotWeapon(b, 6, 40); BotAimAt(b, 7, 8, 9);");
  EXPECT_EQ(g_bots.bots[254].keys, 17u);
  EXPECT_FLOAT_EQ(p.angle, 45.0f);
  EXPECT_FLOAT_EQ(p.pos.y, 2.0f);
  EXPECT_FLOAT_EQ(g_bots.bots[254].ground_z, 3.0f);
  EXPECT_EQ(p.weapon, 6);
  EXPECT_EQ(p.ammo[6], 40);
  EXPECT_TRUE(g_bots.bots[254].aim_on);
  // Calls with too few numbers or a bad value: weapon 65 is refused, so weapon 6 stays, and one
  // coordinate does not move the bot.
  run("BotAimAt(254, 1); BotWeapon(254, 65, 1); BotTeleport(254, 1); BotKeys(3, 1);");
  EXPECT_FALSE(g_bots.bots[254].aim_on);  // fewer than three numbers: aiming stops
  EXPECT_EQ(p.weapon, 6);
  EXPECT_FLOAT_EQ(p.pos.y, 2.0f);
  // A slot number works as well as a Player; a player slot is no bot.
  ASSERT_TRUE(world_player_take(3));
  run("DestroyBot(3); DestroyBot(254);");
  EXPECT_TRUE(world_player_valid(3));
  EXPECT_FALSE(world_player_valid(254));
}

TEST_F(BotScript, BotDeathEventNamesTheAttackerOrNull) {
  ASSERT_TRUE(world_player_take(2));
  snprintf(g_state.players[2].name, PLAYER_NAME_SIZE, "Ann");
  run("function onBotDeath(b, k) { print(\"dead\", b.Name, k == null ? \"none\" : k.Name); }");
  // The first hit takes 100 down to 70 and raises no event; the second asks for 100 of the
  // remaining 70 and kills, with Ann passed as the attacker.
  EXPECT_EQ(run("local b = CreateBot(\"R1\"); BotDamage(b, 30); print(b.Health); BotDamage(b, 100, FindPlayer(2));"),
            "BOT: created [R1] | Index [254]\n70\ndead R1 Ann\n");
  // R1 is dead but its slot 254 is not reused here, so R2 gets 253.
  EXPECT_EQ(run("local b = CreateBot(\"R2\"); BotDamage(b, 500);"), "BOT: created [R2] | Index [253]\ndead R2 none\n");
}

TEST_F(BotScript, NpcFunctionsAndMembers) {
  EXPECT_EQ(run("local n = CreateNPC(10, Vector(1, 2, 3), 90); print(n.ID, n.NPCID, n.IsNPC, n.Skin, n.Angle);"),
            "255 0 true 10 90\n");
  // FindNPC takes an NPC number or a slot: 1 and 256 both find the second NPC.
  EXPECT_EQ(run("local n = CreateNPC(11, 4, 5, 6, 10); print(n.ID, n.Pos.x, FindNPC(1).ID, FindNPC(256).ID);"),
            "256 4 256 256\n");
  // 4294967296 is 2^32. Cut to 32 bits it would become 0 and find the first NPC, so the range must
  // be checked before narrowing.
  EXPECT_EQ(run("print(FindNPC(2), FindNPC(255).ID, FindNPC(-1), FindNPC(319), FindNPC(4294967296));"),
            "null 255 null null null\n");
  ASSERT_GE(world_vehicle_create(100, 0, 0, 0, 0, 1, 1), 0);
  EXPECT_EQ(run("local n = FindNPC(0); print(n.SetDriveTo(Vector(1, 1, 1)), n.LeaveVehicle(), "
                "n.EnterVehicle(FindVehicle(0)), n.Objective);"),
            "false false true 6\n");
  // The printed values are read from left to right: objective 5 while driving, then 7 once
  // LeaveVehicle has run.
  EXPECT_EQ(run("local n = FindNPC(0); n.DriveTo(FindVehicle(0), Vector(9, 9, 9)); print(n.Objective, "
                "n.SetDriveTo(Vector(2, 2, 2), 80), n.LeaveVehicle(), n.Objective);"),
            "5 true true 7\n");
  // Following takes a player, not an NPC.
  EXPECT_EQ(run("local n = FindNPC(0); n.SetObjective(4, FindNPC(1)); print(n.Objective); n.SetObjective(1, "
                "Vector(3, 3, 3)); print(n.Objective);"),
            "7\n1\n");
  run("function onNPCRespawn(n) { print(\"respawn\", n.NPCID); }");
  // The handler prints before Respawn returns, and x is back at 1, where the NPC was created.
  EXPECT_EQ(run("local n = FindNPC(0); n.Respawn(); print(n.Objective, n.Pos.x);"), "respawn 0\n0 1\n");
  EXPECT_EQ(run("print(DestroyNPC(FindNPC(0)), DestroyNPC(256), DestroyNPC(256), FindNPC(1));"),
            "true true false null\n");
  EXPECT_EQ(run("local n = CreateNPC(1, 0, 0, 0, 0); n.Remove(); print(FindNPC(0));"), "null\n");
}

TEST_F(BotScript, ANpcOfAFolderGoesWithIt) {
  EXPECT_EQ(run("print(CreateNPC(1, 0, 0, 0, 0).ID);"), "255\n");
  // The scripts of run() belong to folder "t"; the result is the number of entities removed.
  EXPECT_EQ(script_folder_remove_entities(script_owner_number("t")), 1);
  EXPECT_FALSE(npc_is_npc(255));
  EXPECT_EQ(g_npcs.count, 0);
}

TEST_F(BotScript, PlayerClassMembersActOnNpcsOnly) {
  ASSERT_TRUE(world_player_take(2));
  // A real player's slot is refused by each of the three calls, and its objective stays 0.
  EXPECT_EQ(run("local p = FindPlayer(2); print(p.EnterVehicle(null), p.LeaveVehicle(), p.SetDriveTo(Vector(1, 1, 1)));"),
            "false false false\n");
  EXPECT_EQ(g_state.players[2].npc_objective, 0);
}

}  // namespace
