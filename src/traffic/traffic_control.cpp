// Script control of the street traffic: switches, densities, spawn rules,
// commands to single entities and the lift bridge.
#include "traffic/traffic_control.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/net_buffer.h"
#include "server/clock.h"
#include "server/config.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

// Changes the shared traffic state in g_traffic and g_config on behalf of scripts and passes the
// result on to clients. An entity command is checked, written into the stored creation image and
// then sent as one 24-byte record to the owner, and for visible changes also to other players that
// know the entity. Spawn rules carry a version number, so a client with an old copy is found by
// comparing versions. The bridge is not ticked here: it is kept as a mode, a phase and the tick at
// which that phase held, and its position is worked out from those on demand.
constexpr const char* REASON_SWITCHED_OFF = "traffic switched off in its world";
constexpr const char* REASON_CLEARED = "ClearTraffic / traffic disabled";
constexpr double PI = 3.14159265358979323846;
constexpr uint16_t CAR_FULL_HEALTH = 1000;

// known_by holds one bit per player: player 10 is bit 2 of byte 1. The range of p is not checked
// here, so callers pass a valid player number.
bool knows(const TrafficHead& h, int p) { return (h.known_by[p >> 3] >> (p & 7)) & 1; }

// Doubles as the range check for ids that come from scripts: the result is null for an unknown
// kind, an id outside the table or an empty place. After a non-null result the 64-bit id can be
// narrowed to int without loss.
TrafficHead* present_head(uint8_t kind, int64_t id) {
  if (kind == TRAFFIC_KIND_PED) return traffic_ped_present(id) ? &g_traffic.peds[id].head : nullptr;
  if (kind == TRAFFIC_KIND_CAR) return traffic_car_present(id) ? &g_traffic.cars[id].head : nullptr;
  return nullptr;
}

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Copies bytes instead of storing through a cast pointer, because image fields are not aligned: a
// pedestrian's position starts at offset 5 and its heading at 17.
void put_i16(uint8_t* p, int16_t v) { memcpy(p, &v, 2); }
void put_pos(uint8_t* p, float x, float y, float z) {
  memcpy(p, &x, 4);
  memcpy(p + 4, &y, 4);
  memcpy(p + 8, &z, 4);
}

// Whole units clamped to the stored field's range before narrowing.
int64_t clamp_units(double v, int64_t low, int64_t high) {
  if (!(v > static_cast<double>(low))) return low;  // NaN too
  if (v >= static_cast<double>(high)) return high;
  return static_cast<int64_t>(v);
}

float clamp_float(double v, float low, float high) {
  if (!(v > low)) return low;  // NaN too
  if (v > high) return high;
  return static_cast<float>(v);
}

