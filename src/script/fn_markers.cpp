// SphereClass and CheckpointClass: the two kinds of the one marker pool.
// Instances hold the marker id; an id that names no marker of the class's
// kind reads null and writes nothing. Every change sends the marker again
// to those who see it (a client-only marker only to its owner).
#include <cmath>

#include "script/fn_markers.h"
#include "script/script_entities.h"
#include "script/script_owned.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

using script_result::push_float;
using script_result::push_int;

// Spheres and checkpoints share the array g_state.world.markers and are told apart by each
// record's checkpoint flag. A Create function reads its arguments into MarkerArgs, settles the
// radius, lets marker_create take a slot and pushes an instance that holds the id. Property
// accessors then work directly on the record with that id, and setters that write it themselves
// call resend afterwards so the clients follow. Since rec indexes the array without a check, an id
// must have passed the class's existence function before it gets there.
constexpr float RADIUS_DEFAULT = 1.5f;
constexpr ScriptColour SPHERE_COLOUR_DEFAULT = {0, 128, 255, 128};
// Checkpoints given the sphere's default colour take their own instead.
constexpr ScriptColour CHECKPOINT_COLOUR_DEFAULT = {255, 128, 20, 128};
constexpr uint8_t CHECKPOINT_ALPHA_MIN = 64;
constexpr uint8_t CHECKPOINT_ALPHA_RAISED = 128;
constexpr uint8_t CHECKPOINT_DISPLAY_CREATED = 0;

MarkerRecord& rec(int32_t id) { return g_state.world.markers[id]; }

// The creation message also serves as the update: a changed marker is sent whole, not field by
// field.
void resend(int32_t id) { net_marker_send_created(id); }

bool finite_vector(const ScriptVector& s) { return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z); }

// Script display types 1 and 2 are stored as 0 and 1, anything else as 2;
// reading maps them back (stored 2 reads 0).
uint8_t display_type_stored(int64_t script_value) { return script_value == 1 ? 0 : (script_value == 2 ? 1 : 2); }
// Not a full inverse: 1 and 2 come back as written, but 7 is stored as 2 and reads 0. Writing that
// 0 back stores 2 again, so the round trip is stable from there.
int32_t display_type_read(uint8_t stored) { return stored == 0 ? 1 : (stored == 1 ? 2 : 0); }

SQInteger pget_ID(HSQUIRRELVM v, int32_t id) { return push_int(v, id); }
SQInteger pget_Pos(HSQUIRRELVM v, int32_t id) {
  script_push_vector(v, rec(id).pos.x, rec(id).pos.y, rec(id).pos.z);
  return 1;
}
SQInteger pget_Radius(HSQUIRRELVM v, int32_t id) { return push_float(v, rec(id).radius); }
SQInteger pget_Colour(HSQUIRRELVM v, int32_t id) {
  const MarkerRecord& m = rec(id);
  script_push_colour(v, m.r, m.g, m.b, m.a);
  return 1;
}
// Spheres show the stored type as it is, while checkpoints translate the same field through
// display_type_read.
SQInteger pget_SphereType(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).type); }
SQInteger pget_DisplayType(HSQUIRRELVM v, int32_t id) { return push_int(v, display_type_read(rec(id).type)); }
SQInteger pget_VirtualWorld(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).world); }
SQInteger pget_Owner(HSQUIRRELVM v, int32_t id) {
  const MarkerRecord& m = rec(id);
  // Only a client-only marker has an owner to show; a server marker reads null.
  if (m.client_only) {
    script_push_player_or_null(v, m.owner);
  } else {
    sq_pushnull(v);
  }
  return 1;
}

void pset_Pos(HSQUIRRELVM v, int32_t id, SQInteger value) {
  ScriptVector s = {0.0f, 0.0f, 0.0f};
  // The whole vector is tested before anything is written, so one bad component leaves the marker
  // where it was and sends nothing.
  if (!script_read_vector(v, value, &s) || !finite_vector(s)) return;
  rec(id).pos = {s.x, s.y, s.z};
  resend(id);
}

// Only a finite radius above 0: a marker of no size (or NaN) cannot be
// entered and would reach the clients as such.
void pset_Radius(HSQUIRRELVM v, int32_t id, SQInteger value) {
  double d = 0.0;
  if (!script_arg_number(v, value, &d)) return;
  float radius = static_cast<float>(d);
  // The test is made on the float that will be stored: 1e-60 is above 0 as a double but becomes 0
  // here and is refused. The negated comparison also catches NaN.
  if (!(radius > 0.0f) || !std::isfinite(radius)) return;
  rec(id).radius = radius;
  resend(id);
}

