// Traffic ownership: hosts, creation, reports, hand-over, streaming, removal
// and the take-over of a car into a server vehicle.
#include "traffic/traffic.h"

#include <cmath>
#include <initializer_list>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "net/net_buffer.h"
#include "server/clock.h"
#include "server/config.h"
#include "script/script_element_data.h"
#include "script/script_events.h"
#include "session/net_messages.h"
#include "traffic/traffic_control.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

// Keeps the server's pools of traffic peds and cars, each entity run by one owning player's game
// and mirrored to the players around it. A create message fills a free slot, the owner's reports
// overwrite its stored image, and these go on to players whose known_by bit is set. traffic_step
// drives the timed work: electing hosts, moving or dropping ownership, streaming entities in and
// out, steering police and clearing abandoned converted cars. Everything shares g_traffic, so
// traffic_reset has to run first: a zeroed owner field would name player 0 instead of nobody.
TrafficState g_traffic;

namespace {

constexpr uint32_t ELECTION_MS = 1000;
constexpr uint32_t PASS_MS = 500;
// Past the first limit a silent owner can lose the entity to another player nearby; past the
// second the entity is removed if nobody could take it.
constexpr uint32_t OWNER_SILENT_MS = 6000;
constexpr uint32_t OWNER_GONE_MS = 18000;
// An entity with a working owner survives until the nearest candidate is over 400 m away. One that
// has lost its owner needs somebody within the tighter 250 m.
constexpr float KEEP_RANGE = 400.0f;
constexpr float ORPHAN_RANGE = 250.0f;
// Both conditions must hold before a working owner loses an entity. With the owner at 60 and a
// rival at 40, 60 > 35 and 60 > 55, so it moves; with the rival at 50, 60 > 65 fails and it stays.
// The margin stops two players at similar distances from swapping it on each pass.
constexpr float HANDOVER_OWNER_MIN = 35.0f;
constexpr float HANDOVER_MARGIN = 15.0f;
// The 30 m gap between the two ranges keeps an entity near the border from appearing and vanishing
// repeatedly.
constexpr float STREAM_IN = 200.0f;
constexpr float STREAM_OUT = 230.0f;
constexpr int STREAM_NEW_PER_PASS = 24;
constexpr float CLAIM_RANGE = 15.0f;
constexpr uint32_t CLEANUP_MS = 5000;
constexpr uint32_t UNATTENDED_MS = 45000;
constexpr float ATTENDED_RANGE = 120.0f;
constexpr float MAX_HIT_DAMAGE = 1000.0f;
constexpr uint8_t BODY_PART_CAR = 255;
constexpr uint32_t POLICE_MS = 1000;
// A pedestrian that dies within this time of a player's shot was killed by him.
constexpr uint32_t DEATH_CREDIT_MS = 9999;
constexpr float POLICE_RANGE = 80.0f;
constexpr float POLICE_OWNER_MARGIN = 12.0f;
constexpr uint8_t COMMAND_TARGET = 12;
// The larger of the two report limits also sizes the list of accepted ids, which serves both
// kinds.
constexpr int MAX_PED_REPORTS = 32;
constexpr int MAX_CAR_REPORTS = 27;
constexpr uint8_t PED_TYPE_POLICE = 6;
constexpr uint8_t PED_IN_TRAFFIC_CAR = 3;
constexpr uint8_t PED_IN_CONVERTED_CAR = 4;
// Offsets within the images.
constexpr int PED_TYPE = 2, PED_ID = 3, PED_POS = 5, PED_LIFE = 30, PED_VEH_STATE = 35, PED_VEH = 36;
constexpr int CAR_MODEL = 0, CAR_COLOUR1 = 2, CAR_COLOUR2 = 3, CAR_ID = 6, CAR_POS = 8, CAR_DIR_Y = 26,
              CAR_DIR_X = 28, CAR_HEALTH = 44, CAR_FLAGS = 48;
constexpr uint8_t CAR_FLAG_WRECKED = 1u << 2;

// Reads the low byte first, whatever the byte order of the host, and works at odd offsets.
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
int16_t get_i16(const uint8_t* p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
// Copied byte by byte because positions sit at unaligned offsets, such as 5 in a ped image, where
// reading through a float pointer would not be allowed.
WorldVec3 get_pos(const uint8_t* p) {
  WorldVec3 v;
  memcpy(&v.x, p, 4);
  memcpy(&v.y, p + 4, 4);
  memcpy(&v.z, p + 8, 4);
  return v;
}

const char* kind_name(uint8_t kind) { return kind == TRAFFIC_KIND_PED ? "ped" : "car"; }
int pool_size(uint8_t kind) { return kind == TRAFFIC_KIND_PED ? TRAFFIC_MAX_PEDS : TRAFFIC_MAX_CARS; }
int image_size(uint8_t kind) { return kind == TRAFFIC_KIND_PED ? TRAFFIC_PED_IMAGE : TRAFFIC_CAR_IMAGE; }

// Checks the range but not whether the slot is in use, so the create path can also look at free
// slots. The result is null only for an id outside the pool.
TrafficHead* head_of(uint8_t kind, int id) {
  if (id < 0 || id >= pool_size(kind)) return nullptr;
  return kind == TRAFFIC_KIND_PED ? &g_traffic.peds[id].head : &g_traffic.cars[id].head;
}
// Does no range check: the id must already have passed head_of or present_head, or come from a
// loop over the pool.
uint8_t* image_of(uint8_t kind, int id) {
  return kind == TRAFFIC_KIND_PED ? g_traffic.peds[id].image : g_traffic.cars[id].image;
}
WorldVec3 entity_pos(uint8_t kind, int id) {
  return get_pos(image_of(kind, id) + (kind == TRAFFIC_KIND_PED ? PED_POS : CAR_POS));
}
TrafficHead* present_head(uint8_t kind, int id) {
  TrafficHead* h = head_of(kind, id);
  return h && h->present ? h : nullptr;
}

// One bit for each player slot: player 13 is bit 5 of byte 1. The slot must be in range.
bool knows(const TrafficHead& h, int p) { return (h.known_by[p >> 3] >> (p & 7)) & 1; }
void set_known(TrafficHead& h, int p, bool on) {
  if (on)
    h.known_by[p >> 3] = static_cast<uint8_t>(h.known_by[p >> 3] | (1u << (p & 7)));
  else
    h.known_by[p >> 3] = static_cast<uint8_t>(h.known_by[p >> 3] & ~(1u << (p & 7)));
}

bool slot_ok(int32_t p) { return p >= 0 && p < MAX_PLAYER_IDS; }

float distance(WorldVec3 a, WorldVec3 b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool kind_on(int32_t world, uint8_t kind) { return traffic_kind_on(world, kind); }
bool any_on(int32_t world) { return kind_on(world, TRAFFIC_KIND_PED) || kind_on(world, TRAFFIC_KIND_CAR); }

// Tests the slot before indexing, so callers may pass -1 for "no owner". Suspension and the
// traffic switches are left to traffic_player_host_eligible.
bool player_eligible(int32_t p) {
  if (!slot_ok(p)) return false;
  const PlayerRecord& r = g_state.players[p];
  return r.active && !r.is_npc && r.spawned && r.position_known;
}

// Turns a slow connection into extra metres when owners are compared. Ping 80 or less costs
// nothing, 200 costs (200 - 80) * 0.5 = 60, and from 380 on it stays at 150.
float penalty(int32_t p) {
  if (!g_config.server_side_traffic) return 0.0f;
  int32_t ping = g_state.players[p].ping;
  if (ping <= 80) return 0.0f;
  float v = static_cast<float>(ping - 80) * 0.5f;
  return v > 150.0f ? 150.0f : v;
}

// The choice is made with the ping penalty included, but only the plain distance is returned.
// Range limits use it as it is, and a comparison with an owner has to add the penalty again.
struct Candidate {
  int32_t player;  // -1 none
  float plain;     // plain distance
};

// Picks the lowest distance plus penalty, so the result need not be the closest player. Someone at
// 50 m with ping 200 counts as 110 and loses to someone at 100 m with no penalty. Equal values
// keep the lower slot.
Candidate nearest_candidate(int32_t world, WorldVec3 pos) {
  Candidate best{-1, -1.0f};
  float best_eff = 0.0f;
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (!traffic_player_host_eligible(p) || g_state.players[p].world != world) continue;
    float d = distance(g_state.players[p].pos, pos);
    float eff = d + penalty(p);
    if (best.player < 0 || eff < best_eff) {
      best = {p, d};
      best_eff = eff;
    }
  }
  return best;
}


// Sends the full image, then the extra block if a car has one, and records that the player knows
// the entity. From then on reports, owner changes and removal reach him. The id must belong to a
// present entity.
void send_appear(uint8_t kind, int id, int32_t p) {
  TrafficHead& h = *head_of(kind, id);
  uint8_t buf[5 + TRAFFIC_CAR_IMAGE];
  Writer w(buf, sizeof buf);
  w.u8(kind);
  w.u16(static_cast<uint16_t>(id));
  w.i16(static_cast<int16_t>(h.owner));
  w.write_bytes(image_of(kind, id), static_cast<size_t>(image_size(kind)));
  net_out_to_player(p, ID_TRAFFIC_145, buf, w.size());
  if (kind == TRAFFIC_KIND_CAR && g_traffic.cars[id].extra_present) {
    uint8_t extra[2 + TRAFFIC_CAR_EXTRA];
    put_u16(extra, static_cast<uint16_t>(id));
    memcpy(extra + 2, g_traffic.cars[id].extra, TRAFFIC_CAR_EXTRA);
    net_out_to_player(p, ID_TRAFFIC_154, extra, sizeof extra);
  }
  set_known(h, p, true);
}

// Leaves the known_by bit alone: the caller clears it, or clears the whole record.
void send_gone(uint8_t kind, int id, int32_t p) {
  uint8_t buf[3] = {kind, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
  net_out_to_player(p, ID_TRAFFIC_149, buf, sizeof buf);
}

// Looks only at the ped's own image, so it still finds the riders after the car's record has been
// cleared. A ped in a converted car has another vehicle state and does not match.
bool ped_in_car(int ped, int car) {
  const TrafficPedRecord& r = g_traffic.peds[ped];
  return r.head.present && r.image[PED_VEH_STATE] == PED_IN_TRAFFIC_CAR && get_u16(r.image + PED_VEH) == car;
}

// A car counts as police when an officer sits in it. Such entities are not moved between players
// merely because somebody else is closer or the owner is silent.
bool busy_police(uint8_t kind, int id) {
  if (kind == TRAFFIC_KIND_PED) return g_traffic.peds[id].image[PED_TYPE] == PED_TYPE_POLICE;
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i)
    if (ped_in_car(i, id) && g_traffic.peds[i].image[PED_TYPE] == PED_TYPE_POLICE) return true;
  return false;
}

void hand_over(uint8_t kind, int id, int32_t to, uint32_t now_ms) {
  TrafficHead& h = *head_of(kind, id);
  // The new owner must have the entity before he is told that he owns it, so the appear message
  // goes out first, still naming the old owner.
  if (!knows(h, to)) send_appear(kind, id, to);
  traffic_debug_log("OWNER %s %d: %d -> %d", kind_name(kind), id, h.owner, to);
  h.owner = to;
  // Starts the silence timer afresh; otherwise an entity taken from a silent owner would count as
  // silent under the new one too.
  h.last_report = now_ms;
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  w.u8(kind);
  w.u16(static_cast<uint16_t>(id));
  w.i16(static_cast<int16_t>(to));
  for (int p = 0; p < MAX_PLAYER_IDS; ++p)
    if (knows(h, p) && net_out_player_active(p)) net_out_to_player(p, ID_TRAFFIC_150, buf, sizeof buf);
  // Riders go with their car, so one game runs both. The recursion ends there, since this branch
  // is for cars only.
  if (kind == TRAFFIC_KIND_CAR) {
    for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i)
      if (ped_in_car(i, id) && g_traffic.peds[i].head.owner != to) hand_over(TRAFFIC_KIND_PED, i, to, now_ms);
  }
}

// Decides for one entity whether it stays, moves or is removed. It may be removed during the call,
// so callers must not keep using its record as if it were present.
void entity_own(uint8_t kind, int id, uint32_t now_ms) {
  TrafficHead* hp = present_head(kind, id);
  if (!hp) return;
  TrafficHead& h = *hp;
  // A rider takes its owner from the car and skips the distance rules, which could otherwise split
  // the two. If the car is no longer present, the ped is judged by itself below.
  if (kind == TRAFFIC_KIND_PED && image_of(kind, id)[PED_VEH_STATE] == PED_IN_TRAFFIC_CAR) {
    int car = get_u16(image_of(kind, id) + PED_VEH);
    TrafficHead* c = present_head(TRAFFIC_KIND_CAR, car);
    if (c) {
      if (slot_ok(c->owner) && c->owner != h.owner) hand_over(kind, id, c->owner, now_ms);
      return;
    }
  }
  WorldVec3 pos = entity_pos(kind, id);
  Candidate near = nearest_candidate(h.world, pos);
  // An owner who left, is suspended or changed world no longer fits. The eligibility test comes
  // first because owner may be -1, which must not index the player array.
  bool owner_fit = traffic_player_host_eligible(h.owner) && g_state.players[h.owner].world == h.world;
  if (!owner_fit) {
    if (near.player < 0 || near.plain > ORPHAN_RANGE)
      traffic_entity_remove(kind, id, "orphaned, nobody within 250 m");
    else
      hand_over(kind, id, near.player, now_ms);
    return;
  }
  // Unsigned subtraction gives the right age even when the millisecond clock wraps round.
  uint32_t silent = now_ms - h.last_report;
  if (silent <= OWNER_SILENT_MS) {
    if (near.player < 0 || near.plain > KEEP_RANGE) {
      traffic_entity_remove(kind, id, "nobody within 400 m");
      return;
    }
    if (busy_police(kind, id) || near.player == h.owner) return;
    // Both sides carry their ping penalty, so a near player with a bad connection does not win on
    // distance alone.
    float owner_eff = distance(g_state.players[h.owner].pos, pos) + penalty(h.owner);
    float near_eff = near.plain + penalty(near.player);
    if (owner_eff > HANDOVER_OWNER_MIN && owner_eff > near_eff + HANDOVER_MARGIN) hand_over(kind, id, near.player, now_ms);
    return;
  }
  // The owner is connected but has stopped reporting. The search skips him and uses plain
  // distance, unlike the normal choice, so ping plays no part.
  int32_t other = -1;
  float other_d = 0.0f;
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (p == h.owner || !traffic_player_host_eligible(p) || g_state.players[p].world != h.world) continue;
    float d = distance(g_state.players[p].pos, pos);
    if (d <= ORPHAN_RANGE && (other < 0 || d < other_d)) {
      other = p;
      other_d = d;
    }
  }
  // After 7 s of silence with nobody within 250 m the entity is left waiting; a report in time
  // saves it, and after 18 s it is removed. Police are not handed on here, so for them only the
  // wait applies.
  if (other >= 0 && !busy_police(kind, id))
    hand_over(kind, id, other, now_ms);
  else if (silent > OWNER_GONE_MS)
    traffic_entity_remove(kind, id, "owner stopped syncing it (18 s), nobody else near");
}

