// Server sounds: handles 1..127 into a pool of 128 slots (0 is never handed
// out, so a handle of 0 from a script names nothing). Each sound gets a media
// alias numbered by a counter that only grows, so an alias is never reused.
#include <cstdio>
#include <cstring>

#include "server/text.h"
#include "world/world_state.h"

bool world_sound_valid(int64_t handle) {
  return handle >= 1 && handle < MAX_SOUND_SLOTS && g_state.world.sounds[handle].present;
}

SoundRecord* world_sound_get(int64_t handle) {
  return world_sound_valid(handle) ? &g_state.world.sounds[handle] : nullptr;
}

int world_sound_create(const char* file) {
  for (int h = 1; h < MAX_SOUND_SLOTS; ++h) {
    SoundRecord& s = g_state.world.sounds[h];
    if (s.present) continue;
    memset(&s, 0, sizeof s);
    s.present = 1;
    text_copy(s.file, sizeof s.file, file ? file : "");
    snprintf(s.alias, sizeof s.alias, "SVRSND%d", g_state.sound_alias_counter);
    if (g_state.sound_alias_counter < INT32_MAX) ++g_state.sound_alias_counter;
    s.volume = 100;
    return h;
  }
  return -1;
}

bool world_sound_remove(int64_t handle) {
  if (!world_sound_valid(handle)) return false;
  memset(&g_state.world.sounds[handle], 0, sizeof g_state.world.sounds[handle]);
  return true;
}
