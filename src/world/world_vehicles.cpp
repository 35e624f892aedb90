// The vehicle pool. Slots are never reused after a removal except when the
// unloading of a script folder marks them: scripts that keep a vehicle id
// after the vehicle went must not find a different vehicle under it. The
// high-water count bounds every loop.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "script/script_events.h"
#include "server/clock.h"
#include "server/config.h"
#include "world/world_notify.h"
#include "world/world_setup.h"
#include "world/world_state.h"

namespace {

// Vehicles created on top of each other are pushed aside a few times; a
// crowded spot takes the vehicle where the last push left it.
constexpr int VEHICLE_OVERLAP_ROUNDS = 8;
constexpr float VEHICLE_OVERLAP_STEP = 3.0f;
constexpr double VEHICLE_QUARTER_TURN = 1.5708;
constexpr double VEHICLE_DEGREES_TO_RADIANS = 3.14159265358979323846 / 180.0;
constexpr int32_t VEHICLE_CUSTOM_EXCLUDED_FIRST = 200;
constexpr int32_t VEHICLE_CUSTOM_EXCLUDED_LAST = 299;

bool (*g_custom_model_check)(int32_t model) = nullptr;

constexpr int VEHICLE_FORGET_HOOKS = 4;
void (*g_forget_hooks[VEHICLE_FORGET_HOOKS])(int vehicle);

bool world_vehicle_in_range(int64_t id) { return id >= 0 && id < g_state.world.vehicle_count; }

int world_vehicle_slot_choose() {
  WorldPools& w = g_state.world;
  for (int i = 0; i < w.vehicle_count; ++i) {
    if (w.vehicle_reuse[i]) {
      w.vehicle_reuse[i] = 0;
      return i;
    }
  }
  return w.vehicle_count < MAX_VEHICLES ? w.vehicle_count : -1;
}

bool world_vehicle_overlaps(float x, float y, float z) {
  const WorldPools& w = g_state.world;
  for (int i = 0; i < w.vehicle_count; ++i) {
    const VehicleRecord& v = w.vehicles[i];
    if (v.wrecked || v.removed) continue;
    float dx = x - v.spawn_pos.x, dy = y - v.spawn_pos.y, dz = z - v.spawn_pos.z;
    if (dx * dx + dy * dy < 4.0f && dz * dz < 4.0f) return true;
  }
  return false;
}

bool world_vehicle_occupied(int id) {
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (g_state.players[p].active && g_state.players[p].vehicle == id) return true;
  }
  return false;
}

}  // namespace

bool world_vehicle_valid(int64_t id) { return world_vehicle_in_range(id) && !g_state.world.vehicles[id].removed; }

VehicleRecord* world_vehicle_get(int64_t id) { return world_vehicle_valid(id) ? &g_state.world.vehicles[id] : nullptr; }

void world_vehicle_set_custom_model_check(bool (*check)(int32_t model)) { g_custom_model_check = check; }

bool world_vehicle_model_valid(int32_t model) {
  if (model >= VEHICLE_MODEL_FIRST && model <= VEHICLE_MODEL_LAST) return true;
  if (model >= VEHICLE_CUSTOM_EXCLUDED_FIRST && model <= VEHICLE_CUSTOM_EXCLUDED_LAST) return false;
  return g_custom_model_check && g_custom_model_check(model);
}

void world_vehicle_record_init(VehicleRecord* v, int32_t model, float x, float y, float z, float angle, int32_t colour1,
                               int32_t colour2) {
  memset(v, 0, sizeof *v);
  v->model = model;
  v->pos = {x, y, z};
  v->angle = angle;
  v->colour1 = colour1;
  v->colour2 = colour2;
  v->health = VEHICLE_FULL_HEALTH;
  v->spawn_pos = v->pos;
  v->spawn_angle = angle;
  v->engine_on = 1;
  v->light_state = LIGHTSTATE_AUTO;
  v->alpha = 255;
}

int world_vehicle_create(int32_t model, float x, float y, float z, float angle, int32_t colour1, int32_t colour2,
                         int32_t world) {
  if (!world_vehicle_model_valid(model)) {
    printf("CreateVehicle: invalid vehicle model %d ignored\n", model);
    return -1;
  }
  int id = world_vehicle_slot_choose();
  if (id < 0) return -1;

  double turn = static_cast<double>(angle) * VEHICLE_DEGREES_TO_RADIANS + VEHICLE_QUARTER_TURN;
  for (int round = 0; round < VEHICLE_OVERLAP_ROUNDS && world_vehicle_overlaps(x, y, z); ++round) {
    if (round == 0) printf("CreateVehicle: model %d overlapped another vehicle at the same spot, moved aside\n", model);
    x = static_cast<float>(x + VEHICLE_OVERLAP_STEP * cos(turn));
    y = static_cast<float>(y + VEHICLE_OVERLAP_STEP * sin(turn));
  }

  // Colours -1 and -1 ask for the model's own colours; without an entry
  // in the colour table they stay -1 and every client picks its own.
  if (colour1 == -1 && colour2 == -1) world_carcols_random(model, &colour1, &colour2);
  WorldPools& w = g_state.world;
  bool was_present = id < w.vehicle_count && !w.vehicles[id].removed;
  world_vehicle_record_init(&w.vehicles[id], model, x, y, z, angle, colour1, colour2);
  if (!was_present) ++w.vehicle_present;
  w.vehicles[id].world = world < 0 ? 0 : world;
  w.vehicle_owner[id] = -1;
  if (id == w.vehicle_count) ++w.vehicle_count;
  world_vehicles_forget(id);
  world_notify_vehicle_created(id);
  return id;
}

