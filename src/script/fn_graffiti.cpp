// Graffiti: scripts put decal images of the client content on walls, move
// them between worlds and hand a player the client's graffiti editor, whose
// reports come back as onPlayerEditGraffiti. The server does not apply an
// edit itself: the script decides in the event (SetGraffiti), as it does
// for the object editor.
#include "script/fn_graffiti.h"

#include <cmath>
#include <cstring>

#include "content/content_catalogue.h"
#include "net/net_buffer.h"
#include "script/script_bind.h"
#include "script/script_entities.h"
#include "script/script_events.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

using script_result::push_bool;
using script_result::push_int;

constexpr double GRAFFITI_SIZE_MIN = 0.05, GRAFFITI_SIZE_MAX = 50.0;
constexpr int64_t GRAFFITI_ALPHA_DEFAULT = 255;
// Editor reports: every value strictly inside this bound (a NaN fails),
// width and height within the sizes a script can give.
constexpr float GRAFFITI_REPORT_LIMIT = 100000.0f;
// Live updates come every frame while the player drags; 30 ms is enough for
// the scripts and keeps one client from flooding them.
constexpr uint32_t GRAFFITI_LIVE_INTERVAL_MS = 30;
constexpr uint8_t GRAFFITI_ACTION_LIVE = 2;
constexpr size_t GRAFFITI_REPORT_VALUES = 8;

// Position, normal, width and height from idx on: eight finite numbers,
// the sizes clamped to 0.05..50. False (record untouched) otherwise.
bool shape_args(HSQUIRRELVM v, SQInteger idx, GraffitiRecord* g) {
  double d[8];
  for (int i = 0; i < 8; ++i) {
    if (!script_arg_is_number(v, idx + i) || !script_arg_number(v, idx + i, &d[i])) return false;
    float f = static_cast<float>(d[i]);
    if (!std::isfinite(f)) return false;
  }
  for (int i = 6; i < 8; ++i) d[i] = d[i] < GRAFFITI_SIZE_MIN ? GRAFFITI_SIZE_MIN : (d[i] > GRAFFITI_SIZE_MAX ? GRAFFITI_SIZE_MAX : d[i]);
  g->pos = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
  g->normal = {static_cast<float>(d[3]), static_cast<float>(d[4]), static_cast<float>(d[5])};
  g->width = static_cast<float>(d[6]);
  g->height = static_cast<float>(d[7]);
  return true;
}

// A graffiti id argument that names a present graffiti, else -1.
int graffiti_arg(HSQUIRRELVM v, SQInteger idx) {
  int64_t id = -1;
  if (!script_arg_integer(v, idx, &id) || !world_graffiti_valid(id)) return -1;
  return static_cast<int>(id);
}

// AddGraffiti(image, x, y, z, nx, ny, nz, width, height [, alpha = 255,
// world = 0]): the image must be a decal image of the client content, of at
// most 43 characters (a cut name would name another picture).
SQInteger sq_AddGraffiti(HSQUIRRELVM v) {
  const char* image = script_arg_string(v, 2, "");
  size_t n = strnlen(image, GRAFFITI_IMAGE_SIZE);
  GraffitiRecord g;
  memset(&g, 0, sizeof g);
  if (n == 0 || n >= GRAFFITI_IMAGE_SIZE || !content_decal_exists(image) || !shape_args(v, 3, &g)) return push_int(v, -1);
  memcpy(g.image, image, n);
  g.alpha = static_cast<uint8_t>(script_arg_clamped(v, 11, 0, 255, GRAFFITI_ALPHA_DEFAULT));
  g.world = script_arg_clamped(v, 12, 0, INT32_MAX, 0);
  return push_int(v, world_graffiti_add(g));
}

SQInteger sq_RemoveGraffiti(HSQUIRRELVM v) { return push_bool(v, world_graffiti_remove(graffiti_arg(v, 2))); }

SQInteger sq_ClearGraffiti(HSQUIRRELVM) {
  world_graffiti_clear();
  return 0;
}

SQInteger sq_GetGraffitiCount(HSQUIRRELVM v) { return push_int(v, world_graffiti_count()); }

SQInteger sq_IsGraffiti(HSQUIRRELVM v) { return push_bool(v, graffiti_arg(v, 2) >= 0); }

// SetGraffiti(id, x, y, z, nx, ny, nz, width, height): the new shape, sent
// to its world again.
SQInteger sq_SetGraffiti(HSQUIRRELVM v) {
  int id = graffiti_arg(v, 2);
  GraffitiRecord* g = world_graffiti_get(id);
  if (!g || !shape_args(v, 3, g)) return push_bool(v, false);
  return push_bool(v, world_graffiti_changed(id));
}

// SetGraffitiWorld(id, world): a negative world counts as 0.
SQInteger sq_SetGraffitiWorld(HSQUIRRELVM v) {
  int id = graffiti_arg(v, 2);
  int64_t world = 0;
  if (id < 0 || !script_arg_integer(v, 3, &world)) return push_bool(v, false);
  world = world < 0 ? 0 : (world > INT32_MAX ? INT32_MAX : world);
  return push_bool(v, world_graffiti_set_world(id, static_cast<int32_t>(world)));
}

