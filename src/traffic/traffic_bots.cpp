// Bots: creation and removal, the host choice, the server's movement model,
// the on-foot record every client reads a bot from, damage and death, and
// the host's reports (222).
//
// Bot on-foot record (message 15, 584 bytes, little-endian, zero elsewhere):
//     0 i32 slot
//     4 21 x u16 control block: 255 for each held key (offsets 16 aim,
//       20 forward, 22 back, 24 left, 26 right, 32 jump, 36 sprint, 38 fire)
//    46 21 x u16 the control block of the previous record
//   214 3 x f32 aim direction   226 3 x f32 camera point   238 camera again
//   258 f32 1.0                 262 u16 2 while aiming, else 1
//   264 3 x f32 position        276 f32 heading, degrees
//   280 i32 weapon  284 i32 its ammunition  288 65 x i32 ammunition by weapon
//   548 i32 skin  552 f32 health  556 f32 armour  560 3 x f32 velocity
//   580 i32 a per-weapon constant the client's weapon state expects
#include "traffic/traffic_bots.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "net/net_buffer.h"
#include "server/clock.h"
#include "server/text.h"
#include "session/net_bans.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "script/script_events.h"
#include "world/world_msgs.h"

// Keeps each bot in a player slot and moves it in one of two ways. bots_step_at visits the bot
// slots, and bot_step first settles the host: with one, the bot's record goes to that client,
// whose reports come back through bot_report_at and are relayed; without one, model_step moves the
// bot here. Position, health and weapon live in g_state.players, while keys, aim, host and timers
// live in g_bots under the same slot number. bots_init has to run before any other call, because a
// zeroed record would name player 0 as host.
BotsState g_bots;

