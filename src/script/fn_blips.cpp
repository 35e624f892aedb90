// BlipClass: the scripts' view of a radar blip. Instances hold the blip id;
// an id that names no blip reads null and writes nothing. Every change sends
// the blip again to those who see it (a client-only blip only to its owner).
#include <cmath>
#include <cstring>

#include "script/fn_blips.h"
#include "script/script_entities.h"
#include "script/script_owned.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

using script_result::push_float;
using script_result::push_int;

// Gives scripts read and write access to the blip records in g_state.world.blips and the global
// functions that create, find and count them. The pget_ and pset_ functions work on a record
// through its id and do not check that id themselves; script_blip_exists, named in the class and
// method tables, is the test for it. A setter checks the script value first, then stores it and
// sends the blip again, so a refused value changes and sends nothing. The functions that hand out
// a blip end in push_blip, where a negative id becomes null.
constexpr int32_t BLIP_COLOUR_OWN = -1;  // the icon's own colour
// One byte less than the label size, which leaves room for the terminator after the longest
// legend.
constexpr size_t LEGEND_MAX = WORLD_LABEL_SIZE - 1;

// Indexes the pool without a range check, so the id must already be known to name a blip.
BlipRecord& rec(int32_t id) { return g_state.world.blips[id]; }

// Takes only the id, so a setter must write the record before calling this for the new value to go
// out.
void resend(int32_t id) { net_blip_send_created(id); }

bool finite_vector(const ScriptVector& s) { return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z); }

SQInteger pget_ID(HSQUIRRELVM v, int32_t id) { return push_int(v, id); }
SQInteger pget_Icon(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).icon); }
SQInteger pget_LegendText(HSQUIRRELVM v, int32_t id) {
  sq_pushstring(v, rec(id).legend, -1);
  return 1;
}
SQInteger pget_Pos(HSQUIRRELVM v, int32_t id) {
  script_push_vector(v, rec(id).pos.x, rec(id).pos.y, rec(id).pos.z);
  return 1;
}
SQInteger pget_Colour(HSQUIRRELVM v, int32_t id) {
  // Unsigned, so the top byte shifts down without sign bits. The stored -1 of a blip in its icon's
  // own colour reads as 255, 255, 255, 255.
  uint32_t c = static_cast<uint32_t>(rec(id).colour);
  script_push_colour(v, (c >> 24) & 0xFF, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  return 1;
}
SQInteger pget_Size(HSQUIRRELVM v, int32_t id) { return push_float(v, rec(id).size); }
SQInteger pget_Owner(HSQUIRRELVM v, int32_t id) {
  // A server blip is created with owner -1 and belongs to nobody, so it reads null.
  if (rec(id).client_only) {
    script_push_player_or_null(v, rec(id).owner);
  } else {
    sq_pushnull(v);
  }
  return 1;
}
SQInteger pget_VirtualWorld(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).world); }

void pset_Pos(HSQUIRRELVM v, int32_t id, SQInteger value) {
  ScriptVector s = {0.0f, 0.0f, 0.0f};
  // One NaN or infinite coordinate refuses the whole vector; the old position stays.
  if (!script_read_vector(v, value, &s) || !finite_vector(s)) return;
  rec(id).pos = {s.x, s.y, s.z};
  resend(id);
}

void pset_Icon(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (!script_arg_is_number(v, value)) return;
  rec(id).icon = script_arg_int32(v, value, 0);
  resend(id);
}

// A Colour becomes 0xRRGGBBAA; an integer is stored as its low 32 bits.
void pset_Colour(HSQUIRRELVM v, int32_t id, SQInteger value) {
  ScriptColour c = {0, 0, 0, 0};
  if (script_read_colour(v, value, &c)) {
    // Each channel is widened before its shift, since a red of 128 or more shifted by 24 would not
    // fit a signed int. Red 255, green 128, blue 0, alpha 255 gives 0xFF8000FF, which is negative
    // once stored as int32_t.
    uint32_t rgba = (uint32_t{c.r} << 24) | (uint32_t{c.g} << 16) | (uint32_t{c.b} << 8) | c.a;
    rec(id).colour = static_cast<int32_t>(rgba);
  } else if (sq_gettype(v, value) == OT_INTEGER) {
    // Writing -1 gives the blip its icon's own colour back.
    rec(id).colour = script_arg_low32(v, value, BLIP_COLOUR_OWN);
  } else {
    return;
  }
  resend(id);
}

void pset_Size(HSQUIRRELVM v, int32_t id, SQInteger value) {
  double d = 0.0;
  if (!script_arg_number(v, value, &d)) return;
  float size = static_cast<float>(d);
  // Tested after the narrowing, because a finite double such as 1e300 is too large for a float.
  if (!std::isfinite(size)) return;
  rec(id).size = size;
  resend(id);
}

// At most 47 characters (longer ones are cut); null or another value
// clears the legend.
void pset_LegendText(HSQUIRRELVM v, int32_t id, SQInteger value) {
  const char* text = script_arg_string(v, value, "");
  // The count stops at LEGEND_MAX, so the terminator written at index n stays inside the label.
  // The empty fallback gives n = 0 and leaves just the terminator.
  size_t n = strnlen(text, LEGEND_MAX);
  std::memcpy(rec(id).legend, text, n);
  rec(id).legend[n] = '\0';
  resend(id);
}

