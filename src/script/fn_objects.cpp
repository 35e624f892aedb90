// ObjectClass: the scripts' view of an object of the object pool. Instances
// hold only the id; an id that names no object (never created, or removed)
// reads null and writes nothing. Every change goes to the players of the
// object's world with the message for that part of the object: placement
// (70), scale (177), switches (190), tint (209), attachment (189). Numbers
// that are not finite are ignored: a NaN would otherwise reach every client.
#include <cmath>

#include "script/fn_objects.h"
#include "script/fn_traffic.h"
#include "script/script_entities.h"
#include "script/script_owned.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

using script_result::push_bool;
using script_result::push_float;
using script_result::push_int;

constexpr float SCALE_MIN = 0.01f;
constexpr float SCALE_MAX = 1000.0f;
constexpr float MOVE_SECONDS_DEFAULT = 1.0f;
constexpr int32_t TINT_NONE = -1;
constexpr int32_t TINT_RGB_MASK = 0xFFFFFF;

ObjectRecord& rec(int32_t id) { return g_state.world.objects[id]; }

SQInteger push_vec(HSQUIRRELVM v, const WorldVec3& p) {
  script_push_vector(v, p.x, p.y, p.z);
  return 1;
}

bool read_finite(HSQUIRRELVM v, SQInteger idx, float* out) {
  double d = 0.0;
  if (!script_arg_number(v, idx, &d) || !std::isfinite(d)) return false;
  float f = static_cast<float>(d);
  if (!std::isfinite(f)) return false;  // beyond a 32-bit float
  *out = f;
  return true;
}

bool read_vector_finite(HSQUIRRELVM v, SQInteger idx, WorldVec3* out) {
  ScriptVector s = {0.0f, 0.0f, 0.0f};
  if (!script_read_vector(v, idx, &s)) return false;
  if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) return false;
  *out = {s.x, s.y, s.z};
  return true;
}

// A bool, or an integer (non-zero is on).
bool read_switch(HSQUIRRELVM v, SQInteger idx, bool* out) {
  if (sq_gettype(v, idx) == OT_BOOL) {
    *out = script_arg_bool(v, idx, false);
    return true;
  }
  if (sq_gettype(v, idx) == OT_INTEGER) {
    *out = script_arg_int64(v, idx, 0) != 0;
    return true;
  }
  return false;
}

float scale_clamped(float s) { return s < SCALE_MIN ? SCALE_MIN : (s > SCALE_MAX ? SCALE_MAX : s); }

// A stored 0 (objects of the world setup file) reads as the normal size.
float scale_read(float s) { return s == 0.0f ? 1.0f : s; }

SQInteger pget_ID(HSQUIRRELVM v, int32_t id) { return push_int(v, id); }
SQInteger pget_Model(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).model); }
SQInteger pget_Pos(HSQUIRRELVM v, int32_t id) { return push_vec(v, rec(id).pos); }
SQInteger pget_Angle(HSQUIRRELVM v, int32_t id) { return push_vec(v, {rec(id).rot_x, rec(id).rot_y, rec(id).rot_z}); }
SQInteger pget_VirtualWorld(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).world); }
SQInteger pget_Scale(HSQUIRRELVM v, int32_t id) {
  const WorldVec3& s = rec(id).scale;
  return push_vec(v, {scale_read(s.x), scale_read(s.y), scale_read(s.z)});
}
SQInteger pget_Colour(HSQUIRRELVM v, int32_t id) {
  int32_t tint = rec(id).colour;
  if (tint < 0) {
    sq_pushnull(v);
    return 1;
  }
  script_push_colour(v, (tint >> 16) & 0xFF, (tint >> 8) & 0xFF, tint & 0xFF, 255);
  return 1;
}
SQInteger pget_KeepCollision(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).keep_collision != 0); }
SQInteger pget_Dynamic(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).dynamic != 0); }
SQInteger pget_Door(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).door != 0); }
SQInteger pget_Attached(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).attached != 0); }
SQInteger pget_AttachOffset(HSQUIRRELVM v, int32_t id) { return push_vec(v, rec(id).attach_offset); }
SQInteger pget_AttachRotation(HSQUIRRELVM v, int32_t id) { return push_vec(v, rec(id).attach_rotation); }
SQInteger pget_AttachBone(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).attach_bone); }