// Packs what a player was told into one byte so that a change is found by a single comparison. A
// host in a world with peds on and cars off gets 1 + 2 + 4 = 7.
uint8_t status_flags(int32_t p) {
  int32_t world = g_state.players[p].world;
  bool on = any_on(world);
  uint8_t flags = on ? 1 : 0;
  if (on && g_traffic.players[p].host_state == TRAFFIC_HOST_YES) flags |= 2;
  if (kind_on(world, TRAFFIC_KIND_PED)) flags |= 4;
  if (kind_on(world, TRAFFIC_KIND_CAR)) flags |= 8;
  return flags;
}

void status_send(int32_t p, uint8_t flags) {
  uint8_t buf[10];
  Writer w(buf, sizeof buf);
  w.u8(flags & 1);
  w.u8((flags & 2) ? 1 : 0);
  // A kind that is switched off is sent as density zero, whatever the configured density.
  w.f32((flags & 4) ? g_config.traffic_ped_density : 0.0f);
  w.f32((flags & 8) ? g_config.traffic_car_density : 0.0f);
  net_out_to_player(p, ID_TRAFFIC_142, buf, sizeof buf);
}

// Zeroing alone would leave player 0 as owner and last shooter, hence the -1 afterwards. It also
// wipes the known_by bits and the reported flags, so the next entity with this id inherits
// nothing.
void entity_clear(uint8_t kind, int id) {
  if (kind == TRAFFIC_KIND_PED) {
    memset(&g_traffic.peds[id], 0, sizeof g_traffic.peds[id]);
    g_traffic.peds[id].head.owner = -1;
    g_traffic.peds[id].last_shooter = -1;
  } else {
    memset(&g_traffic.cars[id], 0, sizeof g_traffic.cars[id]);
    g_traffic.cars[id].head.owner = -1;
  }
}