void pset_VirtualWorld(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (!script_arg_is_number(v, value)) return;
  // The change goes through the world code instead of a plain write to the record, so there is no
  // resend here.
  world_blip_set_world(id, script_arg_int32(v, value, 0));
}

// ID and Owner are get-only: the id is the blip's place in the pool, and the owner is fixed by the
// create call.
ScriptProperty BLIP_PROPERTIES[] = {
    SCRIPT_PROP_GET(ID), SCRIPT_PROP(Icon), SCRIPT_PROP(LegendText),     SCRIPT_PROP(Pos),
    SCRIPT_PROP(Colour), SCRIPT_PROP(Size), SCRIPT_PROP_GET(Owner),      SCRIPT_PROP(VirtualWorld),
};

SQInteger mth_Remove(HSQUIRRELVM v, int32_t id) {
  world_blip_remove(id);
  sq_pushnull(v);
  return 1;
}

const ScriptMethodEntry BLIP_METHODS[] = {
    SCRIPT_METHOD(SCRIPT_TAG_BLIP, script_blip_exists, Remove, SCRIPT_FAIL_NULL),
};

// Takes the result of world_blip_create unchecked, so a negative result reaches the script as
// null.
SQInteger push_blip(HSQUIRRELVM v, int id) {
  if (id < 0) {
    sq_pushnull(v);
    return 1;
  }
  script_push_entity(v, SCRIPT_CLASS_BLIP.name, id);
  return 1;
}

// CreateBlip(icon, Vector | x, y, z): a server blip, colour -1, size 1.
SQInteger sq_CreateBlip(HSQUIRRELVM v) {
  int32_t icon = script_arg_int32(v, 2, 0);
  ScriptVector pos = {0.0f, 0.0f, 0.0f};
  SQInteger used = 0;
  // A bad position answers null here, while CreateClientBlip throws an error for it.
  if (!script_arg_position(v, 3, &pos, &used) || !finite_vector(pos)) return push_blip(v, -1);
  return push_blip(v, world_blip_create(-1, icon, pos.x, pos.y, pos.z, BLIP_COLOUR_OWN));
}

// The range test comes first, so the pool is not indexed with a bad slot.
bool active_player(int32_t player) { return player >= 0 && player < MAX_PLAYER_IDS && g_state.players[player].active; }

// CreateClientBlip(player, icon, Vector | x, y, z): for one active player.
SQInteger sq_CreateClientBlip(HSQUIRRELVM v) {
  int32_t player = script_arg_player(v, 2);
  if (!active_player(player)) return script_throw(v, "CreateClientBlip: first argument must be an active Player");
  int32_t icon = script_arg_int32(v, 3, 0);
  ScriptVector pos = {0.0f, 0.0f, 0.0f};
  SQInteger used = 0;
  if (!script_arg_position(v, 4, &pos, &used) || !finite_vector(pos))
    return script_throw(v, "CreateClientBlip: invalid position (need Vector or x,y,z)");
  return push_blip(v, world_blip_create(player, icon, pos.x, pos.y, pos.z, BLIP_COLOUR_OWN));
}

// FindBlip(id [, player]): with a player, a client-only blip must be his.
SQInteger sq_FindBlip(HSQUIRRELVM v) {
  int64_t id = -1;
  bool found = script_arg_integer(v, 2, &id) && script_blip_exists(id);
  if (found && script_arg_present(v, 3)) {
    const BlipRecord& b = g_state.world.blips[id];
    // If blip 5 is client-only and owned by player 2, FindBlip(5) and FindBlip(5, 2) find it and
    // FindBlip(5, 3) gives null. A server blip is found whatever player is passed.
    found = !b.client_only || b.owner == script_arg_player_or_id(v, 3);
  }
  return push_blip(v, found ? static_cast<int>(id) : -1);
}

// Walks the whole pool on each call and counts server and client-only blips alike.
SQInteger sq_GetBlipCount(HSQUIRRELVM v) {
  int n = 0;
  for (int i = 0; i < MAX_BLIPS; ++i)
    if (g_state.world.blips[i].present) ++n;
  return push_int(v, n);
}

const ScriptFunctionEntry BLIP_FUNCTIONS[] = {
    SCRIPT_FN_OWNED(CreateBlip, SCRIPT_POOL_BLIP),
    SCRIPT_FN_OWNED(CreateClientBlip, SCRIPT_POOL_BLIP),
    SCRIPT_FN(FindBlip),
    SCRIPT_FN(GetBlipCount),
};

}  // namespace

// Filled by position, so the entries must keep the order of the struct's fields. The last two are
// accessors instantiated on this object's own address, which ties them to this table.
const ScriptEntityClass SCRIPT_CLASS_BLIP = {
    "BlipClass",
    "Blip",
    SCRIPT_TAG_BLIP,
    script_blip_exists,
    BLIP_PROPERTIES,
    SCRIPT_COUNT(BLIP_PROPERTIES),
    BLIP_METHODS,
    SCRIPT_COUNT(BLIP_METHODS),
    true,
    script_entity_get_of<&SCRIPT_CLASS_BLIP>,
    script_entity_set_of<&SCRIPT_CLASS_BLIP>,
};

void script_blip_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, BLIP_FUNCTIONS, SCRIPT_COUNT(BLIP_FUNCTIONS));
}