// Degrees folded into -180..180, so the stored radians x 10000 fit 16 bits.
double degrees_normalised(double degrees) {
  // fmod keeps the sign of its argument, so both ends need folding: 270 becomes -90 and -270
  // becomes 90. The largest result, 180 degrees, is 3.1416 radians and is stored as 31416, while
  // an unfolded 270 would need 47124 and not fit.
  double d = std::fmod(degrees, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return d;
}

// A velocity component as the client stores it: units x 1000 in 16 bits.
int16_t velocity_stored(float v) {
  // Out-of-range speeds stick at the limit instead of wrapping: 40 units scale to 40000 and are
  // stored as 32767, where a plain narrowing would turn them into a negative speed.
  return static_cast<int16_t>(clamp_units(static_cast<double>(v) * TRAFFIC_VELOCITY_SCALE, INT16_MIN, INT16_MAX));
}

bool command_known(uint8_t kind, uint8_t command) {
  // The range test relies on the command numbers from POSITION to MODEL being consecutive and all
  // meant for pedestrians. A command inserted between them would be accepted for pedestrians
  // without further change.
  if (kind == TRAFFIC_KIND_PED) return (command >= TRAFFIC_CMD_POSITION && command <= TRAFFIC_CMD_MODEL) || command == TRAFFIC_CMD_TARGET;
  switch (command) {
    case TRAFFIC_CMD_POSITION:
    case TRAFFIC_CMD_HEADING:
    case TRAFFIC_CMD_HEALTH:
    case TRAFFIC_CMD_COLOURS:
    case TRAFFIC_CMD_EXPLODE:
    case TRAFFIC_CMD_VELOCITY:
    case TRAFFIC_CMD_FIX:
      return true;
    default:
      return false;
  }
}

// The numbers a command carries must be usable: a position or heading that
// is no number would travel to the owner's game and poison every distance.
bool command_numbers_ok(uint8_t command, float a, float b, float c) {
  switch (command) {
    case TRAFFIC_CMD_POSITION:
    case TRAFFIC_CMD_VELOCITY:
      return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
    case TRAFFIC_CMD_HEADING:
    case TRAFFIC_CMD_HEALTH:
    case TRAFFIC_CMD_ARMOUR:
      return std::isfinite(a);
    default:
      return true;
  }
}

// Writes the part of a command that the pedestrian's image keeps. The casts of p lose nothing
// because command_ints_ok has already limited it to 8 or 16 bits. A target has no case here, so it
// leaves the image alone and travels in the message.
void ped_store(TrafficPedRecord& r, uint8_t command, float a, float b, float c, int32_t p) {
  uint8_t* im = r.image;
  switch (command) {
    case TRAFFIC_CMD_POSITION:
      put_pos(im + TRAFFIC_PED_AT_POS, a, b, c);
      break;
    case TRAFFIC_CMD_HEADING: {
      double radians = degrees_normalised(a) * PI / 180.0;
      put_i16(im + TRAFFIC_PED_AT_HEADING,
              static_cast<int16_t>(clamp_units(std::lround(radians * TRAFFIC_HEADING_SCALE), INT16_MIN, INT16_MAX)));
      break;
    }
    case TRAFFIC_CMD_HEALTH:
      im[TRAFFIC_PED_AT_HEALTH] = static_cast<uint8_t>(clamp_units(a, 0, 255));
      break;
    case TRAFFIC_CMD_ARMOUR:
      im[TRAFFIC_PED_AT_ARMOUR] = static_cast<uint8_t>(clamp_units(a, 0, 255));
      break;
    case TRAFFIC_CMD_WEAPON:
      im[TRAFFIC_PED_AT_WEAPON] = static_cast<uint8_t>(p);
      break;
    case TRAFFIC_CMD_KILL:
      im[TRAFFIC_PED_AT_HEALTH] = 0;
      break;
    case TRAFFIC_CMD_MODEL:
      put_u16(im + TRAFFIC_PED_AT_MODEL, static_cast<uint16_t>(p));
      break;
    default:
      break;
  }
}

// The car's counterpart of ped_store, with the same need for checked integers. A car heading falls
// through to the default: the stored direction stays as it was and the angle goes out in the
// message.
void car_store(TrafficCarRecord& r, uint8_t command, float a, float b, float c, int32_t p, int32_t q) {
  uint8_t* im = r.image;
  switch (command) {
    case TRAFFIC_CMD_POSITION:
      put_pos(im + TRAFFIC_CAR_AT_POS, a, b, c);
      break;
    case TRAFFIC_CMD_HEALTH:
      put_u16(im + TRAFFIC_CAR_AT_HEALTH, static_cast<uint16_t>(clamp_units(a, 0, 65535)));
      break;
    case TRAFFIC_CMD_COLOURS:
      im[TRAFFIC_CAR_AT_COLOUR1] = static_cast<uint8_t>(p);
      im[TRAFFIC_CAR_AT_COLOUR2] = static_cast<uint8_t>(q);
      break;
    case TRAFFIC_CMD_EXPLODE:
      put_u16(im + TRAFFIC_CAR_AT_HEALTH, 0);
      break;
    case TRAFFIC_CMD_VELOCITY:
      put_i16(im + TRAFFIC_CAR_AT_VELOCITY, velocity_stored(a));
      put_i16(im + TRAFFIC_CAR_AT_VELOCITY + 2, velocity_stored(b));
      put_i16(im + TRAFFIC_CAR_AT_VELOCITY + 4, velocity_stored(c));
      break;
    case TRAFFIC_CMD_FIX:
      put_u16(im + TRAFFIC_CAR_AT_HEALTH, CAR_FULL_HEALTH);
      // A fixed car loses its extra block together with its old health. The bytes are zeroed along
      // with the flag, so no old content is left in the record.
      r.extra_present = 0;
      memset(r.extra, 0, sizeof r.extra);
      break;
    default:
      break;
  }
}

// Fields the image keeps in 8 or 16 bits take only values that fit.
bool command_ints_ok(uint8_t kind, uint8_t command, int32_t p, int32_t q) {
  if (command == TRAFFIC_CMD_WEAPON) return p >= 0 && p <= 255;
  if (command == TRAFFIC_CMD_MODEL) return p >= 0 && p <= 65535;
  if (kind == TRAFFIC_KIND_CAR && command == TRAFFIC_CMD_COLOURS) return p >= 0 && p <= 255 && q >= 0 && q <= 255;
  if (command == TRAFFIC_CMD_TARGET) return p >= -1 && p < MAX_PLAYER_IDS;
  return true;
}

void command_write(uint8_t* buf, uint8_t kind, int id, uint8_t command, float a, float b, float c, int32_t p, int32_t q) {
  // The fields add up to 24 bytes: 1 + 2 + 1 for kind, id and command, 12 for the floats and 8 for
  // the integers. The caller's buffer must be at least that large.
  Writer w(buf, 24);
  w.u8(kind);
  w.u16(static_cast<uint16_t>(id));
  w.u8(command);
  w.f32(a);
  w.f32(b);
  w.f32(c);
  w.i32(p);
  w.i32(q);
}

// Removes the named kinds from one world and leaves other worlds alone. Cars go first, and
// presence is tested again for each pedestrian afterwards. When both kinds are named the
// pedestrians' vehicle state is not looked at, so those in cars go too.
void remove_world_traffic(int32_t world, bool peds, bool cars, const char* reason) {
  if (cars) {
    for (int i = 0; i < TRAFFIC_MAX_CARS; ++i)
      if (traffic_car_present(i) && g_traffic.cars[i].head.world == world) traffic_entity_remove(TRAFFIC_KIND_CAR, i, reason);
  }
  if (!peds) return;
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) {
    if (!traffic_ped_present(i) || g_traffic.peds[i].head.world != world) continue;
    // With cars still running, a passenger stays with its car.
    if (!cars && g_traffic.peds[i].image[TRAFFIC_PED_AT_VEH_STATE] != TRAFFIC_VEH_ON_FOOT) continue;
    traffic_entity_remove(TRAFFIC_KIND_PED, i, reason);
  }
}