namespace {

constexpr uint32_t HOST_CHECK_MS = 1500;
constexpr uint32_t HOST_TELL_MS = 1000;
constexpr uint32_t STEP_MS = 30;
constexpr uint32_t HIT_ANIM_MS = 700;
// Bounds on the time one model step may cover; after a stall of 2 s a walking bot advances 0.1 s
// worth, about 0.32 units, instead of leaping.
constexpr float STEP_MIN_S = 0.0005f;
constexpr float STEP_MAX_S = 0.1f;
// The speeds below are distances per 1/30 s, so 0.108 forward is 3.24 units per second.
constexpr float STEPS_PER_SECOND = 30.0f;
constexpr float SPEED_FORWARD = 0.108f;
constexpr float SPEED_BACK = 0.08f;
constexpr float SPRINT_FACTOR = 1.2f;
constexpr float SPEED_SIDE = 0.083f;
constexpr float AIR_FORWARD = 0.17f;
constexpr float AIR_SIDE = 0.12f;
constexpr float JUMP_SPEED = 0.108f;
// Taken off the vertical speed per 1/30 s. From JUMP_SPEED, 0.108 / 0.008 gives 13.5 steps up, so
// a jump lasts about 0.9 s and rises roughly 0.7 units.
constexpr float FALL_PER_STEP = 0.008f;
constexpr float GROUND_VERTICAL = -0.007f;
constexpr float LOWEST_Z = -50.0f;
constexpr float DAMAGE_FACTOR = 0.33f;
constexpr float HIT_ANIM_SHARE = 12.0f;
constexpr float CAMERA_BACK = 3.0f;
constexpr float CAMERA_UP = 1.4f;
constexpr float AIM_MIN_DISTANCE = 0.01f;
constexpr float DEG_TO_RAD = 3.14159265358979f / 180.0f;
constexpr int32_t WEAPON_MAX = MAX_WEAPON_AMMO_SLOTS - 1;  // 64
constexpr int32_t WEAPON_PUNCH_CAR = 4;  // the weapon whose hits always animate
constexpr int32_t BODY_PART_HEAD = 6;
constexpr int32_t ANIM_HIT = 0, ANIM_DEATH_WEAPON4 = 27, ANIM_DEATH_HEAD = 17, ANIM_DEATH = 18;
constexpr int32_t SCRIPT_DAMAGE_WEAPON = 4, SCRIPT_DAMAGE_BODY_PART = 3;
constexpr uint16_t CONTROL_HELD = 255;

// Control block entries (index = (offset - 4) / 2) by key.
struct KeyEntry {
  uint32_t key;
  int index;
};
// For example, fire at offset 38 gives (38 - 4) / 2 = 17.
constexpr KeyEntry KEY_ENTRIES[] = {
    {BOT_KEY_AIM, 6},   {BOT_KEY_FORWARD, 8}, {BOT_KEY_BACK, 9},    {BOT_KEY_LEFT, 10},
    {BOT_KEY_RIGHT, 11}, {BOT_KEY_JUMP, 14},   {BOT_KEY_SPRINT, 16}, {BOT_KEY_FIRE, 17},
};

bool slot_ok(int64_t slot) { return slot >= 0 && slot < MAX_PLAYER_IDS; }

// Null for a slot out of range, free or held by a non-bot, so the public setters can take any slot
// number from their callers.
PlayerRecord* bot_player(int64_t slot) {
  if (!bot_is_bot(slot)) return nullptr;
  return &g_state.players[slot];
}

bool finite3(float a, float b, float c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

int32_t weapon_constant(int32_t weapon) {
  switch (weapon) {
    case 2: return 11;
    case 3: return 25;
    case 4:
    case 7: return 1;
    case 5:
    case 6: return 30;
    default: return 0;
  }
}

// simulate is 1 to take the bot over or keep it, 0 to let it go.
void send_host_message(int32_t host, int32_t bot, int32_t simulate) {
  if (!slot_ok(host)) return;
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(bot);
  w.i32(simulate);
  net_out_to_player(host, ID_BOT_HOST, buf, w.size());
}

void send_hit_anim(int32_t slot, int32_t anim) {
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(slot);
  w.i32(anim);
  net_out_to_world(g_state.players[slot].world, ID_TRAFFIC_141, buf, w.size());
}

// Building the record also moves the bot's controls into prev_controls, so each call counts as one
// record in that history. excluded is the host whose report is being relayed, or -1 when the
// server itself moved the bot.
void send_record(int32_t slot, WorldVec3 velocity, int32_t excluded) {
  uint8_t rec[BOT_ONFOOT_RECORD_SIZE];
  size_t n = bot_onfoot_record(slot, velocity, rec);
  net_out_to_world_shared(g_state.players[slot].world, ID_ONFOOT_SYNC, rec, n, excluded);
}

// A human client that may simulate a bot of this world.
bool host_fits(int32_t host, int32_t world) {
  if (!slot_ok(host)) return false;
  const PlayerRecord& p = g_state.players[host];
  return p.active && !p.is_bot && !p.is_npc && net_session_joined(host) && p.spawned && p.world == world;
}

int32_t nearest_host(const PlayerRecord& bot) {
  // Distance is horizontal, so height plays no part, and on a tie the lower slot wins. BOT_NO_HOST
  // comes back when nobody fits.
  int32_t best = BOT_NO_HOST;
  float best_d2 = 0.0f;
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (!host_fits(p, bot.world)) continue;
    float dx = g_state.players[p].pos.x - bot.pos.x, dy = g_state.players[p].pos.y - bot.pos.y;
    float d2 = dx * dx + dy * dy;
    if (best < 0 || d2 < best_d2) {
      best = p;
      best_d2 = d2;
    }
  }
  return best;
}

void host_set(int32_t slot, int32_t host) {
  BotRecord& b = g_bots.bots[slot];
  if (b.host == host) return;
  // The old host is told to stop at once. The new one hears of its role in bot_step, because
  // host_told_at = 0 makes the message due there.
  if (b.host >= 0) send_host_message(b.host, slot, 0);
  b.host = host;
  // A jump under way does not carry its speed over: if the model takes on a bot still marked in
  // the air, it falls from zero.
  b.vertical_speed = 0.0f;
  b.host_told_at = 0;
  char name[PLAYER_NAME_SIZE];
  text_sanitize_for_log(name, sizeof name, g_state.players[slot].name, strnlen(g_state.players[slot].name, PLAYER_NAME_SIZE));
  if (host >= 0) {
    char host_name[PLAYER_NAME_SIZE];
    text_sanitize_for_log(host_name, sizeof host_name, g_state.players[host].name,
                          strnlen(g_state.players[host].name, PLAYER_NAME_SIZE));
    printf("BOT: [%s] is simulated by [%s]\n", name, host_name);
  } else {
    printf("BOT: [%s] has no host: server model\n", name);
  }
}

// The current host stays while it fits, checked every HOST_CHECK_MS; a host
// that left its slot is replaced at once.
void host_choose(int32_t slot, uint32_t now) {
  BotRecord& b = g_bots.bots[slot];
  const PlayerRecord& bot = g_state.players[slot];
  // A bot without a host is due on every call, so a player who spawns in its world is taken on the
  // next pass rather than after the 1.5 s.
  bool host_gone = b.host >= 0 && (!g_state.players[b.host].active || !net_session_joined(b.host));
  bool due = b.host < 0 || host_gone || clock_diff(now, b.host_checked_at) >= static_cast<int32_t>(HOST_CHECK_MS);
  if (!due) return;
  b.host_checked_at = now;
  // A nearer player does not take over from a host that still fits, which keeps bots from
  // switching back and forth between two players.
  if (b.host >= 0 && host_fits(b.host, bot.world)) return;
  host_set(slot, nearest_host(bot));
}

// One step of the server model: t seconds since the last step.
void model_step(int32_t slot, float t) {
  BotRecord& b = g_bots.bots[slot];
  PlayerRecord& p = g_state.players[slot];
  // Elapsed time in units of 1/30 s: t = 0.1 gives s = 3.
  float s = STEPS_PER_SECOND * t;
  // With opposite keys held, forward beats back and right beats left.
  float forward = (b.keys & BOT_KEY_FORWARD) ? 1.0f : ((b.keys & BOT_KEY_BACK) ? -1.0f : 0.0f);
  float side = (b.keys & BOT_KEY_RIGHT) ? 1.0f : ((b.keys & BOT_KEY_LEFT) ? -1.0f : 0.0f);
  bool jump_held = (b.keys & BOT_KEY_JUMP) != 0;
  // A jump starts on the press, not while the key stays down: jump_seen holds the key's state from
  // the last step, so the bot has to release it before jumping again.
  if (jump_held && !b.jump_seen && !b.in_air) {
    b.in_air = 1;
    b.vertical_speed = JUMP_SPEED;
  }
  b.jump_seen = jump_held ? 1 : 0;
  float forward_speed, side_speed;
  if (b.in_air) {
    // In the air, forward and back share one speed and sprint has no effect.
    forward_speed = forward != 0.0f ? AIR_FORWARD : 0.0f;
    side_speed = side != 0.0f ? AIR_SIDE : 0.0f;
  } else {
    forward_speed = forward > 0.0f ? SPEED_FORWARD : (forward < 0.0f ? SPEED_BACK : 0.0f);
    if (b.keys & BOT_KEY_SPRINT) forward_speed *= SPRINT_FACTOR;
    side_speed = SPEED_SIDE;
  }
  // Heading 0 faces +y and grows anticlockwise: at 90 degrees with forward held, v.x is -0.108 and
  // v.y is about 0.
  float h = p.angle * DEG_TO_RAD;
  WorldVec3 v;
  v.x = std::cos(h) * side * side_speed - std::sin(h) * forward * forward_speed;
  v.y = std::sin(h) * side * side_speed + std::cos(h) * forward * forward_speed;
  p.pos.x += v.x * s;
  p.pos.y += v.y * s;
  if (b.in_air) {
    // Speed drops before the height changes. Landing counts on the way down, at ground_z, the
    // height last given by creation, teleport or revival; the model does not look for a floor.
    b.vertical_speed -= FALL_PER_STEP * s;
    p.pos.z += b.vertical_speed * s;
    if (b.vertical_speed < 0.0f && p.pos.z <= b.ground_z) {
      p.pos.z = b.ground_z;
      b.in_air = 0;
      b.vertical_speed = 0.0f;
    }
    v.z = b.vertical_speed;
  } else {
    // Sent as the velocity of a standing or walking bot, but not applied: pos.z stays as it is on
    // the ground.
    v.z = GROUND_VERTICAL;
  }
  p.velocity = v;
  send_record(slot, v, -1);
}

void bot_step(int32_t slot, uint32_t now) {
  BotRecord& b = g_bots.bots[slot];
  // A dead bot gets no host, no steps and no records until bot_revive.
  if (b.dead) return;
  host_choose(slot, now);
  if (!bot_is_bot(slot)) return;  // a script may have removed it meanwhile
  // The host choice above runs on every pass; records and movement keep to one per 30 ms. The
  // first step has no earlier time to measure from and takes STEP_MIN_S.
  if (b.simulated_once && clock_diff(now, b.last_simulated_at) < static_cast<int32_t>(STEP_MS)) return;
  float t = b.simulated_once ? static_cast<float>(static_cast<uint32_t>(now - b.last_simulated_at)) / 1000.0f : STEP_MIN_S;
  b.simulated_once = 1;
  b.last_simulated_at = now;
  if (b.host >= 0) {
    // The host is reminded every second. host_told_at 0 means not told yet, so a clock reading of
    // 0 is stored as 1.
    if (!b.host_told_at || clock_diff(now, b.host_told_at) >= static_cast<int32_t>(HOST_TELL_MS)) {
      send_host_message(b.host, slot, 1);
      b.host_told_at = now ? now : 1;
    }
    // With a host, this record goes to that client alone, carrying the keys and aim it has to act
    // on. The other players see the bot through the host's reports, relayed by bot_report_at.
    uint8_t rec[BOT_ONFOOT_RECORD_SIZE];
    size_t n = bot_onfoot_record(slot, g_state.players[slot].velocity, rec);
    net_out_to_player(b.host, ID_ONFOOT_SYNC, rec, n);
    return;
  }
  if (t < STEP_MIN_S) t = STEP_MIN_S;
  if (t > STEP_MAX_S) t = STEP_MAX_S;
  model_step(slot, t);
}

void bot_removal(int32_t slot) { bot_remove(slot); }

}  // namespace