void pset_Colour(HSQUIRRELVM v, int32_t id, SQInteger value) {
  // The colour is stored exactly as given. The checkpoint adjustment runs only at creation, so a
  // script can still set an alpha of 10 on an existing checkpoint.
  ScriptColour c = {0, 0, 0, 0};
  if (!script_read_colour(v, value, &c)) return;
  MarkerRecord& m = rec(id);
  m.r = c.r;
  m.g = c.g;
  m.b = c.b;
  m.a = c.a;
  resend(id);
}

void pset_SphereType(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t type = 0;
  if (!script_arg_integer(v, value, &type)) return;
  // Any value other than 0 counts as 1, so 5 reads back as 1.
  rec(id).type = type != 0 ? 1 : 0;
  resend(id);
}

void pset_DisplayType(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t type = 0;
  if (!script_arg_integer(v, value, &type)) return;
  rec(id).type = display_type_stored(type);
  resend(id);
}

void pset_VirtualWorld(HSQUIRRELVM v, int32_t id, SQInteger value) {
  // Without this test a value that is not a number would fall back to 0 and move the marker to
  // world 0.
  if (!script_arg_is_number(v, value)) return;
  // Goes through the world function instead of writing the record, and leaves any sending to it.
  world_marker_set_world(id, script_arg_int32(v, value, 0));
}

ScriptProperty SPHERE_PROPERTIES[] = {
    SCRIPT_PROP_GET(ID),
    SCRIPT_PROP(Pos),
    SCRIPT_PROP(Radius),
    SCRIPT_PROP(Colour),
    SCRIPT_PROP_ALIAS("Type", SphereType),
    SCRIPT_PROP(VirtualWorld),
};

// Type and DisplayType are the same property here. Type therefore differs between the classes:
// writing 1 stores 1 on a sphere but 0 on a checkpoint.
ScriptProperty CHECKPOINT_PROPERTIES[] = {
    SCRIPT_PROP_GET(ID),     SCRIPT_PROP(Pos),         SCRIPT_PROP(Radius),
    SCRIPT_PROP(Colour),     SCRIPT_PROP(DisplayType), SCRIPT_PROP_ALIAS("Type", DisplayType),
    SCRIPT_PROP(VirtualWorld), SCRIPT_PROP_GET(Owner),
};

SQInteger mth_Remove(HSQUIRRELVM v, int32_t id) {
  world_marker_remove(id);
  sq_pushnull(v);
  return 1;
}

const ScriptMethodEntry SPHERE_METHODS[] = {
    SCRIPT_METHOD(SCRIPT_TAG_SPHERE, script_sphere_exists, Remove, SCRIPT_FAIL_NULL),
};
const ScriptMethodEntry CHECKPOINT_METHODS[] = {
    SCRIPT_METHOD(SCRIPT_TAG_CHECKPOINT, script_checkpoint_exists, Remove, SCRIPT_FAIL_NULL),
};

// The arguments of the four Create functions: Vector pos, radius, then an
// optional colour (a Colour, or three numbers r, g, b) up to `last`.
struct MarkerArgs {
  ScriptVector pos;
  // Finite, but possibly zero or negative: each Create function decides whether that means the
  // default or an error.
  float radius;
  ScriptColour colour;
  bool coloured;
};

// Reads stack indexes 2 to last. The client functions pass one less than the top, which keeps
// their trailing player from being read as a radius or colour. On false the output may be partly
// filled and must not be used.
bool marker_args_read(HSQUIRRELVM v, SQInteger last, MarkerArgs* out) {
  out->pos = {0.0f, 0.0f, 0.0f};
  out->colour = SPHERE_COLOUR_DEFAULT;
  out->coloured = false;
  if (!script_read_vector(v, 2, &out->pos) || !finite_vector(out->pos)) return false;
  double radius = 0.0;
  // The check on last comes first because index 3 may hold the player: a client call with just a
  // position and a player has last = 2.
  if (last < 3 || !script_arg_number(v, 3, &radius) || std::isnan(radius)) return false;
  out->radius = static_cast<float>(radius);
  // The test above stops only NaN; an infinite radius is caught here, after the conversion.
  if (!std::isfinite(out->radius)) return false;
  if (last >= 4) {
    // A Colour value is tried first, then three separate numbers, which need last to be at least
    // 6.
    if (script_read_colour(v, 4, &out->colour)) {
      out->coloured = true;
    } else if (last >= 6 && script_arg_is_number(v, 4) && script_arg_is_number(v, 5) && script_arg_is_number(v, 6)) {
      // Each channel is clamped, so 300 becomes 255. Alpha is not among the three numbers and
      // keeps the default of 128.
      out->colour.r = static_cast<uint8_t>(script_arg_clamped(v, 4, 0, 255, 0));
      out->colour.g = static_cast<uint8_t>(script_arg_clamped(v, 5, 0, 255, 0));
      out->colour.b = static_cast<uint8_t>(script_arg_clamped(v, 6, 0, 255, 0));
      out->coloured = true;
    } else {
      // A fourth argument in neither form fails the call, as do two numbers without a third. The
      // default colour is only for calls that stop at the radius.
      return false;
    }
  }
  return true;
}

