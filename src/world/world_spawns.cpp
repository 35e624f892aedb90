// Spawn classes, spawn screens and the player colour table, filled by the
// world setup file (and its defaults) after every world reset.
#include <cstdio>
#include <cstring>

#include "world/world_state.h"

namespace {

// The spawn screen every installation without one falls back to: a view of
// the player outside the safehouse.
constexpr SpawnScreenRecord SPAWN_SCREEN_DEFAULT = {
    0, 230.2f, {771.299f, -892.445f, 71.4862f}, {766.114f, -888.126f, 69.5544f}, {766.114f, -888.126f, 71.0544f}};

}  // namespace

int world_colour_add(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  WorldPools& w = g_state.world;
  if (w.colour_count >= MAX_COLOURS) return -1;
  int id = w.colour_count++;
  w.colours[id] = {r, g, b, a};
  return id;
}

int32_t world_colour_rgba(int64_t index) {
  const WorldPools& w = g_state.world;
  if (index < 0 || index >= w.colour_count) return -1;
  const ColourEntry& c = w.colours[index];
  uint32_t rgba = (uint32_t{c.r} << 24) | (uint32_t{c.g} << 16) | (uint32_t{c.b} << 8) | uint32_t{c.a};
  return static_cast<int32_t>(rgba);
}

int world_spawn_screen_add(const SpawnScreenRecord& screen) {
  WorldPools& w = g_state.world;
  if (w.spawn_screen_count >= MAX_SPAWN_SCREENS) return -1;
  int id = w.spawn_screen_count++;
  w.spawn_screens[id] = screen;
  return id;
}

int world_spawn_class_add(const SpawnClassRecord& cls) {
  WorldPools& w = g_state.world;
  if (w.spawn_class_count >= MAX_SPAWN_CLASSES) return -1;
  int id = w.spawn_class_count++;
  w.spawn_classes[id] = cls;
  return id;
}

SpawnScreenRecord* world_spawn_screen_get(int64_t index) {
  WorldPools& w = g_state.world;
  return index >= 0 && index < w.spawn_screen_count ? &w.spawn_screens[index] : nullptr;
}

SpawnClassRecord* world_spawn_class_get(int64_t index) {
  WorldPools& w = g_state.world;
  return index >= 0 && index < w.spawn_class_count ? &w.spawn_classes[index] : nullptr;
}

void world_spawn_screen_add_default() {
  printf("WARNING: No Spawnscreens have been detected. Adding a default spawnscreen\n");
  WorldPools& w = g_state.world;
  w.spawn_screens[0] = SPAWN_SCREEN_DEFAULT;
  w.spawn_screen_count = 1;
}

void world_spawn_class_add_default() {
  printf("WARNING: No classes have been detected. Adding a default spawn\n");
  WorldPools& w = g_state.world;
  // The skin stays what the slot held (0 after a reset).
  SpawnClassRecord& c = w.spawn_classes[0];
  int32_t skin = c.skin;
  memset(&c, 0, sizeof c);
  c.skin = skin;
  w.spawn_class_count = 1;
}