void bots_init() {
  // Zero is a valid player slot, so clearing alone would make player 0 the host of every record.
  memset(&g_bots, 0, sizeof g_bots);
  for (BotRecord& b : g_bots.bots) b.host = BOT_NO_HOST;
  net_peerless_set_removal(bot_removal);
}

// The range check comes first, so any 64-bit number may be asked about without reading outside the
// table.
bool bot_is_bot(int64_t slot) { return slot_ok(slot) && g_state.players[slot].active && g_state.players[slot].is_bot; }

// Returns the new slot, or -1 when none is free or it cannot be taken. A null or empty name
// becomes "Bot".
int bot_create(const char* name, int32_t skin, float x, float y, float z, float angle) {
  int slot = world_bot_slot_find_free(g_state.settings.player_limit);
  if (slot < 0 || !world_player_take(slot)) return -1;
  PlayerRecord& p = g_state.players[slot];
  text_copy(p.name, sizeof p.name, name && name[0] ? name : "Bot");
  text_copy(p.address, sizeof p.address, "bot");
  p.skin = skin;
  p.pos = {x, y, z};
  p.angle = angle;
  p.health = PLAYER_FULL_HEALTH;
  p.armour = 0.0f;
  p.weapon = 0;
  p.world = 0;
  p.spawned = 1;
  p.is_bot = 1;
  BotRecord& b = g_bots.bots[slot];
  // Clears what an earlier bot in this slot may have left, such as keys, aim or timers.
  memset(&b, 0, sizeof b);
  b.host = BOT_NO_HOST;
  b.ground_z = z;

  char shown[PLAYER_NAME_SIZE];
  text_sanitize_for_log(shown, sizeof shown, p.name, strnlen(p.name, PLAYER_NAME_SIZE));
  printf("BOT: created [%s] | Index [%d]\n", shown, slot);
  uint8_t joined[4 + PLAYER_NAME_SIZE];
  Writer w(joined, sizeof joined);
  w.i32(slot);
  w.text_fixed(p.name, PLAYER_NAME_SIZE);
  // The name goes out with the slot number first; the description then goes to active players in
  // the bot's world.
  net_out_to_all(ID_PLAYER_JOINED, joined, w.size(), slot);
  for (int32_t viewer = 0; viewer < MAX_PLAYER_IDS; ++viewer) {
    if (viewer != slot && net_out_player_active(viewer) && g_state.players[viewer].world == p.world)
      net_player_send_description(slot, viewer);
  }
  return slot;
}