void checkpoint_colour_adjust(ScriptColour* c) {
  // Alpha is not compared, and the origin of the colour does not matter: a script that explicitly
  // passes 0, 128, 255 also gets 255, 128, 20.
  if (c->r == SPHERE_COLOUR_DEFAULT.r && c->g == SPHERE_COLOUR_DEFAULT.g && c->b == SPHERE_COLOUR_DEFAULT.b) {
    c->r = CHECKPOINT_COLOUR_DEFAULT.r;
    c->g = CHECKPOINT_COLOUR_DEFAULT.g;
    c->b = CHECKPOINT_COLOUR_DEFAULT.b;
  }
  // A faint alpha jumps past the minimum: 63 becomes 128, while 64 stays 64.
  if (c->a < CHECKPOINT_ALPHA_MIN) c->a = CHECKPOINT_ALPHA_RAISED;
}

// Adjusts a copy of the colour, leaving the arguments untouched. An owner of -1 makes a server
// marker, and a negative result means no slot was free.
int marker_create(bool checkpoint, int32_t owner, const MarkerArgs& a) {
  ScriptColour c = a.colour;
  if (checkpoint) checkpoint_colour_adjust(&c);
  // A new checkpoint is stored as 0, which scripts read as DisplayType 1; a new sphere reads Type
  // 0.
  uint8_t type = checkpoint ? CHECKPOINT_DISPLAY_CREATED : 0;
  return world_marker_create(checkpoint, owner, a.pos.x, a.pos.y, a.pos.z, a.radius, c.r, c.g, c.b, c.a, type);
}

// Turns a negative id into null, so callers can pass on a failed search or creation directly.
SQInteger push_marker(HSQUIRRELVM v, bool checkpoint, int id) {
  if (id < 0) {
    sq_pushnull(v);
    return 1;
  }
  script_push_entity(v, checkpoint ? SCRIPT_CLASS_CHECKPOINT.name : SCRIPT_CLASS_SPHERE.name, id);
  return 1;
}

// A server marker; a radius not above 0 takes the default. Null when the
// arguments make no marker or the pool is full (checkpoints raise).
SQInteger server_marker(HSQUIRRELVM v, bool checkpoint) {
  MarkerArgs a;
  if (!marker_args_read(v, sq_gettop(v), &a)) {
    if (checkpoint) return script_throw(v, "CreateCheckpoint: invalid arguments (need Vector pos, radius, optional Colour)");
    sq_pushnull(v);
    return 1;
  }
  // A radius of 0 or -2 becomes 1.5 before the marker is made.
  if (!(a.radius > 0.0f)) a.radius = RADIUS_DEFAULT;
  int id = marker_create(checkpoint, -1, a);
  if (id < 0 && checkpoint) return script_throw(v, "CreateCheckpoint: no free checkpoint slots");
  return push_marker(v, checkpoint, id);
}

SQInteger sq_CreateSphere(HSQUIRRELVM v) { return server_marker(v, false); }
SQInteger sq_CreateCheckpoint(HSQUIRRELVM v) { return server_marker(v, true); }

bool active_player(int32_t player) { return player >= 0 && player < MAX_PLAYER_IDS && g_state.players[player].active; }

SQInteger sq_CreateClientSphere(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  // The player is always the last argument, so his index depends on the colour: 4 without one, 5
  // after a Colour, 7 after r, g, b. Index 1 is the call's environment object.
  int32_t player = top >= 2 ? script_arg_player(v, top) : -1;
  if (!active_player(player)) return script_throw(v, "CreateClientSphere: last argument must be an active Player");
  MarkerArgs a;
  // Stricter than the other Create functions: a radius of 0 or below raises an error here instead
  // of taking the default.
  if (!marker_args_read(v, top - 1, &a) || !(a.radius > 0.0f))
    return script_throw(v, "CreateClientSphere: invalid arguments (need Vector pos, radius > 0, optional Colour)");
  int id = marker_create(false, player, a);
  if (id < 0) return script_throw(v, "CreateClientSphere: no free sphere slots");
  return push_marker(v, false, id);
}