// Returns the creator's own ref beside the id, so he can match the answer to his request. A
// refusal takes the same path with TRAFFIC_REFUSED as the id.
void reply_created(int32_t slot, uint8_t kind, uint16_t ref, uint16_t id) {
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  w.u8(kind);
  w.u16(ref);
  w.u16(id);
  net_out_to_player(slot, ID_TRAFFIC_144, buf, sizeof buf);
}

// Angle in degrees of the car's forward direction, 0..360.
float car_angle(const uint8_t* image) {
  // The direction is stored as signed 16-bit parts of 32767. With x = 0 and y = -32767 the result
  // is atan2(1, 0), or 90 degrees; with y = 32767 it is -90, which becomes 270.
  double y = get_i16(image + CAR_DIR_Y) / 32767.0;
  double x = get_i16(image + CAR_DIR_X) / 32767.0;
  double a = std::atan2(-y, x) * 180.0 / 3.14159265358979323846;
  if (a < 0) a += 360.0;
  return static_cast<float>(a);
}

}  // namespace

void traffic_debug_log(const char* format, ...) {
  if (!g_config.traffic_debug) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The first line after a reset starts the log anew and later ones append. The file is closed
  // after each line, so what was written is not held back in a buffer.
  FILE* f = fopen("traffic_debug.log", g_traffic.log_started ? "a" : "w");
  if (!f) return;
  g_traffic.log_started = 1;
  fprintf(f, "[%u] %s\n", clock_ms(), text);
  fclose(f);
}