bool bot_remove(int32_t slot) {
  PlayerRecord* p = bot_player(slot);
  if (!p) return false;
  BotRecord& b = g_bots.bots[slot];
  // The host must be told before the record is cleared, and the name copied before the slot is
  // released, as both are needed afterwards.
  if (b.host >= 0) send_host_message(b.host, slot, 0);
  char shown[PLAYER_NAME_SIZE];
  text_sanitize_for_log(shown, sizeof shown, p->name, strnlen(p->name, PLAYER_NAME_SIZE));
  world_player_release(slot);
  memset(&b, 0, sizeof b);
  b.host = BOT_NO_HOST;
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(slot);
  net_out_to_all(ID_PLAYER_LEFT, buf, w.size(), slot);
  printf("BOT: removed [%s] | Index [%d]\n", shown, slot);
  return true;
}

void bot_revive(int32_t slot) {
  PlayerRecord* p = bot_player(slot);
  if (!p) return;
  BotRecord& b = g_bots.bots[slot];
  if (!b.dead) return;
  // Does nothing for a living bot. The bot stands up where it lies, so pos.z becomes its ground,
  // and armour keeps what was left. Its host was dropped at death; the next pass picks one.
  b.dead = 0;
  b.keys = 0;
  b.in_air = 0;
  b.vertical_speed = 0.0f;
  b.ground_z = p->pos.z;
  b.host_checked_at = 0;
  p->health = PLAYER_FULL_HEALTH;
  p->velocity = {0.0f, 0.0f, 0.0f};
}