SQInteger sq_CreateClientCheckpoint(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  int32_t player = top >= 2 ? script_arg_player(v, top) : -1;
  if (!active_player(player))
    return script_throw(v, "CreateClientCheckpoint: last argument must be an active Player");
  MarkerArgs a;
  if (!marker_args_read(v, top - 1, &a))
    return script_throw(v, "CreateClientCheckpoint: invalid arguments (need Vector pos, radius, optional Colour, Player)");
  // Client checkpoints do take the default radius, unlike client spheres.
  if (!(a.radius > 0.0f)) a.radius = RADIUS_DEFAULT;
  int id = marker_create(true, player, a);
  if (id < 0) return script_throw(v, "CreateClientCheckpoint: no free checkpoint slots");
  return push_marker(v, true, id);
}

// FindSphere / FindCheckpoint(id [, player]): with a player, a client-only
// marker must be that player's.
SQInteger find_marker(HSQUIRRELVM v, bool checkpoint) {
  int64_t id = -1;
  // The existence test also checks the kind, so FindSphere with a checkpoint's id gives null. It
  // must pass before the id is used as an index below.
  bool found = script_arg_integer(v, 2, &id) &&
               (checkpoint ? script_checkpoint_exists(id) : script_sphere_exists(id));
  if (found && script_arg_present(v, 3)) {
    const MarkerRecord& m = g_state.world.markers[id];
    // A server marker is found whichever player is given; only a client-only marker is compared
    // with its owner.
    found = !m.client_only || m.owner == script_arg_player_or_id(v, 3);
  }
  return push_marker(v, checkpoint, found ? static_cast<int>(id) : -1);
}

SQInteger sq_FindSphere(HSQUIRRELVM v) { return find_marker(v, false); }
SQInteger sq_FindCheckpoint(HSQUIRRELVM v) { return find_marker(v, true); }

// Scans every slot of the pool and counts client-only markers too, whoever owns them.
SQInteger count_markers(HSQUIRRELVM v, bool checkpoint) {
  int n = 0;
  for (int i = 0; i < MAX_MARKERS; ++i) {
    const MarkerRecord& m = g_state.world.markers[i];
    if (m.present && (m.checkpoint != 0) == checkpoint) ++n;
  }
  return push_int(v, n);
}

SQInteger sq_GetSphereCount(HSQUIRRELVM v) { return count_markers(v, false); }
SQInteger sq_GetCheckpointCount(HSQUIRRELVM v) { return count_markers(v, true); }

// The four functions that create markers name the pool their result comes from; finding and
// counting create nothing and are bound plainly.
const ScriptFunctionEntry MARKER_FUNCTIONS[] = {
    SCRIPT_FN_OWNED(CreateSphere, SCRIPT_POOL_MARKER),
    SCRIPT_FN_OWNED(CreateClientSphere, SCRIPT_POOL_MARKER),
    SCRIPT_FN_OWNED(CreateCheckpoint, SCRIPT_POOL_MARKER),
    SCRIPT_FN_OWNED(CreateClientCheckpoint, SCRIPT_POOL_MARKER),
    SCRIPT_FN(FindSphere),
    SCRIPT_FN(FindCheckpoint),
    SCRIPT_FN(GetSphereCount),
    SCRIPT_FN(GetCheckpointCount),
};

}  // namespace

// The object passes its own address to the get and set templates, so each class has accessors tied
// to its own tables. A new class copied from this one must change both addresses, or it would use
// the sphere's properties.
const ScriptEntityClass SCRIPT_CLASS_SPHERE = {
    "SphereClass",
    "Sphere",
    SCRIPT_TAG_SPHERE,
    script_sphere_exists,
    SPHERE_PROPERTIES,
    SCRIPT_COUNT(SPHERE_PROPERTIES),
    SPHERE_METHODS,
    SCRIPT_COUNT(SPHERE_METHODS),
    true,
    script_entity_get_of<&SCRIPT_CLASS_SPHERE>,
    script_entity_set_of<&SCRIPT_CLASS_SPHERE>,
};

const ScriptEntityClass SCRIPT_CLASS_CHECKPOINT = {
    "CheckpointClass",
    "Checkpoint",
    SCRIPT_TAG_CHECKPOINT,
    script_checkpoint_exists,
    CHECKPOINT_PROPERTIES,
    SCRIPT_COUNT(CHECKPOINT_PROPERTIES),
    CHECKPOINT_METHODS,
    SCRIPT_COUNT(CHECKPOINT_METHODS),
    true,
    script_entity_get_of<&SCRIPT_CLASS_CHECKPOINT>,
    script_entity_set_of<&SCRIPT_CLASS_CHECKPOINT>,
};

// Registers only the free functions; the two class objects above are not handled here.
void script_marker_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, MARKER_FUNCTIONS, SCRIPT_COUNT(MARKER_FUNCTIONS));
}