bool world_vehicle_remove(int64_t id) {
  if (!world_vehicle_valid(id)) return false;
  int slot = static_cast<int>(id);
  world_notify_vehicle_removed(slot);
  VehicleRecord& v = g_state.world.vehicles[slot];
  v.removed = 1;
  --g_state.world.vehicle_present;
  v.wrecked = 1;
  v.respawn_due = 0;
  world_player_attachments_to_end(PLAYER_ATTACH_VEHICLE, slot);
  world_object_attachments_to_end(OBJECT_ATTACH_VEHICLE, slot);
  world_vehicles_forget(slot);
  return true;
}

bool world_vehicle_set_world(int64_t id, int32_t world) {
  VehicleRecord* v = world_vehicle_get(id);
  if (!v) return false;
  if (world < 0) world = 0;
  if (v->world == world) return true;
  // The old world loses the vehicle and the new one gets it with everything
  // stored for it (not the plain creation, which would drop that state).
  int32_t old_world = v->world;
  v->world = world;
  world_notify_vehicle_world_changed(static_cast<int>(id), old_world);
  return true;
}

bool world_vehicle_wreck(int64_t id, uint32_t now_seconds) {
  VehicleRecord* v = world_vehicle_get(id);
  if (!v || v->wrecked) return false;
  int32_t delay = v->respawn_time >= 1 ? v->respawn_time : g_config.vehicle_respawn_time;
  v->wrecked = 1;
  // A respawn due of 0 means "none": a delay that cancels the clock out
  // (a negative vehicle_respawn_time) must still bring the vehicle back.
  int64_t due = static_cast<int64_t>(now_seconds) + delay;
  v->respawn_due = due == 0 ? 1 : due;
  printf("VEHICLE: Vehicle %d destroyed. Respawning in %d seconds\n", static_cast<int>(id), delay);
  script_event_vehicle_wrecked(static_cast<int>(id));
  return true;
}

bool world_vehicle_respawn(int64_t id) {
  VehicleRecord* v = world_vehicle_get(id);
  if (!v) return false;
  v->idle_since = 0;
  v->pos = v->spawn_pos;
  v->angle = v->spawn_angle;
  v->health = VEHICLE_FULL_HEALTH;
  v->wrecked = 0;
  v->velocity = {0.0f, 0.0f, 0.0f};
  v->wheel_flat = 0;
  v->wheel_missing = 0;
  world_notify_vehicle_respawned(static_cast<int>(id));
  return true;
}

void world_vehicles_respawn_pass(uint32_t now_seconds, uint32_t now_ms) {
  WorldPools& w = g_state.world;
  if (w.last_vehicle_pass_second == now_seconds) return;
  w.last_vehicle_pass_second = now_seconds;
  // A script handler may create or remove vehicles: the count is read anew
  // and every record re-checked on each step.
  for (int id = 0; id < w.vehicle_count; ++id) {
    VehicleRecord& v = w.vehicles[id];
    if (v.removed) continue;
    if (v.wrecked) {
      if (v.respawn_due == 0 || static_cast<int64_t>(now_seconds) < v.respawn_due) continue;
      if (v.delete_when_due) {
        world_vehicle_remove(id);
        continue;
      }
      world_vehicle_respawn(id);
      printf("VEHICLE: Vehicle %d respawned\n", id);
      script_event_vehicle_respawn(id);
      continue;
    }
    if (v.idle_respawn_time <= 0) continue;
    if (world_vehicle_occupied(id)) {
      v.idle_since = 0;
      continue;
    }
    if (v.idle_since == 0) v.idle_since = now_ms == 0 ? 1 : now_ms;
    int32_t idle_seconds = clock_diff(now_ms, v.idle_since) / 1000;
    if (idle_seconds >= v.idle_respawn_time) {
      world_vehicle_respawn(id);
      script_event_vehicle_respawn(id);
    }
  }
}

int world_vehicle_count_present() { return g_state.world.vehicle_present; }

void world_vehicle_forget_hook_add(void (*forget)(int vehicle)) {
  for (auto& hook : g_forget_hooks) {
    if (hook == forget) return;
    if (!hook) {
      hook = forget;
      return;
    }
  }
}

void world_vehicles_forget(int vehicle) {
  for (auto hook : g_forget_hooks)
    if (hook) hook(vehicle);
}

int16_t world_vehicle_owner(int64_t id) { return world_vehicle_valid(id) ? g_state.world.vehicle_owner[id] : -1; }

void world_vehicle_set_owner(int64_t id, int16_t folder) {
  if (world_vehicle_valid(id)) g_state.world.vehicle_owner[id] = folder;
}