void bot_set_keys(int32_t slot, uint32_t keys) {
  // Replaces the whole key mask; keys left out count as released.
  if (bot_player(slot)) g_bots.bots[slot].keys = keys;
}

void bot_set_angle(int32_t slot, float degrees) {
  PlayerRecord* p = bot_player(slot);
  if (p && std::isfinite(degrees)) p->angle = degrees;
}

void bot_teleport(int32_t slot, float x, float y, float z) {
  PlayerRecord* p = bot_player(slot);
  if (!p || !finite3(x, y, z)) return;
  BotRecord& b = g_bots.bots[slot];
  // Nothing is sent here: the place goes out with the next record. A point in mid-air becomes the
  // bot's ground in the server model.
  p->pos = {x, y, z};
  p->velocity = {0.0f, 0.0f, 0.0f};
  b.ground_z = z;
  b.in_air = 0;
  b.vertical_speed = 0.0f;
}

void bot_set_weapon(int32_t slot, int64_t weapon, int64_t ammo) {
  PlayerRecord* p = bot_player(slot);
  // An invalid weapon number changes nothing. Weapon 0 is selected without touching ammunition;
  // for the others ammo is clamped, so -5 becomes 0 and 3000000000 becomes INT32_MAX.
  if (!p || weapon < 0 || weapon > WEAPON_MAX) return;
  p->weapon = static_cast<int32_t>(weapon);
  if (weapon == 0) return;
  if (ammo < 0) ammo = 0;
  if (ammo > INT32_MAX) ammo = INT32_MAX;
  p->ammo[weapon] = static_cast<int32_t>(ammo);
}

void bot_aim_at(int32_t slot, bool on, float x, float y, float z) {
  if (!bot_player(slot)) return;
  BotRecord& b = g_bots.bots[slot];
  if (on && !finite3(x, y, z)) return;
  // Affects the aim direction in the record; the aiming stance comes from BOT_KEY_AIM. Switching
  // off keeps the old point stored.
  b.aim_on = on ? 1 : 0;
  if (on) b.aim_point = {x, y, z};
}

// Amounts before DAMAGE_FACTOR: weapon 4's 45 takes 14.85 in bot_damage.
float bot_shot_amount(int32_t weapon) {
  switch (weapon) {
    case 0: return 4.0f;
    case 1:
    case 2: return 15.0f;
    case 3: return 8.0f;
    case 4: return 45.0f;
    case 5:
    case 6: return 20.0f;
    case 7: return 90.0f;
    default: return 10.0f;
  }
}