// World 0 follows the traffic_sync setting and the two global switches. Any other world ignores
// those and has traffic only if it is listed among the world switches.
bool traffic_kind_on(int32_t world, uint8_t kind) {
  if (world == 0) {
    if (!g_config.traffic_sync) return false;
    return kind == TRAFFIC_KIND_PED ? g_traffic.peds_on : g_traffic.cars_on;
  }
  int n = g_traffic.world_switch_count;
  for (int i = 0; i < n && i < TRAFFIC_MAX_WORLD_SWITCHES; ++i) {
    const TrafficWorldSwitch& w = g_traffic.world_switches[i];
    if (w.world == world) return kind == TRAFFIC_KIND_PED ? w.peds_on : w.cars_on;
  }
  return false;
}

// Cars go first and take their riders with them; the second loop then removes the remaining peds.
// Empty slots are skipped by the removal itself.
void traffic_clear_all() {
  for (int i = 0; i < TRAFFIC_MAX_CARS; ++i) traffic_entity_remove(TRAFFIC_KIND_CAR, i, "world reset");
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) traffic_entity_remove(TRAFFIC_KIND_PED, i, "world reset");
  memset(g_traffic.unattended_since, 0, sizeof g_traffic.unattended_since);
  traffic_rules_reset();
  g_traffic.peds_on = 1;
  g_traffic.cars_on = 1;
  traffic_settings_changed();
}

void traffic_settings_changed() {
  // Players who never took part stay UNKNOWN, so they are still left out until they first become
  // eligible. The others lose the advantage of a sitting host in the next election.
  for (TrafficPlayerState& p : g_traffic.players) {
    if (p.host_state != TRAFFIC_HOST_UNKNOWN) p.host_state = TRAFFIC_HOST_REDECIDE;
    // Flags use the low four bits only, so 255 matches no real status and forces a new one to be
    // sent.
    p.last_status = 255;
  }
  g_traffic.election_now = 1;
}

void traffic_reset() {
  // Must come before the loops below, which put -1 where zero would mean player 0 or a valid
  // version.
  memset(&g_traffic, 0, sizeof g_traffic);
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) entity_clear(TRAFFIC_KIND_PED, i);
  for (int i = 0; i < TRAFFIC_MAX_CARS; ++i) entity_clear(TRAFFIC_KIND_CAR, i);
  for (TrafficPlayerState& p : g_traffic.players) {
    p.host_state = TRAFFIC_HOST_UNKNOWN;
    p.last_status = 255;
    p.rule_version = -1;
  }
  g_traffic.peds_on = 1;
  g_traffic.cars_on = 1;
  for (int32_t& t : g_traffic.police_target) t = -1;
  traffic_rules_reset();
  traffic_bridge_reset(clock_ms());
  traffic_settings_snapshot();
  g_traffic.election_now = 1;
  g_traffic.ownership_now = 1;
}

// The order of the tests matters: player_eligible rejects a bad slot before it is used as an
// index.
bool traffic_player_host_eligible(int32_t slot) {
  return player_eligible(slot) && !g_traffic.players[slot].suspended && any_on(g_state.players[slot].world);
}

// Goes through the players in order of preference and makes each one a host unless an already
// chosen host in the same world is too close. Then it stores the results and tells only those
// players whose status changed.
void traffic_host_election() {
  int32_t order[MAX_PLAYER_IDS];
  int32_t key[MAX_PLAYER_IDS];
  int n = 0;
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    const PlayerRecord& r = g_state.players[p];
    if (!r.active || r.is_npc) continue;
    if (g_traffic.players[p].host_state == TRAFFIC_HOST_UNKNOWN && !player_eligible(p)) continue;
    int32_t k = p;
    // With server-side traffic the best ping goes first, and a sitting host gets 40 ms of credit.
    // A host with ping 90 has key 50 and comes before a newcomer with 60, so small changes in ping
    // do not move the role.
    if (g_config.server_side_traffic) k = r.ping - (g_traffic.players[p].host_state == TRAFFIC_HOST_YES ? 40 : 0);
    // Insertion keeps slot order among equal keys.
    int at = n;
    while (at > 0 && key[at - 1] > k) {
      order[at] = order[at - 1];
      key[at] = key[at - 1];
      --at;
    }
    order[at] = p;
    key[at] = k;
    ++n;
  }
  bool host[MAX_PLAYER_IDS] = {};
  float radius = g_config.traffic_radius;
  for (int i = 0; i < n; ++i) {
    int32_t p = order[i];
    // Players who cannot host now keep host = false, but the last loop still handles them, so they
    // hear that they lost the role.
    if (!traffic_player_host_eligible(p)) continue;
    // With a radius of 100, a sitting host gives way only to a chosen host closer than 80, while a
    // new one needs 120 clear. Players walking near the limit therefore do not flip between the
    // roles.
    float spacing = radius * (g_traffic.players[p].host_state == TRAFFIC_HOST_YES ? 0.8f : 1.2f);
    bool crowded = false;
    // Looking at earlier entries is enough, because host[] is decided in this same order.
    for (int j = 0; j < i && !crowded; ++j) {
      int32_t q = order[j];
      crowded = host[q] && g_state.players[q].world == g_state.players[p].world &&
                distance(g_state.players[q].pos, g_state.players[p].pos) < spacing;
    }
    host[p] = !crowded;
  }
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    const PlayerRecord& r = g_state.players[p];
    if (!r.active || r.is_npc || r.is_bot) continue;
    TrafficPlayerState& t = g_traffic.players[p];
    if (t.host_state == TRAFFIC_HOST_UNKNOWN && !player_eligible(p)) continue;
    t.host_state = host[p] ? TRAFFIC_HOST_YES : TRAFFIC_HOST_NO;
    uint8_t flags = status_flags(p);
    if (flags == t.last_status) continue;
    // Rules go out ahead of the status that may make the player a host.
    traffic_rules_send_if_stale(p);
    status_send(p, flags);
    t.last_status = flags;
  }
}

void traffic_ownership_pass(uint32_t now_ms) {
  // Presence is tested at each step, not collected beforehand, because entity_own can remove
  // entities while the loops run.
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i)
    if (g_traffic.peds[i].head.present) entity_own(TRAFFIC_KIND_PED, i, now_ms);
  for (int i = 0; i < TRAFFIC_MAX_CARS; ++i)
    if (g_traffic.cars[i].head.present) entity_own(TRAFFIC_KIND_CAR, i, now_ms);
}