TrafficWorldSwitch* world_entry(int32_t world) {
  for (int i = 0; i < g_traffic.world_switch_count && i < TRAFFIC_MAX_WORLD_SWITCHES; ++i)
    if (g_traffic.world_switches[i].world == world) return &g_traffic.world_switches[i];
  return nullptr;
}

void rules_changed() {
  // The version must rise before the rules go out, because traffic_rules_send_to stamps the
  // current version on the player. Players still joining are skipped here, keep their older number
  // and are caught later by traffic_rules_send_if_stale.
  ++g_traffic.rule_version;
  for (int p = 0; p < MAX_PLAYER_IDS; ++p)
    if (net_out_join_complete(p)) traffic_rules_send_to(p);
}

// ---- Bridge -------------------------------------------------------------------

int32_t clamp_cycle(int64_t ms) {
  if (ms < TRAFFIC_BRIDGE_CYCLE_MIN) return TRAFFIC_BRIDGE_CYCLE_MIN;
  if (ms > TRAFFIC_BRIDGE_CYCLE_MAX) return TRAFFIC_BRIDGE_CYCLE_MAX;
  return static_cast<int32_t>(ms);
}

// Phases are kept below a cycle or a few cycles, far inside 32 bits; they
// are computed in 64 bits, where a sum of a phase and a long wait or a
// phase times a new cycle length fits.
int32_t phase_narrow(int64_t phase) {
  if (phase < 0) return 0;
  if (phase > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(phase);
}

void bridge_send(int32_t player, uint32_t now_ms) {
  uint8_t buf[9];
  Writer w(buf, sizeof buf);
  w.u8(g_traffic.bridge.mode);
  w.i32(g_traffic.bridge.cycle_ms);
  w.i32(traffic_bridge_phase(now_ms));
  net_out_to_player(player, ID_WORLD_159, buf, sizeof buf);
}

// Callers must work out the phase before calling, since traffic_bridge_phase reads the mode and
// stored_tick that are overwritten here. Phase and tick change together because a later phase is
// phase_ms plus the time since stored_tick. Joined players are told at once.
void bridge_store(uint8_t mode, int64_t phase, uint32_t now_ms) {
  TrafficBridge& b = g_traffic.bridge;
  b.mode = mode;
  b.phase_ms = phase_narrow(phase);
  b.stored_tick = now_ms;
  for (int p = 0; p < MAX_PLAYER_IDS; ++p)
    if (net_out_join_complete(p)) bridge_send(p, now_ms);
}

// The clamp keeps the height within 0..25 whatever rounding does, so opening and closing can
// divide it by the top height and get a fraction between 0 and 1.
float bridge_height_now(uint32_t now_ms) {
  float h = traffic_bridge_height(traffic_bridge_phase(now_ms), g_traffic.bridge.cycle_ms);
  if (h < 0.0f) return 0.0f;
  return h > TRAFFIC_BRIDGE_TOP ? TRAFFIC_BRIDGE_TOP : h;
}

}  // namespace