// GetGraffiti(id): [image, x, y, z, nx, ny, nz, width, height, alpha, world].
// The array and one value at a time: within the free slots every native
// call gets, so the stack is never grown here.
SQInteger sq_GetGraffiti(HSQUIRRELVM v) {
  const GraffitiRecord* g = world_graffiti_get(graffiti_arg(v, 2));
  if (!g) {
    sq_pushnull(v);
    return 1;
  }
  sq_newarray(v, 0);
  sq_pushstring(v, g->image, -1);
  sq_arrayappend(v, -2);
  for (float f : {g->pos.x, g->pos.y, g->pos.z, g->normal.x, g->normal.y, g->normal.z, g->width, g->height}) {
    sq_pushfloat(v, static_cast<SQFloat>(f));
    sq_arrayappend(v, -2);
  }
  sq_pushinteger(v, g->alpha);
  sq_arrayappend(v, -2);
  sq_pushinteger(v, g->world);
  sq_arrayappend(v, -2);
  return 1;
}

// EditGraffiti(player, id): opens the client's graffiti editor on a
// present graffiti for an active player 0..254. The editor message is the
// decal editor's (199) with the graffiti's target, the bitwise complement
// of its id, as the client's reports carry it.
SQInteger sq_EditGraffiti(HSQUIRRELVM v) {
  int32_t player = script_arg_player_or_id(v, 2);
  int id = graffiti_arg(v, 3);
  if (!script_player_connected(player) || id < 0) return push_bool(v, false);
  PlayerRecord& p = g_state.players[player];
  p.edited_graffiti = id;
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  w.i32(~id);
  w.u8(static_cast<uint8_t>(id & 0xFF));
  net_out_to_player(player, ID_DECAL_EDITOR_OPEN, buf, w.size());
  return push_bool(v, true);
}

const ScriptFunctionEntry GRAFFITI_FUNCTIONS[] = {
    SCRIPT_FN(AddGraffiti), SCRIPT_FN(RemoveGraffiti),   SCRIPT_FN(ClearGraffiti),
    SCRIPT_FN(GetGraffitiCount), SCRIPT_FN(IsGraffiti), SCRIPT_FN(SetGraffiti),
    SCRIPT_FN(SetGraffitiWorld), SCRIPT_FN(GetGraffiti), SCRIPT_FN(EditGraffiti),
};

bool report_values_valid(const float values[GRAFFITI_REPORT_VALUES]) {
  for (size_t i = 0; i < GRAFFITI_REPORT_VALUES; ++i)
    if (!(values[i] > -GRAFFITI_REPORT_LIMIT && values[i] < GRAFFITI_REPORT_LIMIT)) return false;
  for (size_t i = 6; i < GRAFFITI_REPORT_VALUES; ++i)
    if (!(values[i] >= static_cast<float>(GRAFFITI_SIZE_MIN) && values[i] <= static_cast<float>(GRAFFITI_SIZE_MAX)))
      return false;
  return true;
}

}  // namespace

void script_graffiti_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, GRAFFITI_FUNCTIONS, SCRIPT_COUNT(GRAFFITI_FUNCTIONS));
}

// The report layout: i32 target, u8 number, u8 action, 8 x f32 (position,
// normal, width, height). Taken only from the player editing that graffiti
// while it is present; the number byte has no room for a graffiti id and is
// not looked at.
bool graffiti_editor_report(int32_t player, const uint8_t* payload, size_t size, uint32_t now_ms) {
  if (player < 0 || player >= MAX_PLAYER_IDS || !g_state.players[player].active) return false;
  Reader r(payload, size);
  int32_t target = r.i32();
  r.u8();
  uint8_t action = r.u8();
  float values[GRAFFITI_REPORT_VALUES];
  for (float& f : values) f = r.f32();
  if (!r.ok || target >= 0) return false;
  int32_t id = ~target;
  PlayerRecord& p = g_state.players[player];
  if (!world_graffiti_valid(id) || p.edited_graffiti != id || action > GRAFFITI_ACTION_LIVE) return false;
  if (!report_values_valid(values)) return false;
  if (action == GRAFFITI_ACTION_LIVE) {
    if (now_ms - p.graffiti_live_ms < GRAFFITI_LIVE_INTERVAL_MS) return false;
    p.graffiti_live_ms = now_ms;
  } else {
    p.edited_graffiti = -1;
  }
  script_event_player_edit_graffiti(player, id, action, values[0], values[1], values[2], values[3], values[4],
                                    values[5], values[6], values[7]);
  return true;
}

bool graffiti_editor_end(int32_t player) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return false;
  PlayerRecord& p = g_state.players[player];
  if (p.edited_graffiti < 0) return false;
  p.edited_graffiti = -1;
  return true;
}