// Brings each player's known_by bits in line with where he is. Owned entities are passed over,
// since the owner's game already has them.
void traffic_streaming_pass() {
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (!net_out_player_active(p)) continue;
    bool takes_part = player_eligible(p) && g_traffic.players[p].host_state != TRAFFIC_HOST_UNKNOWN;
    int sent = 0;
    // Cars come before peds and both draw on the same allowance, so a crowded road can put peds
    // off to a later pass.
    for (uint8_t kind : {TRAFFIC_KIND_CAR, TRAFFIC_KIND_PED}) {
      for (int id = 0; id < pool_size(kind); ++id) {
        TrafficHead* h = present_head(kind, id);
        if (!h || h->owner == p) continue;
        bool same_world = h->world == g_state.players[p].world;
        float d = distance(g_state.players[p].pos, entity_pos(kind, id));
        if (knows(*h, p)) {
          // Removals are not limited in number. A player who stops taking part loses all he knows
          // except what he owns.
          if (!takes_part || !same_world || d > STREAM_OUT) {
            send_gone(kind, id, p);
            set_known(*h, p, false);
          }
        } else if (takes_part && same_world && d < STREAM_IN && sent < STREAM_NEW_PER_PASS) {
          send_appear(kind, id, p);
          ++sent;
        }
      }
    }
  }
}

void traffic_entity_remove(uint8_t kind, int id, const char* reason) {
  TrafficHead* h = present_head(kind, id);
  if (!h) return;
  // The search for the closest player serves only the log line, so it is skipped when debugging is
  // off. It needs the record, which is cleared further down.
  if (g_config.traffic_debug) {
    WorldVec3 pos = entity_pos(kind, id);
    Candidate near = nearest_candidate(h->world, pos);
    traffic_debug_log("DESTROY %s %d vw=%d owner=%d reason=%s pos=(%.0f %.0f %.0f) closest player=%d at %.0fm",
             kind_name(kind), id, h->world, h->owner, reason, pos.x, pos.y, pos.z, near.player,
             near.player < 0 ? -1.0 : static_cast<double>(near.plain));
  }
  // Has to run before the record is cleared, as the clear wipes both known_by and owner.
  for (int p = 0; p < MAX_PLAYER_IDS; ++p)
    if ((knows(*h, p) || h->owner == p) && net_out_player_active(p)) send_gone(kind, id, p);
  if (kind == TRAFFIC_KIND_CAR) {
    world_player_attachments_to_end(PLAYER_ATTACH_TRAFFIC, id);
    world_object_attachments_to_end(OBJECT_ATTACH_TRAFFIC, id);
  }
  // Cleared before the script event, so a handler that removes the same id again finds nothing
  // present and the call returns at once.
  entity_clear(kind, id);
  if (kind == TRAFFIC_KIND_PED) {
    script_element_data_remove_entity(SCRIPT_ELEMENT_TRAFFIC_PED, id);
    script_event_traffic_ped_removed(id);
  } else {
    script_element_data_remove_entity(SCRIPT_ELEMENT_TRAFFIC_VEHICLE, id);
    script_event_traffic_vehicle_removed(id);
  }
  // Riders cannot outlive their car. They are found through their own images, so it does not
  // matter that the car is already cleared.
  if (kind == TRAFFIC_KIND_CAR) {
    for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i)
      if (ped_in_car(i, id)) traffic_entity_remove(TRAFFIC_KIND_PED, i, "its car was removed");
  }
}

// The passes run in this order so that fresh host states and owners are in place before streaming
// looks at them. A raised flag runs the election or ownership pass on the next step without
// waiting for its interval.
void traffic_step(uint32_t now_ms) {
  if (g_traffic.election_now || now_ms - g_traffic.last_election > ELECTION_MS - 1) {
    g_traffic.election_now = 0;
    g_traffic.last_election = now_ms;
    traffic_host_election();
  }
  if (g_traffic.ownership_now || now_ms - g_traffic.last_ownership >= PASS_MS) {
    g_traffic.ownership_now = 0;
    g_traffic.last_ownership = now_ms;
    traffic_ownership_pass(now_ms);
  }
  if (now_ms - g_traffic.last_streaming >= PASS_MS) {
    g_traffic.last_streaming = now_ms;
    traffic_streaming_pass();
  }
  if (now_ms - g_traffic.last_police >= POLICE_MS) {
    g_traffic.last_police = now_ms;
    traffic_police_targeting();
  }
  if (now_ms - g_traffic.last_cleanup > CLEANUP_MS - 1) {
    g_traffic.last_cleanup = now_ms;
    traffic_converted_cleanup(now_ms);
  }
}

// Removes every trace of the slot, since the next player to get it must not be taken to know
// entities he was never sent. His entities are left without an owner, and the early ownership pass
// hands them on or removes them.
void traffic_player_left(int32_t slot) {
  if (!slot_ok(slot)) return;
  TrafficPlayerState& t = g_traffic.players[slot];
  t.host_state = TRAFFIC_HOST_UNKNOWN;
  t.last_status = 255;
  t.rule_version = -1;
  t.suspended = 0;
  for (uint8_t kind : {TRAFFIC_KIND_PED, TRAFFIC_KIND_CAR}) {
    for (int id = 0; id < pool_size(kind); ++id) {
      TrafficHead* h = head_of(kind, id);
      set_known(*h, slot, false);
      if (h->present && h->owner == slot) h->owner = -1;
    }
  }
  g_traffic.ownership_now = 1;
}

// A first byte of zero means the player has suspended his traffic. Repeating the current state
// does nothing; a change forces a new election and ownership pass on the next step.
void traffic_handle_status(int32_t slot, const uint8_t* payload, size_t size) {
  if (!slot_ok(slot) || size < 10) return;
  uint8_t suspended = payload[0] == 0 ? 1 : 0;
  TrafficPlayerState& t = g_traffic.players[slot];
  if (t.suspended == suspended) return;
  t.suspended = suspended;
  t.host_state = TRAFFIC_HOST_REDECIDE;
  t.last_status = 255;
  g_traffic.election_now = 1;
  g_traffic.ownership_now = 1;
}