void pset_Pos(HSQUIRRELVM v, int32_t id, SQInteger value) {
  WorldVec3 pos;
  if (!read_vector_finite(v, value, &pos)) return;
  rec(id).pos = pos;
  net_object_send_moved(id);
}

void pset_Rotation(HSQUIRRELVM v, int32_t id, SQInteger value) {
  WorldVec3 rot;
  if (!read_vector_finite(v, value, &rot)) return;
  ObjectRecord& o = rec(id);
  o.rot_x = rot.x;
  o.rot_y = rot.y;
  o.rot_z = rot.z;
  net_object_send_moved(id);
}

// A number turns the object about z; a Vector sets the whole rotation.
void pset_Angle(HSQUIRRELVM v, int32_t id, SQInteger value) {
  float angle = 0.0f;
  if (read_finite(v, value, &angle)) {
    rec(id).rot_z = angle;
    net_object_send_moved(id);
    return;
  }
  pset_Rotation(v, id, value);
}

void pset_Scale(HSQUIRRELVM v, int32_t id, SQInteger value) {
  WorldVec3 s;
  float all = 0.0f;
  if (read_finite(v, value, &all)) {
    s = {all, all, all};
  } else if (!read_vector_finite(v, value, &s)) {
    return;
  }
  rec(id).scale = {scale_clamped(s.x), scale_clamped(s.y), scale_clamped(s.z)};
  net_object_send_scale(id);
}

// A Colour, an integer 0xRRGGBB (negative: no tint), null or false (no
// tint); true and other values change nothing.
void pset_Colour(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int32_t tint = 0;
  ScriptColour c = {0, 0, 0, 0};
  SQObjectType type = sq_gettype(v, value);
  if (type == OT_NULL) {
    tint = TINT_NONE;
  } else if (type == OT_BOOL) {
    if (script_arg_bool(v, value, true)) return;
    tint = TINT_NONE;
  } else if (type == OT_INTEGER) {
    int64_t n = script_arg_int64(v, value, 0);
    tint = n < 0 ? TINT_NONE : static_cast<int32_t>(n & TINT_RGB_MASK);
  } else if (script_read_colour(v, value, &c)) {
    tint = (c.r << 16) | (c.g << 8) | c.b;
  } else {
    return;
  }
  rec(id).colour = tint;
  net_object_send_tint(id);
}

void switch_set(HSQUIRRELVM v, int32_t id, SQInteger value, uint8_t ObjectRecord::*field) {
  bool on = false;
  if (!read_switch(v, value, &on)) return;
  rec(id).*field = on ? 1 : 0;
  net_object_send_flags(id);
}
void pset_KeepCollision(HSQUIRRELVM v, int32_t id, SQInteger value) {
  switch_set(v, id, value, &ObjectRecord::keep_collision);
}
void pset_Dynamic(HSQUIRRELVM v, int32_t id, SQInteger value) { switch_set(v, id, value, &ObjectRecord::dynamic); }
void pset_Door(HSQUIRRELVM v, int32_t id, SQInteger value) { switch_set(v, id, value, &ObjectRecord::door); }

void pset_VirtualWorld(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (!script_arg_is_number(v, value)) return;
  world_object_set_world(id, script_arg_int32(v, value, 0));
}

ScriptProperty OBJECT_PROPERTIES[] = {
    SCRIPT_PROP_GET(ID),
    SCRIPT_PROP_GET(Model),
    SCRIPT_PROP(Pos),
    SCRIPT_PROP(Angle),
    ScriptProperty{"Rotation", pget_Angle, pset_Rotation},
    SCRIPT_PROP(VirtualWorld),
    SCRIPT_PROP(Colour),
    SCRIPT_PROP_ALIAS("Color", Colour),
    SCRIPT_PROP_ALIAS("Tint", Colour),
    SCRIPT_PROP(Scale),
    SCRIPT_PROP_ALIAS("AttachCollision", KeepCollision),
    SCRIPT_PROP(KeepCollision),
    SCRIPT_PROP_ALIAS("IsDynamic", Dynamic),
    SCRIPT_PROP(Dynamic),
    SCRIPT_PROP_ALIAS("IsDoor", Door),
    SCRIPT_PROP(Door),
    SCRIPT_PROP_ALIAS_GET("IsAttached", Attached),
    SCRIPT_PROP_GET(Attached),
    SCRIPT_PROP_GET(AttachOffset),
    SCRIPT_PROP_GET(AttachRotation),
    SCRIPT_PROP_GET(AttachBone),
};

