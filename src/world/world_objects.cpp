// The object pool. Unlike vehicles, a removed object's slot is taken again
// by the next create at once.
#include <cstring>

#include "traffic/traffic_control.h"
#include "world/world_notify.h"
#include "world/world_state.h"

namespace {

bool world_object_in_range(int64_t id) { return id >= 0 && id < g_state.world.object_count; }

// Returns the first slot marked for reuse or holding a removed record, else the next unused slot,
// else -1 when the pool is full. object_count is a high-water mark, not the number of objects:
// with slots 0 to 2 used and 1 removed the answer is 1 and the count stays 3; with none free the
// answer is 3 and world_object_create raises the count to 4.
int world_object_slot_choose() {
  WorldPools& w = g_state.world;
  int scan = w.object_count < MAX_OBJECTS ? w.object_count : MAX_OBJECTS;
  for (int i = 0; i < scan; ++i) {
    if (w.object_reuse[i] || w.objects[i].removed) {
      // The mark is used up here, so the caller must go on to fill the slot.
      w.object_reuse[i] = 0;
      return i;
    }
  }
  return w.object_count < MAX_OBJECTS ? w.object_count : -1;
}

}  // namespace

bool world_object_valid(int64_t id) { return world_object_in_range(id) && !g_state.world.objects[id].removed; }

ObjectRecord* world_object_get(int64_t id) { return world_object_valid(id) ? &g_state.world.objects[id] : nullptr; }

void world_object_record_init(ObjectRecord* o, int32_t model, float x, float y, float z, float angle) {
  memset(o, 0, sizeof *o);
  o->model = model;
  o->pos = {x, y, z};
  o->rot_z = angle;
  o->scale = {1.0f, 1.0f, 1.0f};
  o->colour = -1;
  o->attach_target = -1;
}

int world_object_create(int32_t model, float x, float y, float z, float angle, int32_t world) {
  int id = world_object_slot_choose();
  if (id < 0) return -1;
  WorldPools& w = g_state.world;
  // Read before the record is reset, because the reset clears removed. A slot taken through its
  // reuse mark may still hold a counted object, and replacing that one leaves object_present
  // unchanged.
  bool was_present = id < w.object_count && !w.objects[id].removed;
  world_object_record_init(&w.objects[id], model, x, y, z, angle);
  if (!was_present) ++w.object_present;
  w.objects[id].world = world < 0 ? 0 : world;
  // The owner is kept outside the record, so the reset does not reach it and the previous object's
  // owner would carry over.
  w.object_owner[id] = -1;
  if (id == w.object_count) ++w.object_count;
  world_notify_object_created(id);
  return id;
}

bool world_object_remove(int64_t id) {
  if (!world_object_valid(id)) return false;
  int slot = static_cast<int>(id);
  world_notify_object_removed(slot);
  ObjectRecord& o = g_state.world.objects[slot];
  o.removed = 1;
  --g_state.world.object_present;
  o.attached = OBJECT_ATTACH_NONE;
  o.attach_target = -1;
  // These two passes detach everything this object carried, so nothing stays tied to the slot's
  // next object.
  world_player_attachments_to_end(PLAYER_ATTACH_OBJECT, slot);
  world_object_attachments_to_end(OBJECT_ATTACH_OBJECT, slot);
  // An editor left open on the slot would apply its report to whatever
  // object takes the slot next.
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (g_state.players[p].edited_object == slot) g_state.players[p].edited_object = -1;
  }
  return true;
}

// Moves the object by sending a removal while the record holds the old world and a creation once
// it holds the new one, so the assignment must stay between the two notices. A negative world
// counts as 0, and an unchanged world sends nothing.
bool world_object_set_world(int64_t id, int32_t world) {
  ObjectRecord* o = world_object_get(id);
  if (!o) return false;
  if (world < 0) world = 0;
  if (o->world == world) return true;
  int slot = static_cast<int>(id);
  world_notify_object_removed(slot);
  o->world = world;
  world_notify_object_created(slot);
  return true;
}

namespace {

bool attach_target_valid(uint8_t kind, int32_t target) {
  switch (kind) {
    case OBJECT_ATTACH_VEHICLE: return world_vehicle_valid(target);
    // Slots from MAX_PLAYER_IDS up are refused even when active; world_player_release ends object
    // attachments only for ids below it.
    case OBJECT_ATTACH_PLAYER: return target >= 0 && target < MAX_PLAYER_IDS && world_player_get(target);
    case OBJECT_ATTACH_OBJECT: return world_object_valid(target);
    case OBJECT_ATTACH_TRAFFIC: return traffic_car_present(target);
    default: return false;
  }
}

// Whether attaching object to target would close a loop of objects carrying
// each other (the clients would follow it for ever). Chains are walked at
// most once round the pool.
bool attach_makes_loop(int32_t object, int32_t target) {
  // Starting at the target itself also catches an object attached to itself. If 5 is attached to
  // 3, attaching 3 to 5 visits 5, then 3, and is refused.
  int32_t at = target;
  for (int steps = 0; steps <= MAX_OBJECTS; ++steps) {
    if (at == object) return true;
    const ObjectRecord* o = world_object_get(at);
    if (!o || o->attached != OBJECT_ATTACH_OBJECT) return false;
    at = o->attach_target;
  }
  return true;
}

}  // namespace

// Every check comes before the first write, so a refused call leaves the current attachment as it
// was.
bool world_object_attach(int64_t id, uint8_t kind, int32_t target, const WorldVec3& offset,
                         const WorldVec3& rotation, uint8_t bone) {
  ObjectRecord* o = world_object_get(id);
  if (!o || !attach_target_valid(kind, target)) return false;
  if (kind == OBJECT_ATTACH_OBJECT && attach_makes_loop(static_cast<int32_t>(id), target)) return false;
  if (kind == OBJECT_ATTACH_PLAYER && bone > OBJECT_BONE_LAST) return false;
  o->attached = kind;
  o->attach_target = target;
  o->attach_offset = offset;
  o->attach_rotation = rotation;
  o->attach_bone = kind == OBJECT_ATTACH_PLAYER ? bone : 0;
  world_notify_object_attachment(static_cast<int>(id));
  return true;
}

bool world_object_detach(int64_t id) {
  ObjectRecord* o = world_object_get(id);
  if (!o) return false;
  if (o->attached == OBJECT_ATTACH_NONE) return true;
  o->attached = OBJECT_ATTACH_NONE;
  o->attach_target = -1;
  o->attach_bone = 0;
  o->attach_offset = {0.0f, 0.0f, 0.0f};
  o->attach_rotation = {0.0f, 0.0f, 0.0f};
  world_notify_object_attachment(static_cast<int>(id));
  return true;
}

void world_object_attachments_to_end(uint8_t kind, int32_t target) {
  WorldPools& w = g_state.world;
  for (int i = 0; i < w.object_count && i < MAX_OBJECTS; ++i) {
    const ObjectRecord& o = w.objects[i];
    if (!o.removed && o.attached == kind && o.attach_target == target) world_object_detach(i);
  }
}

int world_object_count_present() { return g_state.world.object_present; }

// The result -1 stands for both an invalid id and an object without an owner.
int16_t world_object_owner(int64_t id) { return world_object_valid(id) ? g_state.world.object_owner[id] : -1; }

void world_object_set_owner(int64_t id, int16_t folder) {
  if (world_object_valid(id)) g_state.world.object_owner[id] = folder;
}
