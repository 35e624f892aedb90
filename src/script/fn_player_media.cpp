// PlayerClass attachments and audio, and the global functions that do the
// same work with the player as their first argument.
#include <cmath>
#include <cstring>

#include "net/net_buffer.h"
#include "script/fn_player.h"
#include "script/fn_player_internal.h"
#include "script/fn_traffic.h"
#include "script/script_entities.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace player_bind {

namespace {

using script_result::push_bool;

constexpr double AUDIO_RANGE_DEFAULT = 50.0;
constexpr double AUDIO_RANGE_MIN = 1.0;
constexpr size_t AUDIO_ADDRESS_MAX = 480;
constexpr int64_t SFX_SOUND_MAX = 9999;
constexpr int64_t SFX_VOLUME_MAX = 127;


float range_of(HSQUIRRELVM v, SQInteger idx) {
  double range = AUDIO_RANGE_DEFAULT;
  script_arg_number(v, idx, &range);
  if (std::isnan(range) || range < AUDIO_RANGE_MIN) range = AUDIO_RANGE_MIN;
  return static_cast<float>(range);
}

struct AudioPlace {
  bool positioned;
  ScriptVector at;
  float range;
};

// The stream's place from idx on: nothing; a Vector and an optional range;
// or x, y, z, a range and a positioned flag.
AudioPlace stream_place(HSQUIRRELVM v, SQInteger idx) {
  AudioPlace place = {false, {0, 0, 0}, static_cast<float>(AUDIO_RANGE_DEFAULT)};
  if (!script_arg_present(v, idx)) return place;
  if (script_read_vector(v, idx, &place.at)) {
    place.positioned = true;
    place.range = range_of(v, idx + 1);
    return place;
  }
  place.at = {script_arg_float(v, idx, 0.0f), script_arg_float(v, idx + 1, 0.0f), script_arg_float(v, idx + 2, 0.0f)};
  place.range = range_of(v, idx + 3);
  place.positioned = script_arg_bool(v, idx + 4, false);
  return place;
}

// The effect's place from idx on: a Vector and an optional range; fewer
// than three values (not positioned); or x, y, z and an optional range.
AudioPlace sfx_place(HSQUIRRELVM v, SQInteger idx) {
  AudioPlace place = {false, {0, 0, 0}, static_cast<float>(AUDIO_RANGE_DEFAULT)};
  if (script_read_vector(v, idx, &place.at)) {
    place.positioned = true;
    place.range = range_of(v, idx + 1);
    return place;
  }
  if (sq_gettop(v) - idx + 1 < 3) return place;
  place.at = {script_arg_float(v, idx, 0.0f), script_arg_float(v, idx + 1, 0.0f), script_arg_float(v, idx + 2, 0.0f)};
  place.range = range_of(v, idx + 3);
  place.positioned = true;
  return place;
}

void write_place(Writer& w, const AudioPlace& place) {
  w.f32(place.at.x);
  w.f32(place.at.y);
  w.f32(place.at.z);
  w.f32(place.range);
}

// Message 228, or false when the sound is not 0..9999.
bool sfx_build(HSQUIRRELVM v, SQInteger idx, uint8_t* buf, size_t* n) {
  int64_t sound = -1;
  if (!script_arg_integer(v, idx, &sound) || sound < 0 || sound > SFX_SOUND_MAX) return false;
  int64_t volume = SFX_VOLUME_MAX;
  if (script_arg_present(v, idx + 1) && sq_gettype(v, idx + 1) == OT_INTEGER) volume = script_arg_int64(v, idx + 1, 0);
  volume = volume < 0 ? 0 : (volume > SFX_VOLUME_MAX ? SFX_VOLUME_MAX : volume);
  AudioPlace place = sfx_place(v, idx + 2);
  Writer w(buf, 20);
  w.u16(static_cast<uint16_t>(sound));
  w.u8(static_cast<uint8_t>(volume));
  w.u8(place.positioned ? 1 : 0);
  write_place(w, place);
  *n = w.size();
  return true;
}

bool player_connected(int64_t id) { return id >= 0 && id < MAX_PLAYER_IDS && net_out_player_active(static_cast<int32_t>(id)); }

}  // namespace

// The player id may be any integer a script passed: negative refuses, an id
// that names nobody gets nothing but the result is still true.
bool audio_stream_play(HSQUIRRELVM v, int64_t player, SQInteger idx) {
  const char* address = script_arg_string(v, idx, nullptr);
  if (!address || !address[0] || player < 0) return false;
  AudioPlace place = stream_place(v, idx + 1);
  size_t n = strlen(address);
  if (!player_connected(player) || n > AUDIO_ADDRESS_MAX) return true;
  uint8_t buf[19 + AUDIO_ADDRESS_MAX];
  Writer w(buf, sizeof buf);
  w.u8(place.positioned ? 1 : 0);
  write_place(w, place);
  w.u16(static_cast<uint16_t>(n));
  w.write_bytes(address, n);
  net_out_to_player(static_cast<int32_t>(player), ID_AUDIO_STREAM, buf, w.size());
  return true;
}

void audio_stream_stop(int64_t player) {
  if (!player_connected(player)) return;
  const uint8_t zero = 0;
  net_out_to_player(static_cast<int32_t>(player), ID_AUDIO_STREAM_STOP, &zero, 1);
}