SQInteger mth_Remove(HSQUIRRELVM v, int32_t id) {
  world_object_remove(id);
  sq_pushnull(v);
  return 1;
}

// The end point and the seconds the clients take to get there; the server
// stores the end point at once.
bool read_motion(HSQUIRRELVM v, WorldVec3* to, float* seconds) {
  if (!read_vector_finite(v, 2, to)) return false;
  *seconds = MOVE_SECONDS_DEFAULT;
  if (script_arg_present(v, 3) && !read_finite(v, 3, seconds)) return false;
  return true;
}

SQInteger mth_MoveTo(HSQUIRRELVM v, int32_t id) {
  WorldVec3 to;
  float seconds = 0.0f;
  if (read_motion(v, &to, &seconds)) {
    rec(id).pos = to;
    net_object_send_move_to(id, to.x, to.y, to.z, seconds);
  }
  sq_pushnull(v);
  return 1;
}

SQInteger mth_RotateTo(HSQUIRRELVM v, int32_t id) {
  WorldVec3 to;
  float seconds = 0.0f;
  if (read_motion(v, &to, &seconds)) {
    ObjectRecord& o = rec(id);
    o.rot_x = to.x;
    o.rot_y = to.y;
    o.rot_z = to.z;
    net_object_send_rotate_to(id, to.x, to.y, to.z, seconds);
  }
  sq_pushnull(v);
  return 1;
}

// The placement of an attachment: an offset Vector and an optional rotation
// Vector, or six numbers (missing ones are 0). False for anything else and
// for numbers that are not finite.
bool read_placement(HSQUIRRELVM v, SQInteger idx, WorldVec3* offset, WorldVec3* rotation) {
  *offset = {0.0f, 0.0f, 0.0f};
  *rotation = {0.0f, 0.0f, 0.0f};
  if (read_vector_finite(v, idx, offset)) {
    return !script_arg_present(v, idx + 1) || read_vector_finite(v, idx + 1, rotation);
  }
  float* parts[6] = {&offset->x, &offset->y, &offset->z, &rotation->x, &rotation->y, &rotation->z};
  for (int i = 0; i < 6; ++i) {
    if (script_arg_present(v, idx + i) && !read_finite(v, idx + i, parts[i])) return false;
  }
  return true;
}

// AttachTo(Vehicle | Player | Object | TrafficVehicle, offset, rotation): true
// when attached.
// A player must be one of the players 0..254; an object cannot carry an
// object that carries it.
SQInteger mth_AttachTo(HSQUIRRELVM v, int32_t id) {
  uint8_t kind = OBJECT_ATTACH_VEHICLE;
  int32_t target = script_arg_entity(v, 2, SCRIPT_CLASS_VEHICLE);
  if (target < 0) {
    kind = OBJECT_ATTACH_PLAYER;
    target = script_arg_entity(v, 2, SCRIPT_CLASS_PLAYER);
  }
  if (target < 0) {
    kind = OBJECT_ATTACH_OBJECT;
    target = script_arg_entity(v, 2, SCRIPT_CLASS_OBJECT);
  }
  if (target < 0) {
    kind = OBJECT_ATTACH_TRAFFIC;
    target = script_arg_entity(v, 2, SCRIPT_CLASS_TRAFFIC_VEHICLE);
  }
  WorldVec3 offset, rotation;
  if (target < 0 || !read_placement(v, 3, &offset, &rotation)) return push_bool(v, false);
  // Bone 0: the player himself rather than one of his bones.
  return push_bool(v, world_object_attach(id, kind, target, offset, rotation, 0));
}