// ---- Entities ---------------------------------------------------------------

bool traffic_ped_present(int64_t id) { return id >= 0 && id < TRAFFIC_MAX_PEDS && g_traffic.peds[id].head.present; }
bool traffic_car_present(int64_t id) { return id >= 0 && id < TRAFFIC_MAX_CARS && g_traffic.cars[id].head.present; }

int traffic_ped_count() {
  int n = 0;
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) n += g_traffic.peds[i].head.present ? 1 : 0;
  return n;
}
int traffic_car_count() {
  int n = 0;
  for (int i = 0; i < TRAFFIC_MAX_CARS; ++i) n += g_traffic.cars[i].head.present ? 1 : 0;
  return n;
}

// The image holds the forward direction as two 16-bit components, where 32767 stands for 1. With x
// = 0 and y = -32767 the result is 90 degrees; with y = 32767 atan2 gives -90, which is lifted to
// 270.
float traffic_car_angle_of(const uint8_t* image) {
  int16_t y, x;
  memcpy(&y, image + TRAFFIC_CAR_AT_DIR_Y, 2);
  memcpy(&x, image + TRAFFIC_CAR_AT_DIR_X, 2);
  double a = std::atan2(-(y / 32767.0), x / 32767.0) * 180.0 / PI;
  if (a < 0) a += 360.0;
  return static_cast<float>(a);
}

// All checks come before the first write, so a refused command leaves the image unchanged and
// sends nothing. The image is updated even when the entity has no owner at the moment; the command
// then counts through the stored state alone.
bool traffic_command(uint8_t kind, int64_t id, uint8_t command, float a, float b, float c, int32_t p, int32_t q) {
  TrafficHead* h = present_head(kind, id);
  if (!h || !command_known(kind, command) || !command_numbers_ok(command, a, b, c) || !command_ints_ok(kind, command, p, q))
    return false;
  int n = static_cast<int>(id);
  if (kind == TRAFFIC_KIND_PED)
    ped_store(g_traffic.peds[n], command, a, b, c, p);
  else
    car_store(g_traffic.cars[n], command, a, b, c, p, q);
  uint8_t buf[24];
  command_write(buf, kind, n, command, a, b, c, p, q);
  int32_t owner = h->owner;
  if (owner >= 0 && owner < MAX_PLAYER_IDS) net_out_to_player(owner, ID_TRAFFIC_COMMAND, buf, sizeof buf);
  // A new model, new colours or a repaired body is seen by everybody near,
  // not only by the game that drives the entity.
  if (command == TRAFFIC_CMD_MODEL || command == TRAFFIC_CMD_COLOURS || command == TRAFFIC_CMD_FIX) {
    // The owner is passed over because it has just been sent the same bytes; sending again would
    // make it carry out the command twice.
    for (int pl = 0; pl < MAX_PLAYER_IDS; ++pl)
      if (pl != owner && knows(*h, pl) && net_out_player_active(pl)) net_out_to_player(pl, ID_TRAFFIC_COMMAND, buf, sizeof buf);
  }
  return true;
}