// Malformed messages and players who cannot host get no reply, while a valid request that finds no
// slot or a switched-off kind is answered with a refusal. Other players learn of the new entity
// from the streaming pass.
void traffic_create_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms) {
  if (!traffic_player_host_eligible(slot) || size < 3) return;
  uint8_t kind = payload[0];
  if (kind > TRAFFIC_KIND_CAR) return;
  size_t bytes = static_cast<size_t>(image_size(kind));
  if (size < 3 + bytes) return;
  uint16_t ref = get_u16(payload + 1);
  const uint8_t* image = payload + 3;
  int32_t world = g_state.players[slot].world;
  // A ped in a vehicle is let in even where peds are off, as long as cars are on: cars would
  // otherwise have no drivers.
  bool allowed = kind_on(world, kind) ||
                 (kind == TRAFFIC_KIND_PED && image[PED_VEH_STATE] != 0 && any_on(world));
  int id = -1;
  if (allowed) {
    for (int i = 0; i < pool_size(kind) && id < 0; ++i)
      if (!head_of(kind, i)->present) id = i;
  }
  if (id < 0) {
    reply_created(slot, kind, ref, TRAFFIC_REFUSED);
    return;
  }
  entity_clear(kind, id);
  TrafficHead& h = *head_of(kind, id);
  h.present = 1;
  h.world = world;
  h.owner = slot;
  h.last_report = now_ms;
  uint8_t* dst = image_of(kind, id);
  memcpy(dst, image, bytes);
  // The image arrives with whatever id the creator had in it. It must hold the server's id before
  // it is streamed to others.
  put_u16(dst + (kind == TRAFFIC_KIND_PED ? PED_ID : CAR_ID), static_cast<uint16_t>(id));
  // The creator already has the entity, and the bit makes him receive later owner changes should
  // it move to somebody else.
  set_known(h, slot, true);
  // The id goes out before the script event, so anything a handler sends about the entity arrives
  // after the creator has been told its id.
  reply_created(slot, kind, ref, static_cast<uint16_t>(id));
  if (kind == TRAFFIC_KIND_PED)
    script_event_traffic_ped_created(id, slot);
  else
    script_event_traffic_vehicle_created(id, slot);
}

void traffic_handle_create(int32_t slot, const uint8_t* payload, size_t size) {
  traffic_create_at(slot, payload, size, clock_ms());
}

// Works in three stages: store the records the sender owns, forward them to players who know the
// entity, then raise script events. A bad count or a short message is dropped whole, but a record
// for an entity he does not own is only skipped.
void traffic_reports_at(int32_t slot, uint8_t kind, const uint8_t* payload, size_t size, uint32_t now_ms) {
  if (!slot_ok(slot) || size < 1) return;
  size_t rec = kind == TRAFFIC_KIND_PED ? TRAFFIC_PED_REPORT : TRAFFIC_CAR_REPORT;
  int count = payload[0];
  int limit = kind == TRAFFIC_KIND_PED ? MAX_PED_REPORTS : MAX_CAR_REPORTS;
  if (count > limit || size < 1 + static_cast<size_t>(count) * rec) return;
  int accepted[MAX_PED_REPORTS];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* r = payload + 1 + static_cast<size_t>(i) * rec;
    int id = get_u16(r);
    TrafficHead* h = present_head(kind, id);
    if (!h || h->owner != slot) continue;
    // A report has the layout of the image from the id onward, so it is copied straight over that
    // part. What lies before it, such as ped type, car model and colours, stays as it was at
    // creation.
    memcpy(image_of(kind, id) + (kind == TRAFFIC_KIND_PED ? PED_ID : CAR_ID), r, rec);
    h->last_report = now_ms;
    accepted[n++] = id;
  }
  if (n == 0) return;
  uint8_t id_byte = kind == TRAFFIC_KIND_PED ? ID_TRAFFIC_146 : ID_TRAFFIC_147;
  uint8_t buf[1 + MAX_PED_REPORTS * TRAFFIC_PED_REPORT];
  // Each player gets his own message, holding only the entities he has been sent. If he knows none
  // of them, nothing goes out.
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (p == slot || !net_out_player_active(p)) continue;
    size_t len = 1;
    uint8_t c = 0;
    for (int i = 0; i < n; ++i) {
      if (!knows(*head_of(kind, accepted[i]), p)) continue;
      memcpy(buf + len, image_of(kind, accepted[i]) + (kind == TRAFFIC_KIND_PED ? PED_ID : CAR_ID), rec);
      len += rec;
      ++c;
    }
    if (c == 0) continue;
    buf[0] = c;
    net_out_to_player(p, id_byte, buf, len);
  }
  // A handler may remove entities of this message: each is looked at again.
  for (int i = 0; i < n; ++i) {
    if (!present_head(kind, accepted[i])) continue;
    if (kind == TRAFFIC_KIND_CAR) {
      TrafficCarRecord& car = g_traffic.cars[accepted[i]];
      // The flag stays set in later reports, so wreck_reported limits the event to one for each
      // car. Clearing the slot resets it for the next car.
      if ((car.image[CAR_FLAGS] & CAR_FLAG_WRECKED) && !car.wreck_reported) {
        car.wreck_reported = 1;
        script_event_traffic_vehicle_wrecked(accepted[i]);
      }
    } else {
      TrafficPedRecord& ped = g_traffic.peds[accepted[i]];
      if (ped.image[PED_LIFE] == TRAFFIC_DEAD && !ped.death_reported) {
        ped.death_reported = 1;
        // A shot 9999 ms ago still earns the credit, one 10000 ms ago does not. Without a recent
        // shooter the event carries -1.
        bool recent = ped.last_shooter >= 0 && now_ms - ped.last_shot <= DEATH_CREDIT_MS;
        script_event_traffic_ped_death(accepted[i], recent ? ped.last_shooter : -1);
      }
    }
  }
}

void traffic_handle_ped_reports(int32_t slot, const uint8_t* payload, size_t size) {
  traffic_reports_at(slot, TRAFFIC_KIND_PED, payload, size, clock_ms());
}
void traffic_handle_car_reports(int32_t slot, const uint8_t* payload, size_t size) {
  traffic_reports_at(slot, TRAFFIC_KIND_CAR, payload, size, clock_ms());
}

// Only the current owner can have an entity removed, so a late message from a former owner has no
// effect after a hand-over.
void traffic_handle_gone(int32_t slot, const uint8_t* payload, size_t size) {
  if (!slot_ok(slot) || size < 3 || payload[0] > TRAFFIC_KIND_CAR) return;
  uint8_t kind = payload[0];
  TrafficHead* h = present_head(kind, get_u16(payload + 1));
  if (!h || h->owner != slot) return;
  set_known(*h, slot, false);
  traffic_entity_remove(kind, get_u16(payload + 1), "owner's game removed it");
}

