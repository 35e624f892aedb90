// Bots: computer-controlled players in player slots 0..254. Every client
// sees a bot as an ordinary player (joined, described, moving by on-foot
// records). Scripts drive it with keys and a heading; the nearest suitable
// human client simulates it with the game's physics and reports back, and
// when no client fits the server moves it with the small model below.
//
// A bot holds its slot without a connection: kicks and bans reach it
// through the peerless removal of the sessions (net_peerless_set_removal),
// which ends in bot_remove; loss detection, queues and relays never see it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "world/world_state.h"

// Key bits of BotKeys.
enum : uint32_t {
  BOT_KEY_FORWARD = 1,
  BOT_KEY_BACK = 2,
  BOT_KEY_LEFT = 4,
  BOT_KEY_RIGHT = 8,
  BOT_KEY_SPRINT = 16,
  BOT_KEY_JUMP = 32,
  BOT_KEY_FIRE = 64,
  BOT_KEY_AIM = 128,
};

constexpr size_t BOT_ONFOOT_RECORD_SIZE = 584;
constexpr int BOT_CONTROL_ENTRIES = 21;
constexpr int32_t BOT_NO_HOST = -1;

// What a bot keeps beside its player record. The server model works in
// float throughout, the type positions and velocities travel in.
struct BotRecord {
  uint32_t keys;                 // BOT_KEY_* bits
  float ground_z;                // z of the ground, set by teleports
  float vertical_speed;          // units per model step, while jumping
  uint8_t in_air;
  uint8_t jump_seen;             // the jump key was held in the last step
  uint8_t dead;
  int32_t host;                  // slot simulating the bot, BOT_NO_HOST: server model
  uint32_t host_checked_at;      // ms tick of the last host check
  uint32_t host_told_at;         // ms tick of the last 221 with 1
  uint8_t aim_on;
  WorldVec3 aim_point;
  uint32_t last_simulated_at;    // ms tick of the last step (model or host)
  uint8_t simulated_once;
  uint32_t last_report_at;       // ms tick of the host's last accepted report; 0 none
  uint16_t prev_controls[BOT_CONTROL_ENTRIES];  // the control block last sent
  uint32_t last_hit_anim_at;     // ms tick of the last hit animation (141)
  uint8_t hit_anim_sent;
};

struct BotsState {
  BotRecord bots[MAX_PLAYER_IDS];
};
extern BotsState g_bots;

// Installs the peerless removal; called once at start (and by tests).
void bots_init();

// A new bot in the highest free slot from 254 down to the player limit;
// every client is told about it as about a joining player. -1 when full.
int bot_create(const char* name, int32_t skin, float x, float y, float z, float angle);
// Tells the host to stop, frees the slot and tells everybody it left.
// False for a slot that is not a bot.
bool bot_remove(int32_t slot);
bool bot_is_bot(int64_t slot);

// A script spawned the bot (Spawn, RespawnAt): a dead bot lives again with
// full health, standing where it is. Does nothing for other slots.
void bot_revive(int32_t slot);

void bot_set_keys(int32_t slot, uint32_t keys);
void bot_set_angle(int32_t slot, float degrees);
void bot_teleport(int32_t slot, float x, float y, float z);
void bot_set_weapon(int32_t slot, int64_t weapon, int64_t ammo);
void bot_aim_at(int32_t slot, bool on, float x, float y, float z);
// A hit with a weapon, an amount before the 0.33 factor, a body part and
// the attacker (-1 none).
void bot_damage(int32_t slot, int32_t weapon, float amount, int32_t body_part, int32_t attacker, uint32_t now_ms);
// BotDamage: weapon 4, body part 3, amount / 0.33.
void bot_damage_from_script(int32_t slot, float amount, int32_t attacker, uint32_t now_ms);
// A shot (message 56) at a bot: the weapon's fixed amount.
float bot_shot_amount(int32_t weapon);

// The 584-byte on-foot record of a bot with the given velocity; the
// control block becomes the bot's previous one. Returns the size.
size_t bot_onfoot_record(int32_t slot, WorldVec3 velocity, uint8_t* out);

// Once per periodic pass: host choice and movement of every bot.
void bots_step(uint32_t now_ms);
void bots_step_at(uint32_t now_ms);
// A human slot is given up: bots it simulated switch host at once.
void bots_player_left(int32_t slot);

// Message 222 from a bot's host.
void bot_handle_report(int32_t slot, const uint8_t* payload, size_t size);
void bot_report_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);