void traffic_clear_by_script() {
  for (int i = 0; i < TRAFFIC_MAX_CARS; ++i) traffic_entity_remove(TRAFFIC_KIND_CAR, i, REASON_CLEARED);
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) traffic_entity_remove(TRAFFIC_KIND_PED, i, REASON_CLEARED);
}

// ---- Switches, densities, radius ----------------------------------------------

void traffic_world_switch(int32_t world, bool peds, bool cars, bool on) {
  uint8_t value = on ? 1 : 0;
  if (world == 0) {
    if (peds) g_traffic.peds_on = value;
    if (cars) g_traffic.cars_on = value;
    if (on) g_config.traffic_sync = 1;
  } else {
    TrafficWorldSwitch* e = world_entry(world);
    if (!e) {
      // Switching off a world that has no entry returns at once, and so does switching on when the
      // table is full. A new entry starts with both kinds off, so turning on cars alone in a fresh
      // world does not bring pedestrians with it.
      if (!on || g_traffic.world_switch_count >= TRAFFIC_MAX_WORLD_SWITCHES) return;
      e = &g_traffic.world_switches[g_traffic.world_switch_count++];
      *e = TrafficWorldSwitch{world, 0, 0};
    }
    if (peds) e->peds_on = value;
    if (cars) e->cars_on = value;
  }
  if (!on) remove_world_traffic(world, peds, cars, REASON_SWITCHED_OFF);
  traffic_settings_changed();
}

// The early return matters when the switch is already on: repeating the call does not turn a kind
// back on that a script has switched off. A real change from off to on does set both kinds.
void traffic_enabled_set(bool on) {
  if ((g_config.traffic_sync != 0) == on) return;
  g_config.traffic_sync = on ? 1 : 0;
  if (on) {
    g_traffic.peds_on = 1;
    g_traffic.cars_on = 1;
  } else {
    remove_world_traffic(0, true, true, REASON_SWITCHED_OFF);
  }
  traffic_settings_changed();
}

bool traffic_enabled() { return g_config.traffic_sync != 0; }

void traffic_density_set(double peds, double cars) {
  g_config.traffic_ped_density = clamp_float(peds, 0.0f, TRAFFIC_DENSITY_MAX);
  g_config.traffic_car_density = clamp_float(cars, 0.0f, TRAFFIC_DENSITY_MAX);
  traffic_settings_changed();
}

void traffic_radius_set(double radius) { g_config.traffic_radius = clamp_float(radius, TRAFFIC_RADIUS_MIN, TRAFFIC_RADIUS_MAX); }

// ---- Spawn rules --------------------------------------------------------------

bool traffic_rule_ped_class_valid(int64_t ped_class) {
  return (ped_class >= 0 && ped_class <= 3) || (ped_class >= 11 && ped_class <= 19);
}

int32_t traffic_rule_add(uint8_t kind, uint8_t ped_class, int64_t percent, int32_t model, bool has_area, float x1,
                         float y1, float x2, float y2) {
  if (g_traffic.rule_count >= TRAFFIC_MAX_RULES) {
    printf("TRAFFIC: spawn rule refused - the limit is %d rules\n", TRAFFIC_MAX_RULES);
    return -1;
  }
  TrafficSpawnRule& r = g_traffic.rules[g_traffic.rule_count++];
  r = TrafficSpawnRule{};
  // Ids keep counting up and are not handed out again after a removal, so an old id held by a
  // script cannot hit a newer rule until traffic_rules_reset starts the count again.
  r.id = g_traffic.next_rule_id++;
  r.kind = kind;
  r.ped_class = ped_class;
  // Clamped while still 64 bits wide: 300 becomes 100, whereas narrowing first would leave 44.
  r.percent = static_cast<uint8_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  r.model = model;
  if (has_area) {
    r.has_area = 1;
    r.min_x = x1 < x2 ? x1 : x2;
    r.max_x = x1 < x2 ? x2 : x1;
    r.min_y = y1 < y2 ? y1 : y2;
    r.max_y = y1 < y2 ? y2 : y1;
  }
  rules_changed();
  return r.id;
}