// Turns a traffic car into a server vehicle for a player beside it. All checks come before any
// change, so a rejected claim leaves the car as it was. Being a traffic host is not required: a
// suspended player may claim too.
void traffic_handle_claim(int32_t slot, const uint8_t* payload, size_t size) {
  if (!slot_ok(slot) || size < 2) return;
  int car = get_u16(payload);
  if (!player_eligible(slot)) {
    traffic_debug_log("CLAIM car %d by %d REJECTED: player not eligible", car, slot);
    return;
  }
  TrafficHead* h = present_head(TRAFFIC_KIND_CAR, car);
  if (!h) {
    traffic_debug_log("CLAIM car %d by %d REJECTED: no such traffic car", car, slot);
    return;
  }
  const PlayerRecord& pl = g_state.players[slot];
  if (pl.world != h->world) {
    traffic_debug_log("CLAIM car %d by %d REJECTED: other world", car, slot);
    return;
  }
  const uint8_t* image = g_traffic.cars[car].image;
  WorldVec3 pos = get_pos(image + CAR_POS);
  float d = distance(pl.pos, pos);
  // A position that is no number compares as near to everything.
  if (!(d <= CLAIM_RANGE)) {
    traffic_debug_log("CLAIM car %d by %d REJECTED: player at (%.0f %.0f %.0f) is %.1fm from the car at (%.0f %.0f %.0f), owner=%d",
             car, slot, pl.pos.x, pl.pos.y, pl.pos.z, static_cast<double>(d), pos.x, pos.y, pos.z, h->owner);
    return;
  }
  // The model comes from the client: only a model a server vehicle may have
  // is turned into one.
  int32_t model = get_u16(image + CAR_MODEL);
  if (!world_vehicle_model_valid(model)) {
    traffic_debug_log("CLAIM car %d by %d REJECTED: model %d is not a vehicle model", car, slot, model);
    return;
  }
  // Made before the traffic car is touched; if no vehicle slot is free, the traffic car simply
  // carries on.
  int vehicle = world_vehicle_create(model, pos.x, pos.y, pos.z, car_angle(image), image[CAR_COLOUR1],
                                     image[CAR_COLOUR2], h->world);
  if (vehicle < 0) {
    traffic_debug_log("CLAIM car %d by %d REJECTED: no free vehicle slot", car, slot);
    return;
  }
  int32_t old_owner = h->owner;
  traffic_debug_log("CLAIM car %d by %d ACCEPTED (owner was %d)", car, slot, old_owner);
  VehicleRecord& v = g_state.world.vehicles[vehicle];
  float health = get_u16(image + CAR_HEALTH);
  v.health = health > VEHICLE_FULL_HEALTH ? VEHICLE_FULL_HEALTH : health;
  // Marks the vehicle for traffic_converted_cleanup, which looks at no others. The timer is zeroed
  // because an earlier vehicle in this slot may have left a value.
  v.delete_when_due = 1;
  g_traffic.unattended_since[vehicle] = 0;
  uint8_t buf[6];
  Writer w(buf, sizeof buf);
  w.u16(static_cast<uint16_t>(car));
  w.i32(vehicle);
  // The claimant is told even if the car was never streamed to him. This must come before the
  // clear below, which wipes the known_by bits.
  for (int p = 0; p < MAX_PLAYER_IDS; ++p)
    if ((p == slot || knows(*h, p)) && net_out_player_active(p)) net_out_to_player(p, ID_TRAFFIC_153, buf, sizeof buf);
  uint32_t now_ms = clock_ms();
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) {
    if (!ped_in_car(i, car)) continue;
    TrafficPedRecord& ped = g_traffic.peds[i];
    // The image is changed before the hand-over, because hand_over may send it to the claimant and
    // it must already name the new vehicle. From here on the ped no longer follows a traffic car
    // and is judged by its own position.
    ped.image[PED_VEH_STATE] = PED_IN_CONVERTED_CAR;
    put_u16(ped.image + PED_VEH, static_cast<uint16_t>(vehicle));
    hand_over(TRAFFIC_KIND_PED, i, slot, now_ms);
  }
  // The traffic car is gone as such: whatever scripts attached to it must
  // not pass to the next car that gets its id.
  world_player_attachments_to_end(PLAYER_ATTACH_TRAFFIC, car);
  world_object_attachments_to_end(OBJECT_ATTACH_TRAFFIC, car);
  // Cleared directly, not through traffic_entity_remove, which would send gone messages for a car
  // the clients were just told to convert. h and image now point at an empty record, so the lines
  // below use only copies.
  entity_clear(TRAFFIC_KIND_CAR, car);
  script_element_data_remove_entity(SCRIPT_ELEMENT_TRAFFIC_VEHICLE, car);
  traffic_debug_log("CONVERT traffic car %d -> vehicle %d (model %d) at (%.0f %.0f %.0f)", car, vehicle, model, pos.x, pos.y,
           pos.z);
  // Comes last so that a handler finds the vehicle, its riders and the freed traffic slot in their
  // final state.
  script_event_player_take_over_traffic_vehicle(slot, vehicle, car);
}

// Removes converted cars that nobody uses. A real player inside keeps one at any distance;
// otherwise an eligible player in the same world must be within 120 m.
void traffic_converted_cleanup(uint32_t now_ms) {
  WorldPools& w = g_state.world;
  for (int v = 0; v < w.vehicle_count && v < MAX_VEHICLES; ++v) {
    const VehicleRecord& rec = w.vehicles[v];
    if (rec.removed || !rec.delete_when_due) continue;
    bool attended = false;
    for (int p = 0; p < MAX_PLAYER_IDS && !attended; ++p) {
      const PlayerRecord& pl = g_state.players[p];
      if (!pl.active) continue;
      if (!pl.is_bot && !pl.is_npc && pl.vehicle == v) attended = true;
      if (player_eligible(p) && pl.world == rec.world && distance(pl.pos, rec.pos) <= ATTENDED_RANGE) attended = true;
    }
    uint32_t& since = g_traffic.unattended_since[v];
    if (attended) {
      since = 0;
      continue;
    }
    if (since == 0) {
      // Zero means that no timer is running, so a clock reading of exactly 0 is stored as 1.
      since = now_ms == 0 ? 1 : now_ms;
      continue;
    }
    // The 45 s count from the pass that first found the vehicle unattended, and any attended pass
    // in between starts them over.
    if (now_ms - since >= UNATTENDED_MS) {
      since = 0;
      world_vehicle_remove(v);
    }
  }
}