// AttachToBone(player, bone 1..11, offset, rotation).
SQInteger mth_AttachToBone(HSQUIRRELVM v, int32_t id) {
  int32_t player = script_arg_entity(v, 2, SCRIPT_CLASS_PLAYER);
  int64_t bone = 0;
  WorldVec3 offset, rotation;
  if (player < 0 || !script_arg_integer(v, 3, &bone) || bone < OBJECT_BONE_FIRST || bone > OBJECT_BONE_LAST ||
      !read_placement(v, 4, &offset, &rotation))
    return push_bool(v, false);
  return push_bool(v, world_object_attach(id, OBJECT_ATTACH_PLAYER, player, offset, rotation,
                                          static_cast<uint8_t>(bone)));
}

// Detach([Vector]): the clients hear of the end of the attachment, then of
// the new place when one is given.
SQInteger mth_Detach(HSQUIRRELVM v, int32_t id) {
  WorldVec3 pos;
  bool placed = script_arg_present(v, 2) && read_vector_finite(v, 2, &pos);
  world_object_detach(id);
  if (placed) {
    rec(id).pos = pos;
    net_object_send_moved(id);
  }
  sq_pushnull(v);
  return 1;
}

#define OBJECT_METHOD(name, fail) SCRIPT_METHOD(SCRIPT_TAG_OBJECT, script_object_exists, name, fail)
const ScriptMethodEntry OBJECT_METHODS[] = {
    OBJECT_METHOD(Remove, SCRIPT_FAIL_NULL),
    OBJECT_METHOD(MoveTo, SCRIPT_FAIL_NULL),
    OBJECT_METHOD(RotateTo, SCRIPT_FAIL_NULL),
    OBJECT_METHOD(AttachTo, SCRIPT_FAIL_FALSE),
    OBJECT_METHOD(AttachToBone, SCRIPT_FAIL_FALSE),
    OBJECT_METHOD(Detach, SCRIPT_FAIL_NULL),
};
#undef OBJECT_METHOD

// CreateObject(model, Vector | x, y, z [, angle]): in world 0, scale 1, no
// tint; null when the pool is full.
SQInteger sq_CreateObject(HSQUIRRELVM v) {
  int32_t model = script_arg_int32(v, 2, 0);
  ScriptVector pos = {0.0f, 0.0f, 0.0f};
  SQInteger used = 0;
  if (!script_arg_position(v, 3, &pos, &used)) used = 3;
  float angle = script_arg_float(v, 3 + used, 0.0f);
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z) || !std::isfinite(angle)) {
    sq_pushnull(v);
    return 1;
  }
  int id = world_object_create(model, pos.x, pos.y, pos.z, angle);
  if (id < 0) {
    sq_pushnull(v);
    return 1;
  }
  script_push_entity(v, SCRIPT_CLASS_OBJECT.name, id);
  return 1;
}

// FindObject(id): the instance of an object that is not removed, else null.
SQInteger sq_FindObject(HSQUIRRELVM v) {
  int64_t id = -1;
  if (!script_arg_integer(v, 2, &id) || !script_object_exists(id)) {
    sq_pushnull(v);
    return 1;
  }
  script_push_entity(v, SCRIPT_CLASS_OBJECT.name, id);
  return 1;
}

// GetObjectCount(): the objects that are not removed.
SQInteger sq_GetObjectCount(HSQUIRRELVM v) { return push_int(v, world_object_count_present()); }

const ScriptFunctionEntry OBJECT_FUNCTIONS[] = {
    SCRIPT_FN_OWNED(CreateObject, SCRIPT_POOL_OBJECT),
    SCRIPT_FN(FindObject),
    SCRIPT_FN(GetObjectCount),
};

}  // namespace

void script_object_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, OBJECT_FUNCTIONS, SCRIPT_COUNT(OBJECT_FUNCTIONS));
}

const ScriptEntityClass SCRIPT_CLASS_OBJECT = {
    "ObjectClass",
    "Object",
    SCRIPT_TAG_OBJECT,
    script_object_exists,
    OBJECT_PROPERTIES,
    SCRIPT_COUNT(OBJECT_PROPERTIES),
    OBJECT_METHODS,
    SCRIPT_COUNT(OBJECT_METHODS),
    true,
    script_entity_get_of<&SCRIPT_CLASS_OBJECT>,
    script_entity_set_of<&SCRIPT_CLASS_OBJECT>,
};