bool traffic_rule_remove(int64_t rule_id) {
  for (int i = 0; i < g_traffic.rule_count; ++i) {
    if (g_traffic.rules[i].id != rule_id) continue;
    // Later rules move down one place, which keeps the list free of gaps and the remaining rules
    // in their order. Message 237 sends them in that order.
    for (int j = i + 1; j < g_traffic.rule_count; ++j) g_traffic.rules[j - 1] = g_traffic.rules[j];
    --g_traffic.rule_count;
    rules_changed();
    return true;
  }
  return false;
}

void traffic_rules_clear() {
  if (g_traffic.rule_count == 0) return;
  g_traffic.rule_count = 0;
  rules_changed();
}

void traffic_rules_send_to(int32_t player) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return;
  // Sized for a full list, 1 + 48 x 24 = 1153 bytes, though just the written part is sent. An
  // empty list still goes out as a single zero byte, so a client learns that its rules are gone.
  uint8_t buf[1 + TRAFFIC_MAX_RULES * TRAFFIC_RULE_BYTES];
  Writer w(buf, sizeof buf);
  int n = g_traffic.rule_count;
  w.u8(static_cast<uint8_t>(n));
  for (int i = 0; i < n; ++i) {
    const TrafficSpawnRule& r = g_traffic.rules[i];
    w.u8(r.kind);
    w.u8(r.ped_class);
    w.u8(r.percent);
    w.u8(r.has_area);
    w.i32(r.model);
    w.f32(r.min_x);
    w.f32(r.min_y);
    w.f32(r.max_x);
    w.f32(r.max_y);
  }
  net_out_to_player(player, ID_TRAFFIC_237, buf, w.size());
  g_traffic.players[player].rule_version = g_traffic.rule_version;
}

void traffic_rules_send_if_stale(int32_t player) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return;
  if (g_traffic.players[player].rule_version != g_traffic.rule_version) traffic_rules_send_to(player);
}

void traffic_rules_reset() {
  g_traffic.rule_count = 0;
  g_traffic.next_rule_id = 1;
  g_traffic.rule_version = 1;
}

// ---- Lift bridge ----------------------------------------------------------------

int32_t traffic_bridge_phase(uint32_t now_ms) {
  const TrafficBridge& b = g_traffic.bridge;
  int64_t cycle = b.cycle_ms > 0 ? b.cycle_ms : TRAFFIC_BRIDGE_CYCLE_DEFAULT;
  // Unsigned difference: right across the wrap of the tick count.
  int64_t elapsed = static_cast<int64_t>(static_cast<uint32_t>(now_ms - b.stored_tick));
  int64_t sum = static_cast<int64_t>(b.phase_ms) + elapsed;
  // With a 60000 ms cycle, a cycling phase of 40000 stored 30000 ms ago is now 10000. Opening runs
  // up to the cycle's end and stays there, fully raised. Closing runs to one sixth of the cycle,
  // then rests at two fifths, 24000, well inside the lowered stretch. In the remaining case the
  // stored phase stands still.
  switch (b.mode) {
    case TRAFFIC_BRIDGE_CYCLING:
      return phase_narrow(((sum % cycle) + cycle) % cycle);
    case TRAFFIC_BRIDGE_OPENING:
      return phase_narrow(sum < cycle ? sum : cycle);
    case TRAFFIC_BRIDGE_CLOSING:
      return phase_narrow(sum * 6 < cycle ? sum : cycle * 2 / 5);
    default:
      return b.phase_ms;
  }
}

// A cycle starts raised, sinks during the first sixth, lies down until five sixths and rises in
// the last sixth. For 60000 ms that gives 12.5 at phase 5000, 0 from 10000 to 50000 and 12.5 again
// at 55000.
float traffic_bridge_height(int64_t phase_ms, int32_t cycle_ms) {
  if (phase_ms <= 0 || cycle_ms <= 0) return TRAFFIC_BRIDGE_TOP;
  double x = static_cast<double>(phase_ms) / static_cast<double>(cycle_ms);
  if (x < 1.0 / 6.0) return static_cast<float>((1.0 - 6.0 * x) * TRAFFIC_BRIDGE_TOP);
  if (x <= 5.0 / 6.0) return 0.0f;
  if (x < 1.0) return static_cast<float>((x - 5.0 / 6.0) * 6.0 * TRAFFIC_BRIDGE_TOP);
  return TRAFFIC_BRIDGE_TOP;
}