// Notes who shot and passes the hit to the owner, without changing any health here. A death shows
// only when the owner reports the ped dead, and last_shooter then decides who gets the credit.
void traffic_hit_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms) {
  if (!slot_ok(slot) || size < 10) return;
  int id = get_u16(payload);
  uint8_t body_part = payload[5];
  float damage;
  memcpy(&damage, payload + 6, 4);
  // The finite test is needed because a NaN would pass both comparisons.
  if (!std::isfinite(damage) || damage < 0.0f || damage > MAX_HIT_DAMAGE) return;
  // Peds and cars have separate id ranges that overlap, and the body part alone tells which pool
  // the id refers to.
  uint8_t kind = body_part == BODY_PART_CAR ? TRAFFIC_KIND_CAR : TRAFFIC_KIND_PED;
  TrafficHead* h = present_head(kind, id);
  if (!h || !slot_ok(h->owner) || g_state.players[slot].world != h->world) return;
  if (kind == TRAFFIC_KIND_PED) {
    TrafficPedRecord& ped = g_traffic.peds[id];
    // Hits on a body already reported dead are ignored, so they reach neither the owner nor the
    // scripts.
    if (ped.death_reported) return;
    ped.last_shooter = slot;
    ped.last_shot = now_ms;
  }
  if (slot != h->owner) {
    uint8_t out[10];
    memcpy(out, payload, sizeof out);
    // Puts the real sender into the relayed copy, replacing whatever these two bytes held.
    put_u16(out + 2, static_cast<uint16_t>(slot));
    net_out_to_player(h->owner, ID_TRAFFIC_151, out, sizeof out);
  }
  if (kind == TRAFFIC_KIND_PED) script_event_player_shoot_traffic_ped(slot, id, payload[4], body_part);
}

void traffic_handle_hit(int32_t slot, const uint8_t* payload, size_t size) {
  traffic_hit_at(slot, payload, size, clock_ms());
}

// Stored as well as relayed: players who know the car get it now, and send_appear gives the stored
// copy to those who meet the car later.
void traffic_handle_extra(int32_t slot, const uint8_t* payload, size_t size) {
  if (!slot_ok(slot) || size < 2 + TRAFFIC_CAR_EXTRA) return;
  int id = get_u16(payload);
  TrafficHead* h = present_head(TRAFFIC_KIND_CAR, id);
  if (!h || h->owner != slot) return;
  TrafficCarRecord& car = g_traffic.cars[id];
  memcpy(car.extra, payload + 2, TRAFFIC_CAR_EXTRA);
  car.extra_present = 1;
  for (int p = 0; p < MAX_PLAYER_IDS; ++p)
    if (p != slot && knows(*h, p) && net_out_player_active(p))
      net_out_to_player(p, ID_TRAFFIC_154, payload, 2 + TRAFFIC_CAR_EXTRA);
}

// Goes to the owner alone, since his game runs the entity. Without a present entity or an owner
// the command is dropped and not kept for later.
void traffic_command_send(uint8_t kind, int id, uint8_t command, float a, float b, float c, int32_t p, int32_t q) {
  TrafficHead* h = present_head(kind, id);
  if (!h || !slot_ok(h->owner)) return;
  uint8_t buf[24];
  Writer w(buf, sizeof buf);
  w.u8(kind);
  w.u16(static_cast<uint16_t>(id));
  w.u8(command);
  w.f32(a);
  w.f32(b);
  w.f32(c);
  w.i32(p);
  w.i32(q);
  net_out_to_player(h->owner, ID_TRAFFIC_COMMAND, buf, sizeof buf);
}

namespace {

// The wanted player an officer should chase, -1 none.
int32_t police_target_choose(int ped) {
  const TrafficPedRecord& r = g_traffic.peds[ped];
  int32_t owner = r.head.owner;
  // Officers in a vehicle are not directed, nor are those whose owner could not carry out the
  // command.
  if (r.image[PED_VEH_STATE] != 0 || !traffic_player_host_eligible(owner)) return -1;
  int wanted = 0;
  for (int p = 0; p < MAX_PLAYER_IDS; ++p)
    if (player_eligible(p) && g_state.players[p].wanted_level > 0) ++wanted;
  // Wanted players are counted across all worlds, and with fewer than two no officer is
  // redirected. The search below then considers only the officer's own world.
  if (wanted < 2) return -1;
  WorldVec3 pos = get_pos(r.image + PED_POS);
  int32_t best = -1;
  float best_d = 0.0f;
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    const PlayerRecord& pl = g_state.players[p];
    if (!player_eligible(p) || pl.wanted_level <= 0 || pl.world != r.head.world) continue;
    float d = distance(pl.pos, pos);
    if (d <= POLICE_RANGE && (best < 0 || d < best_d)) {
      best = p;
      best_d = d;
    }
  }
  // The owner himself is never returned as a target: -1 stands for leaving the officer without
  // one.
  if (best < 0 || best == owner) return -1;
  // An officer does not leave its own wanted owner for a player hardly farther away.
  const PlayerRecord& o = g_state.players[owner];
  // With the other player at 40 m, an owner up to 52 m away keeps the officer and one at 53 m
  // loses him.
  if (o.wanted_level > 0 && distance(o.pos, pos) <= best_d + POLICE_OWNER_MARGIN) return -1;
  return best;
}

}  // namespace

void traffic_police_targeting() {
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) {
    const TrafficPedRecord& r = g_traffic.peds[i];
    int32_t& stored = g_traffic.police_target[i];
    if (r.head.present && r.image[PED_TYPE] == PED_TYPE_POLICE && r.image[PED_LIFE] != TRAFFIC_DEAD) {
      int32_t target = police_target_choose(i);
      // The last choice is remembered so that a command goes out only when it changes, not every
      // second.
      if (target != stored) {
        stored = target;
        traffic_command_send(TRAFFIC_KIND_PED, i, COMMAND_TARGET, 0.0f, 0.0f, 0.0f, target, 0);
      }
      continue;
    }
    // The slot no longer holds a living officer. If a ped is still there, its owner is told to
    // drop the target; the stored value is reset either way, so the next officer with this id
    // starts without one.
    if (stored != -1 && r.head.present && traffic_player_host_eligible(r.head.owner))
      traffic_command_send(TRAFFIC_KIND_PED, i, COMMAND_TARGET, 0.0f, 0.0f, 0.0f, -1, 0);
    stored = -1;
  }
}