void bot_damage(int32_t slot, int32_t weapon, float amount, int32_t body_part, int32_t attacker, uint32_t now) {
  PlayerRecord* p = bot_player(slot);
  if (!p || !std::isfinite(amount)) return;
  BotRecord& b = g_bots.bots[slot];
  if (b.dead || amount <= 0.0f) return;
  // Armour takes half the scaled damage as far as it lasts, and health the rest. An amount of 90
  // is 29.7: with 100 armour each loses 14.85, with 5 armour health loses 24.7.
  float x = amount * DAMAGE_FACTOR;
  float to_armour = x * 0.5f;
  if (to_armour > p->armour) to_armour = p->armour;
  // Negative armour would otherwise raise the health loss above x.
  if (to_armour < 0.0f) to_armour = 0.0f;
  float to_health = x - to_armour;
  p->armour -= to_armour;
  p->health -= to_health;
  if (p->health <= 0.0f) {
    p->health = 0.0f;
    // dead and keys are set before send_record, so this last record shows zero health and no held
    // keys. It has to go out here, since bot_step skips dead bots.
    b.dead = 1;
    b.keys = 0;
    if (b.host >= 0) send_host_message(b.host, slot, 0);
    b.host = BOT_NO_HOST;
    int32_t anim = weapon == WEAPON_PUNCH_CAR ? ANIM_DEATH_WEAPON4 : (body_part == BODY_PART_HEAD ? ANIM_DEATH_HEAD : ANIM_DEATH);
    send_hit_anim(slot, anim);
    send_record(slot, WorldVec3{0.0f, 0.0f, 0.0f}, -1);
    // Comes last because a script may revive or remove the bot in the event; b and p must not be
    // used after it.
    script_event_bot_death(slot, attacker);
    return;
  }
  // Weapon 4 skips the minimum loss, but still keeps to one flinch per 700 ms.
  if (weapon != WEAPON_PUNCH_CAR && to_health < HIT_ANIM_SHARE) return;
  if (b.hit_anim_sent && clock_diff(now, b.last_hit_anim_at) < static_cast<int32_t>(HIT_ANIM_MS)) return;
  b.hit_anim_sent = 1;
  b.last_hit_anim_at = now;
  send_hit_anim(slot, ANIM_HIT);
}

void bot_damage_from_script(int32_t slot, float amount, int32_t attacker, uint32_t now) {
  // Dividing cancels the factor in bot_damage, so a script's 10 costs 10 in all, still shared with
  // armour. Going in as weapon 4, it shows a flinch even for small amounts.
  bot_damage(slot, SCRIPT_DAMAGE_WEAPON, amount / DAMAGE_FACTOR, SCRIPT_DAMAGE_BODY_PART, attacker, now);
}