// Finds the phase in the rising sixth that has the present height, so the bridge goes on from
// where it is without a jump. At 12.5 in a 60000 ms cycle that is 0.5 x 10000 + 50000 = 55000;
// when down it starts at 50000.
void traffic_bridge_open(uint32_t now_ms) {
  double h = bridge_height_now(now_ms);
  double cycle = g_traffic.bridge.cycle_ms;
  bridge_store(TRAFFIC_BRIDGE_OPENING, std::llround((h / TRAFFIC_BRIDGE_TOP) * (cycle / 6.0) + 5.0 * cycle / 6.0), now_ms);
}

// The mirror of opening, using the sinking first sixth: height 12.5 maps to phase 5000, a raised
// bridge to 0 and a lowered one to 10000, where the closing mode already counts as finished.
void traffic_bridge_close(uint32_t now_ms) {
  double h = bridge_height_now(now_ms);
  double cycle = g_traffic.bridge.cycle_ms;
  bridge_store(TRAFFIC_BRIDGE_CLOSING, std::llround((cycle / 6.0) * (1.0 - h / TRAFFIC_BRIDGE_TOP)), now_ms);
}

void traffic_bridge_lock(bool locked, uint32_t now_ms) {
  const TrafficBridge& b = g_traffic.bridge;
  if (locked) {
    // The phase is taken while the old mode is still in force, then frozen. Locking a locked
    // bridge does nothing, so clients are not sent the same state again.
    if (b.mode != TRAFFIC_BRIDGE_LOCKED) bridge_store(TRAFFIC_BRIDGE_LOCKED, traffic_bridge_phase(now_ms), now_ms);
    return;
  }
  if (b.mode == TRAFFIC_BRIDGE_CYCLING) return;
  int64_t phase = b.mode == TRAFFIC_BRIDGE_OPENING ? 0 : traffic_bridge_phase(now_ms) % b.cycle_ms;
  bridge_store(TRAFFIC_BRIDGE_CYCLING, phase, now_ms);
}

// The height depends on the phase as a fraction of the cycle, so the phase is scaled with the
// length: 15000 of 60000 becomes 30000 of 120000 and the bridge stays put. Both the phase and the
// division need the old length, which is why it is replaced afterwards.
void traffic_bridge_cycle_set(int64_t cycle_ms, uint32_t now_ms) {
  int32_t next = clamp_cycle(cycle_ms);
  int64_t phase = traffic_bridge_phase(now_ms);
  int64_t scaled = phase * next / g_traffic.bridge.cycle_ms;  // 64 bits: 3.6e6 x 3.6e6 overflows 32
  g_traffic.bridge.cycle_ms = next;
  bridge_store(g_traffic.bridge.mode, scaled, now_ms);
}

void traffic_bridge_send_to(int32_t player) { bridge_send(player, clock_ms()); }

void traffic_bridge_reset(uint32_t now_ms) {
  g_traffic.bridge = TrafficBridge{TRAFFIC_BRIDGE_CYCLING, TRAFFIC_BRIDGE_CYCLE_DEFAULT, 0, now_ms};
}

// ---- Script reload ----------------------------------------------------------------

void traffic_settings_snapshot() {
  TrafficSettings& s = g_traffic.settings_at_start;
  s.enabled = g_config.traffic_sync;
  s.ped_density = g_config.traffic_ped_density;
  s.car_density = g_config.traffic_car_density;
  s.radius = g_config.traffic_radius;
  // The whole bridge record is kept, stored_tick included, so a cycling bridge that is restored
  // shows the phase it would have reached by then without the changes in between.
  s.bridge = g_traffic.bridge;
}

void traffic_settings_restore() {
  const TrafficSettings& s = g_traffic.settings_at_start;
  g_config.traffic_sync = s.enabled;
  g_config.traffic_ped_density = s.ped_density;
  g_config.traffic_car_density = s.car_density;
  g_config.traffic_radius = s.radius;
  g_traffic.bridge = s.bridge;
  traffic_settings_changed();
}
