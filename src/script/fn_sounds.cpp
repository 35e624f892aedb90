// Server sounds: sounds the server machine plays itself, nothing goes to
// the clients. A server machine has no media player here, so the scripts'
// view is kept whole (a sound is found, opened, played, paused, stopped,
// closed, its volume set) while nothing is heard; the console says so once,
// at the first sound that would have played.
#include "script/fn_sounds.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "script/script_bind.h"
#include "script/script_entities.h"
#include "server/files.h"
#include "server/text.h"
#include "world/world_state.h"

namespace {

using script_result::push_bool;
using script_result::push_int;

constexpr int64_t SOUND_VOLUME_MIN = 0, SOUND_VOLUME_MAX = 100;
constexpr int32_t FRONT_END_VOLUME = 90;  // the track plays at 900 of 1000
constexpr const char* SOUND_FOLDER = "Sounds/";
constexpr const char* FRONT_END_ALIAS = "SVRFETRK";

bool g_playback_note_printed = false;

void playback_note() {
  if (g_playback_note_printed) return;
  g_playback_note_printed = true;
  printf("SOUND: playback of server sounds is not available on this server; scripts keep their state\n");
  fflush(stdout);
}

// The file of that name in Sounds/ (any letter case) is a regular file.
bool sound_file_present(const char* name) {
  std::string path = std::string(SOUND_FOLDER) + name;
  char resolved[512];
  if (!files_resolve_nocase(path.c_str(), resolved, sizeof resolved)) return false;
  struct stat st;
  return stat(resolved, &st) == 0 && S_ISREG(st.st_mode);
}

SoundRecord& rec(int32_t id) { return g_state.world.sounds[id]; }

// Opening fails, and the sound stays closed, when its file has gone.
void sound_open(SoundRecord& s) {
  if (s.opened) return;
  if (!sound_file_present(s.file)) return;
  s.opened = 1;
  s.paused = 0;
}

void sound_close(SoundRecord& s) {
  s.opened = 0;
  s.paused = 0;
}

SQInteger pget_ID(HSQUIRRELVM v, int32_t id) { return push_int(v, id); }
SQInteger pget_Volume(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).volume); }
void pset_Volume(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (!script_arg_is_number(v, value)) return;
  rec(id).volume = script_arg_clamped(v, value, SOUND_VOLUME_MIN, SOUND_VOLUME_MAX, rec(id).volume);
}

ScriptProperty SOUND_PROPERTIES[] = {SCRIPT_PROP_GET(ID), SCRIPT_PROP(Volume)};

SQInteger mth_Open(HSQUIRRELVM, int32_t id) {
  sound_open(rec(id));
  return 0;
}

// Opens when needed; a paused sound resumes, any other starts from the
// beginning.
SQInteger mth_Play(HSQUIRRELVM, int32_t id) {
  SoundRecord& s = rec(id);
  sound_open(s);
  if (!s.opened) return 0;
  playback_note();
  s.paused = 0;
  return 0;
}

SQInteger mth_Pause(HSQUIRRELVM, int32_t id) {
  SoundRecord& s = rec(id);
  if (s.opened && !s.paused) s.paused = 1;
  return 0;
}

// Stopped and wound back to the start; a later Play starts afresh.
SQInteger mth_Stop(HSQUIRRELVM, int32_t id) {
  rec(id).paused = 0;
  return 0;
}

SQInteger mth_Close(HSQUIRRELVM, int32_t id) {
  if (rec(id).opened) sound_close(rec(id));
  return 0;
}

SQInteger mth_SetVolume(HSQUIRRELVM v, int32_t id) {
  if (script_arg_is_number(v, 2)) pset_Volume(v, id, 2);
  return 0;
}

#define SOUND_METHOD(name) SCRIPT_METHOD(SCRIPT_TAG_SOUND, script_sound_exists, name, SCRIPT_FAIL_NULL)
const ScriptMethodEntry SOUND_METHODS[] = {
    SOUND_METHOD(Open), SOUND_METHOD(Play), SOUND_METHOD(Pause),
    SOUND_METHOD(Stop), SOUND_METHOD(Close), SOUND_METHOD(SetVolume),
};

// FindSound(file): the sound of that file (any letter case) or a new one
// for a file that exists in Sounds/; null otherwise or when all 127 handles
// are taken.
SQInteger sq_FindSound(HSQUIRRELVM v) {
  char name[sizeof(SoundRecord::file)];
  const char* arg = script_arg_string(v, 2, "");
  int handle = -1;
  if (sound_file_name_filter(arg, name, sizeof name) && sound_file_present(name)) {
    for (int h = 1; h < MAX_SOUND_SLOTS && handle < 0; ++h)
      if (world_sound_valid(h) && strcasecmp(rec(h).file, name) == 0) handle = h;
    if (handle < 0) handle = world_sound_create(name);
  }
  if (handle < 0) {
    sq_pushnull(v);
    return 1;
  }
  script_push_entity(v, SCRIPT_CLASS_SOUND.name, handle);
  return 1;
}

// PlayFrontEndTrack(file): the one front-end track, closed first when one
// runs; true when the new one is playing.
SQInteger sq_PlayFrontEndTrack(HSQUIRRELVM v) {
  SoundRecord& t = g_state.world.front_end_track;
  memset(&t, 0, sizeof t);
  char name[sizeof(SoundRecord::file)];
  const char* arg = script_arg_string(v, 2, "");
  if (!sound_file_name_filter(arg, name, sizeof name) || !sound_file_present(name)) return push_bool(v, false);
  t.present = 1;
  text_copy(t.file, sizeof t.file, name);
  text_copy(t.alias, sizeof t.alias, FRONT_END_ALIAS);
  t.volume = FRONT_END_VOLUME;
  t.opened = 1;
  playback_note();
  return push_bool(v, true);
}

SQInteger sq_StopFrontEndTrack(HSQUIRRELVM) {
  memset(&g_state.world.front_end_track, 0, sizeof g_state.world.front_end_track);
  return 0;
}

const ScriptFunctionEntry SOUND_FUNCTIONS[] = {
    SCRIPT_FN(FindSound),
    SCRIPT_FN(PlayFrontEndTrack),
    SCRIPT_FN(StopFrontEndTrack),
};

}  // namespace

bool sound_file_name_filter(const char* name, char* out, size_t out_size) {
  if (!name || !name[0] || out_size == 0) return false;
  if (strstr(name, "..") || strchr(name, ':')) return false;
  const char* base = name;
  for (const char* c = name; *c; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  size_t n = strlen(base);
  if (n == 0 || n >= out_size) return false;
  memcpy(out, base, n + 1);
  return true;
}

const ScriptEntityClass SCRIPT_CLASS_SOUND = SCRIPT_ENTITY_CLASS(SOUND, "SoundClass", "Sound", SCRIPT_TAG_SOUND,
                                                                 script_sound_exists, SOUND_PROPERTIES, SOUND_METHODS,
                                                                 false);

void script_sound_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, SOUND_FUNCTIONS, SCRIPT_COUNT(SOUND_FUNCTIONS));
}