// AttachTo(Vehicle | Object | TrafficVehicle, Vector offset [, Vector rotation])
// or AttachTo(target, x, y, z, angle).
SQInteger mth_AttachTo(HSQUIRRELVM v, int32_t id) {
  PlayerRecord& p = rec(id);
  if (id >= MAX_PLAYER_IDS || !p.spawned || p.vehicle >= 0) return push_bool(v, false);
  int32_t target = script_arg_entity(v, 2, SCRIPT_CLASS_VEHICLE);
  uint8_t kind = PLAYER_ATTACH_VEHICLE;
  if (target < 0) {
    target = script_arg_entity(v, 2, SCRIPT_CLASS_OBJECT);
    kind = PLAYER_ATTACH_OBJECT;
  }
  if (target < 0) {
    target = script_arg_entity(v, 2, SCRIPT_CLASS_TRAFFIC_VEHICLE);
    kind = PLAYER_ATTACH_TRAFFIC;
  }
  if (target < 0) return push_bool(v, false);
  ScriptVector offset = {0, 0, 0};
  float angle = 0.0f;
  if (script_read_vector(v, 3, &offset)) {
    ScriptVector rotation = {0, 0, 0};
    if (script_read_vector(v, 4, &rotation)) angle = rotation.z;
  } else {
    offset = {script_arg_float(v, 3, 0.0f), script_arg_float(v, 4, 0.0f), script_arg_float(v, 5, 0.0f)};
    angle = script_arg_float(v, 6, 0.0f);
  }
  p.attach_target = target;
  p.attach_kind = kind;
  p.attach_offset = {offset.x, offset.y, offset.z};
  p.attach_angle = angle;
  send_attachment(id);
  return push_bool(v, true);
}

SQInteger mth_Detach(HSQUIRRELVM, int32_t id) {
  attachment_end(id);
  return 0;
}

SQInteger mth_PlayAudioStream(HSQUIRRELVM v, int32_t id) { return push_bool(v, audio_stream_play(v, id, 2)); }

SQInteger mth_PlaySFX(HSQUIRRELVM v, int32_t id) {
  uint8_t buf[20];
  size_t n = 0;
  if (!sfx_build(v, 2, buf, &n)) return push_bool(v, false);
  if (player_connected(id)) net_out_to_player(id, ID_PLAY_SFX, buf, n);
  return push_bool(v, true);
}

SQInteger mth_StopAudioStream(HSQUIRRELVM v, int32_t id) {
  audio_stream_stop(id);
  return push_bool(v, true);
}

// --- Global functions ------------------------------------------------------

namespace {

// The first argument of the player globals: a Player instance or an id.
int64_t global_player(HSQUIRRELVM v) {
  if (script_arg_present(v, 2) && sq_gettype(v, 2) == OT_INTEGER) return script_arg_int64(v, 2, -1);
  return script_read_entity(v, 2, SCRIPT_TAG_PLAYER);
}

SQInteger sq_PlayAudioStreamForPlayer(HSQUIRRELVM v) { return push_bool(v, audio_stream_play(v, global_player(v), 3)); }

SQInteger sq_StopAudioStreamForPlayer(HSQUIRRELVM v) {
  audio_stream_stop(global_player(v));
  return push_bool(v, true);
}

SQInteger sq_PlaySFX(HSQUIRRELVM v) {
  uint8_t buf[20];
  size_t n = 0;
  if (!sfx_build(v, 2, buf, &n)) return push_bool(v, false);
  net_out_to_all(ID_PLAY_SFX, buf, n);
  return push_bool(v, true);
}

// The player methods of the object editor, with the player first.
SQInteger editor_global(HSQUIRRELVM v, SQInteger (*method)(HSQUIRRELVM, int32_t), ScriptFailure failure) {
  int32_t player = script_arg_player(v, 2);
  if (player < 0 || player >= MAX_PLAYER_IDS) return script_failure_return(v, failure);
  sq_remove(v, 2);  // the method reads its arguments from index 2
  return method(v, player);
}

SQInteger sq_EditObject(HSQUIRRELVM v) { return editor_global(v, mth_BeginObjectEditing, SCRIPT_FAIL_FALSE); }
SQInteger sq_CancelEdit(HSQUIRRELVM v) { return editor_global(v, mth_CancelEdit, SCRIPT_FAIL_NULL); }
SQInteger sq_SelectObject(HSQUIRRELVM v) { return editor_global(v, mth_SelectObject, SCRIPT_FAIL_FALSE); }

// Money in cents or in whole units (the Cash property).
SQInteger sq_ToggleRealMoney(HSQUIRRELVM v) {
  g_state.settings.real_money = script_arg_bool(v, 2, false) ? 1 : 0;
  return 0;
}
SQInteger sq_IsRealMoney(HSQUIRRELVM v) { return push_bool(v, g_state.settings.real_money != 0); }

const ScriptFunctionEntry PLAYER_FUNCTIONS[] = {
    SCRIPT_FN(PlayAudioStreamForPlayer),
    SCRIPT_FN(StopAudioStreamForPlayer),
    SCRIPT_FN(PlaySFX),
    SCRIPT_FN_ALIAS("BeginObjectEditing", EditObject),
    SCRIPT_FN(EditObject),
    SCRIPT_FN(CancelEdit),
    SCRIPT_FN(SelectObject),
    SCRIPT_FN(ToggleRealMoney),
    SCRIPT_FN(IsRealMoney),
};

}  // namespace

}  // namespace player_bind

void script_player_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, player_bind::PLAYER_FUNCTIONS, SCRIPT_COUNT(player_bind::PLAYER_FUNCTIONS));
}