// Writes the full record into out, which must hold BOT_ONFOOT_RECORD_SIZE bytes; a slot out of
// range leaves it all zero. Not a pure read: the controls sent now become the previous ones of the
// next record.
size_t bot_onfoot_record(int32_t slot, WorldVec3 velocity, uint8_t* out) {
  memset(out, 0, BOT_ONFOOT_RECORD_SIZE);
  if (!slot_ok(slot)) return BOT_ONFOOT_RECORD_SIZE;
  const PlayerRecord& p = g_state.players[slot];
  BotRecord& b = g_bots.bots[slot];
  uint16_t controls[BOT_CONTROL_ENTRIES] = {};
  if (!b.dead)
    for (const KeyEntry& k : KEY_ENTRIES)
      if (b.keys & k.key) controls[k.index] = CONTROL_HELD;
  float h = p.angle * DEG_TO_RAD;
  // The camera sits 3 units behind and 1.4 above the bot: at the origin with heading 0 it is (0,
  // -3, 1.4), and the default aim is (0, 1, 0).
  WorldVec3 camera = {p.pos.x + CAMERA_BACK * std::sin(h), p.pos.y - CAMERA_BACK * std::cos(h), p.pos.z + CAMERA_UP};
  WorldVec3 aim = {-std::sin(h), std::cos(h), 0.0f};
  if (b.aim_on) {
    // Measured from the camera, not the bot, since the record gives the aim as a direction from
    // there. A point closer than 0.01 would divide by almost nothing, so the heading's direction
    // stays.
    float dx = b.aim_point.x - camera.x, dy = b.aim_point.y - camera.y, dz = b.aim_point.z - camera.z;
    float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (d > AIM_MIN_DISTANCE) aim = {dx / d, dy / d, dz / d};
  }
  Writer w(out, BOT_ONFOOT_RECORD_SIZE);
  w.i32(slot);
  for (uint16_t c : controls) w.u16(c);
  for (uint16_t c : b.prev_controls) w.u16(c);
  // Pads to the fixed offset: 4 + 42 + 42 = 88 bytes are written so far, so 126 zeros follow. A
  // field added before this point shortens the padding and leaves later offsets in place.
  w.zeros(214 - w.size());
  for (const WorldVec3& v : {aim, camera, camera}) {
    w.f32(v.x);
    w.f32(v.y);
    w.f32(v.z);
  }
  w.zeros(258 - w.size());
  w.f32(1.0f);
  w.u16((b.keys & BOT_KEY_AIM) && !b.dead ? 2 : 1);
  w.f32(p.pos.x);
  w.f32(p.pos.y);
  w.f32(p.pos.z);
  w.f32(p.angle);
  w.i32(p.weapon);
  // The weapon number indexes the ammunition table, so one outside 0..64 sends 0 instead of
  // reading past it.
  w.i32(p.weapon >= 0 && p.weapon <= WEAPON_MAX ? p.ammo[p.weapon] : 0);
  for (int32_t a : p.ammo) w.i32(a);
  w.i32(p.skin);
  w.f32(p.health);
  w.f32(p.armour);
  w.f32(velocity.x);
  w.f32(velocity.y);
  w.f32(velocity.z);
  w.zeros(580 - w.size());
  w.i32(weapon_constant(p.weapon));
  // Must follow the writing above, or both control blocks would show the current keys.
  memcpy(b.prev_controls, controls, sizeof controls);
  return BOT_ONFOOT_RECORD_SIZE;
}

void bots_step(uint32_t now_ms) { bots_step_at(now_ms); }

void bots_step_at(uint32_t now_ms) {
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot)
    if (bot_is_bot(slot)) bot_step(slot, now_ms);
}

void bots_player_left(int32_t slot) {
  if (!slot_ok(slot)) return;
  for (int32_t bot = 0; bot < MAX_PLAYER_IDS; ++bot) {
    // Lets go of the bots before the slot is used again; otherwise a new player there could pass
    // for their host.
    if (bot_is_bot(bot) && g_bots.bots[bot].host == slot) {
      // The next pass chooses again.
      host_set(bot, BOT_NO_HOST);
      g_bots.bots[bot].host_checked_at = 0;
    }
  }
}

// Bot report (222): i32 bot slot, f32 x, y, z, f32 velocity x, y, z. Only
// the bot's current host is heard, for a living bot, with finite values and
// z not below -50; the record then goes to the others of the host's world.
void bot_handle_report(int32_t slot, const uint8_t* payload, size_t size) {
  bot_report_at(slot, payload, size, clock_ms());
}

void bot_report_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms) {
  Reader r(payload, size);
  int32_t bot = r.i32();
  float v[6];
  for (float& f : v) f = r.f32();
  // A payload shorter than 28 bytes clears r.ok; the values read are not used before this check.
  if (!r.ok || !bot_is_bot(bot)) return;
  BotRecord& b = g_bots.bots[bot];
  // Drops late reports from a former host, and those for a bot that died or went back to the
  // server model.
  if (b.dead || b.host < 0 || b.host != slot) return;
  // One bad value discards the whole report, so position and velocity change together or not at
  // all.
  for (float f : v)
    if (!std::isfinite(f)) return;
  if (v[2] < LOWEST_Z) return;
  PlayerRecord& p = g_state.players[bot];
  p.pos = {v[0], v[1], v[2]};
  p.velocity = {v[3], v[4], v[5]};
  b.last_report_at = now_ms ? now_ms : 1;
  // The reporting host is left out, as it already shows its own movement of the bot.
  send_record(bot, p.velocity, slot);
}
