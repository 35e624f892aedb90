// VehicleClass methods of the damage model (component statuses, door
// angles, component colours) and of the decorations (decals, replaced
// textures, the rim texture, changed parts). Part numbers are the VPART_
// ids 7..19; groups and indexes, parts and decal numbers are checked
// against their range before they index a table. The decorations are kept
// here with their argument rules; only images the clients have are
// accepted, and which those are the content catalogue tells (image_known).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "script/fn_vehicle_internal.h"
#include "script/script_entities.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace vehicle_bind {

namespace {

using script_result::push_int;

constexpr int64_t PART_STATUS_MAX = 2;  // with a part: fixed, damaged, missing
constexpr int64_t COMPONENT_STATUS_MAX = 255;
constexpr int32_t COLOUR_INDEX_MAX = 255;
constexpr float DECAL_SIZE_MIN = 0.01f;
constexpr int64_t DECAL_ALPHA_MAX = 255;
// Our own bound: one vehicle cannot take the whole decoration pool.
constexpr int TEXTURES_PER_VEHICLE = 64;
constexpr int32_t PART_MODEL_STOCK_FIRST = 90;
constexpr int32_t PART_MODEL_STOCK_LAST = 150;
constexpr int32_t PART_MODEL_CUSTOM_FIRST = 4000;

const char* const ANGLE_ERROR = "SetComponentAngle: part must be VPART_BONNET, VPART_BOOT or VPART_DOOR_*";
const char* const COLOUR_ERROR = "SetComponentColour: part must be one of the VPART_* ids (7-19)";


bool arg_part(HSQUIRRELVM v, SQInteger idx, int32_t* part) {
  int64_t p = -1;
  if (!script_arg_integer(v, idx, &p) || !vpart_valid(p)) return false;
  *part = static_cast<int32_t>(p);
  return true;
}

// A number argument that must be finite; a missing or null one is fallback.
bool arg_finite(HSQUIRRELVM v, SQInteger idx, double fallback, float* out) {
  double d = fallback;
  if (script_arg_present(v, idx) && sq_gettype(v, idx) != OT_NULL) d = script_arg_double(v, idx, fallback);
  float f = static_cast<float>(d);
  if (!std::isfinite(d) || !std::isfinite(f)) return false;
  *out = f;
  return true;
}

int32_t clamp_rgb(int64_t value) { return value < 0 ? 0 : (value > 255 ? 255 : static_cast<int32_t>(value)); }

int32_t custom_colour(int32_t r, int32_t g, int32_t b) { return COMPONENT_COLOUR_CUSTOM + ((r << 16) | (g << 8) | b); }

// One colour argument: a Colour is a custom colour, an integer (its low
// 32 bits) a palette index (none below 0, 255 at most); anything else none.
int32_t arg_component_colour(HSQUIRRELVM v, SQInteger idx) {
  ScriptColour c = {0, 0, 0, 0};
  if (!script_arg_present(v, idx)) return -1;
  if (script_read_colour(v, idx, &c)) return custom_colour(c.r, c.g, c.b);
  if (!script_arg_is_number(v, idx)) return -1;
  int32_t index = script_arg_low32(v, idx, -1);
  if (index < 0) return -1;
  return index > COLOUR_INDEX_MAX ? COLOUR_INDEX_MAX : index;
}

bool any_colour(HSQUIRRELVM v, SQInteger from) {
  ScriptColour c;
  for (SQInteger i = from; i <= sq_gettop(v); ++i)
    if (script_read_colour(v, i, &c)) return true;
  return false;
}

int32_t rgb_args(HSQUIRRELVM v, SQInteger idx) {
  return custom_colour(clamp_rgb(script_arg_low32(v, idx, 0)), clamp_rgb(script_arg_low32(v, idx + 1, 0)),
                       clamp_rgb(script_arg_low32(v, idx + 2, 0)));
}

void copy_name(char* dest, const char* text, bool lower) {
  size_t n = strnlen(text, DECORATION_NAME_MAX);
  for (size_t i = 0; i < n; ++i)
    dest[i] = lower ? static_cast<char>(tolower(static_cast<unsigned char>(text[i]))) : text[i];
  dest[n] = '\0';
}

int32_t decal_number_free(int vehicle) {
  for (int32_t n = 1; n <= DECAL_NUMBER_MAX; ++n)
    if (!decoration_find(vehicle, DECORATION_DECAL, n, nullptr)) return n;
  return -1;
}

bool part_model_allowed(int64_t model) {
  return model < 0 || (model >= PART_MODEL_STOCK_FIRST && model <= PART_MODEL_STOCK_LAST) ||
         (model >= PART_MODEL_CUSTOM_FIRST && model <= INT32_MAX);
}

// A model below 0 puts the stock part back and forgets the entry; payload 6
// goes out either way.
void part_store(int32_t id, int32_t part, int32_t model, const float values[9]) {
  Decoration* d = decoration_find(id, DECORATION_PART, part, nullptr);
  Decoration sent{};
  if (model < 0) {
    decoration_erase(d);
    d = &sent;
    d->vehicle = id;
    d->kind = DECORATION_PART;
  } else if (!d) {
    d = decoration_add(id, DECORATION_PART);
    if (!d) return;
  }
  d->number = part;
  d->model = model;
  memcpy(d->values, values, 9 * sizeof(float));
  decoration_send(*d, -1);
}

// An array of the vehicle's entries of one kind in their order, one inner
// array per entry built by fill. The result stays on the stack. It never
// holds more than three slots at once (outer array, inner array, value),
// well within the free slots every native call gets, so the stack is not
// grown here: growing it from inside a native moves the stack under the
// running call.
SQInteger push_decorations(HSQUIRRELVM v, int32_t id, uint8_t kind, void (*fill)(HSQUIRRELVM v, const Decoration& d)) {
  const Decoration* list[DECORATIONS_PER_VEHICLE_MAX];
  int n = decorations_of(id, list, DECORATIONS_PER_VEHICLE_MAX);
  sq_newarray(v, 0);
  for (int i = 0; i < n; ++i) {
    if (list[i]->kind != kind) continue;
    sq_newarray(v, 0);
    fill(v, *list[i]);
    sq_arrayappend(v, -2);
  }
  return 1;
}

void append_int(HSQUIRRELVM v, int64_t value) {
  sq_pushinteger(v, static_cast<SQInteger>(value));
  sq_arrayappend(v, -2);
}
void append_float(HSQUIRRELVM v, float value) {
  sq_pushfloat(v, static_cast<SQFloat>(value));
  sq_arrayappend(v, -2);
}
void append_bool(HSQUIRRELVM v, bool value) {
  sq_pushbool(v, value ? SQTrue : SQFalse);
  sq_arrayappend(v, -2);
}
void append_text(HSQUIRRELVM v, const char* text) {
  sq_pushstring(v, text, -1);
  sq_arrayappend(v, -2);
}

// id, image, x, y, z, width, height, the three further values, flag, alpha,
// last flag.
void fill_decal(HSQUIRRELVM v, const Decoration& d) {
  append_int(v, d.number);
  append_text(v, d.image);
  for (int i = 0; i < 3; ++i) append_float(v, d.values[i]);
  append_float(v, d.values[6]);
  append_float(v, d.values[7]);
  for (int i = 3; i < 6; ++i) append_float(v, d.values[i]);
  append_bool(v, d.flag);
  append_int(v, d.alpha);
  append_bool(v, d.last_flag);
}

void fill_texture(HSQUIRRELVM v, const Decoration& d) {
  append_text(v, d.name);
  append_text(v, d.image);
}

// part, model, scale x, y, z, offset x, y, z, rotation x, y, z.
void fill_part(HSQUIRRELVM v, const Decoration& d) {
  append_int(v, d.number);
  append_int(v, d.model);
  for (int i = 0; i < 9; ++i) append_float(v, d.values[i]);
}

}  // namespace

// Either (part, status) or (group, index, status). With a part the statuses
// are fixed, damaged and missing, and missing is stored as the damage
// model's 3; a status outside them is ignored.
SQInteger mth_SetComponentStatus(HSQUIRRELVM v, int32_t id) {
  int64_t a = -1, b = -1, c = -1;
  if (sq_gettop(v) >= 4) {
    if (!script_arg_integer(v, 2, &a) || !script_arg_integer(v, 3, &b) || !script_arg_integer(v, 4, &c)) return 0;
    if (a < 0 || a >= COMPONENT_GROUPS || b < 0 || b >= COMPONENT_GROUP_SIZE[a] || c < 0 || c > COMPONENT_STATUS_MAX)
      return 0;
    component_status_set(id, static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<uint8_t>(c));
    send_component_status(id, static_cast<int32_t>(a), static_cast<int32_t>(b));
    return 0;
  }
  PartComponent part;
  if (!script_arg_integer(v, 2, &a) || !vpart_component(a, &part)) return 0;
  if (!script_arg_integer(v, 3, &c) || c < 0 || c > PART_STATUS_MAX) return 0;
  uint8_t stored = c == PART_STATUS_MAX ? COMPONENT_STATUS_MISSING : static_cast<uint8_t>(c);
  component_status_set(id, part.group, part.index, stored);
  send_component_status(id, part.group, part.index);
  return 0;
}

SQInteger mth_GetComponentStatus(HSQUIRRELVM v, int32_t id) {
  int64_t a = -1, b = -1;
  if (sq_gettop(v) >= 3) {
    if (!script_arg_integer(v, 2, &a) || !script_arg_integer(v, 3, &b)) return push_int(v, 0);
    if (a < 0 || a >= COMPONENT_GROUPS || b < 0 || b >= COMPONENT_GROUP_SIZE[a]) return push_int(v, 0);
    return push_int(v, component_status(id, static_cast<int32_t>(a), static_cast<int32_t>(b)));
  }
  PartComponent part;
  if (!script_arg_integer(v, 2, &a) || !vpart_component(a, &part)) return push_int(v, 0);
  uint8_t stored = component_status(id, part.group, part.index);
  return push_int(v, stored == 0 ? 0 : (stored == COMPONENT_STATUS_MISSING ? 2 : 1));
}

// Doors, bonnet and boot only; null or a missing angle releases the door
// (-1). A number that is not finite is ignored.
SQInteger mth_SetComponentAngle(HSQUIRRELVM v, int32_t id) {
  int64_t part = -1;
  script_arg_integer(v, 2, &part);
  int32_t door = vpart_door(part);
  if (door < 0) return script_throw(v, ANGLE_ERROR);
  float angle = -1.0f;
  if (script_arg_is_number(v, 3) && !arg_finite(v, 3, -1.0, &angle)) return 0;
  net_vehicle_component_angle_store(id, door, angle);
  net_vehicle_send_component_angle(id, door, angle);
  return 0;
}

SQInteger mth_GetComponentAngle(HSQUIRRELVM v, int32_t id) {
  int64_t part = -1;
  script_arg_integer(v, 2, &part);
  int32_t door = vpart_door(part);
  float angle = 0.0f;
  if (door < 0 || !net_vehicle_component_angle_stored(id, door, &angle)) angle = 0.0f;
  sq_pushfloat(v, angle);
  return 1;
}

// (part, first [, second]) with Colours or palette indexes, or with more
// than four values on the stack and no Colour among them: (part, r, g, b
// [, r, g, b]) for custom colours.
SQInteger mth_SetComponentColour(HSQUIRRELVM v, int32_t id) {
  int32_t part = 0;
  if (!arg_part(v, 2, &part)) return script_throw(v, COLOUR_ERROR);
  SQInteger top = sq_gettop(v);
  int32_t first = -1, second = -1;
  if (top >= 5 && !any_colour(v, 3)) {
    first = rgb_args(v, 3);
    if (top >= 8) second = rgb_args(v, 6);
  } else {
    first = arg_component_colour(v, 3);
    second = arg_component_colour(v, 4);
  }
  component_colours_set(id, part, first, second);
  component_colours_send(id, part, -1);
  return 0;
}

SQInteger mth_GetComponentColour(HSQUIRRELVM v, int32_t id) {
  int32_t part = 0;
  int32_t first = -1, second = -1;
  if (!arg_part(v, 2, &part)) return push_int(v, -1);
  int64_t which = script_arg_int64(v, 3, 1);
  component_colours_get(id, part, &first, &second);
  int32_t colour = which == 1 ? first : (which == 2 ? second : -1);
  if (colour < COMPONENT_COLOUR_CUSTOM) return push_int(v, colour);
  uint32_t rgb = static_cast<uint32_t>(colour - COMPONENT_COLOUR_CUSTOM);
  script_push_colour(v, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
  return 1;
}

// image, x, y, z, width, height, three further values, flag, alpha, last
// flag. The decal number, or -1 when the image is unknown, the vehicle has
// all its decals, or a value is not a finite number.
SQInteger mth_AddDecal(HSQUIRRELVM v, int32_t id) {
  const char* image = script_arg_string(v, 2, "");
  if (!image_known(image) || decoration_count(id, DECORATION_DECAL) >= DECALS_PER_VEHICLE) return push_int(v, -1);
  static const double DEFAULTS[8] = {0.0, 0.0, 0.0, 0.5, 0.5, 0.0, 0.0, 0.0};
  float raw[8];
  for (int i = 0; i < 8; ++i)
    if (!arg_finite(v, 3 + i, DEFAULTS[i], &raw[i])) return push_int(v, -1);
  float alpha = 255.0f;
  if (!arg_finite(v, 12, 255.0, &alpha)) return push_int(v, -1);
  int32_t number = decal_number_free(id);
  Decoration* d = number > 0 ? decoration_add(id, DECORATION_DECAL) : nullptr;
  if (!d) return push_int(v, -1);
  d->number = number;
  // Stored as position, further values, width, height.
  for (int i = 0; i < 3; ++i) d->values[i] = raw[i];
  for (int i = 0; i < 3; ++i) d->values[3 + i] = raw[5 + i];
  d->values[6] = raw[3] < DECAL_SIZE_MIN ? DECAL_SIZE_MIN : raw[3];
  d->values[7] = raw[4] < DECAL_SIZE_MIN ? DECAL_SIZE_MIN : raw[4];
  d->flag = script_arg_bool(v, 11, false) ? 1 : 0;
  d->alpha = alpha <= 0.0f
                 ? 0
                 : (alpha >= DECAL_ALPHA_MAX ? static_cast<int32_t>(DECAL_ALPHA_MAX) : static_cast<int32_t>(alpha));
  d->last_flag = script_arg_bool(v, 13, true) ? 1 : 0;
  copy_name(d->image, image, false);
  decoration_send(*d, -1);
  return push_int(v, number);
}

SQInteger mth_RemoveDecal(HSQUIRRELVM v, int32_t id) {
  int64_t number = -1;
  if (!script_arg_integer(v, 2, &number) || number < 1 || number > DECAL_NUMBER_MAX) return 0;
  decoration_erase(decoration_find(id, DECORATION_DECAL, static_cast<int32_t>(number), nullptr));
  // Sent whether or not the number was in use: the client may hold it.
  decoration_send_bare(id, DECORATION_SEND_DECAL_REMOVE, static_cast<int32_t>(number));
  return 0;
}

SQInteger mth_ClearDecals(HSQUIRRELVM, int32_t id) {
  decorations_erase(id, DECORATION_DECAL);
  decoration_send_bare(id, DECORATION_SEND_DECALS_CLEAR, -1);
  return 0;
}

// The texture name in lower case; an empty image restores the stock one.
SQInteger mth_SetTexture(HSQUIRRELVM v, int32_t id) {
  const char* texture = script_arg_string(v, 2, "");
  const char* image = script_arg_string(v, 3, "");
  if (!texture[0]) return 0;
  char name[DECORATION_NAME_MAX + 1];
  copy_name(name, texture, true);
  Decoration* d = decoration_find(id, DECORATION_TEXTURE, 0, name);
  if (!image[0]) {
    decoration_erase(d);
    Decoration restore{};
    restore.vehicle = id;
    restore.kind = DECORATION_TEXTURE;
    copy_name(restore.name, name, false);
    decoration_send(restore, -1);
    return 0;
  }
  if (!image_known(image)) return 0;
  if (!d && decoration_count(id, DECORATION_TEXTURE) < TEXTURES_PER_VEHICLE) {
    d = decoration_add(id, DECORATION_TEXTURE);
    if (d) copy_name(d->name, name, false);
  }
  if (!d) return 0;
  copy_name(d->image, image, false);
  decoration_send(*d, -1);
  return 0;
}

SQInteger mth_SetRimTexture(HSQUIRRELVM v, int32_t id) {
  const char* image = script_arg_string(v, 2, "");
  Decoration* d = decoration_find(id, DECORATION_RIM, 0, nullptr);
  if (!image[0]) {
    decoration_erase(d);
    Decoration restore{};
    restore.vehicle = id;
    restore.kind = DECORATION_RIM;
    decoration_send(restore, -1);
    return 0;
  }
  if (!image_known(image)) return 0;
  if (!d) d = decoration_add(id, DECORATION_RIM);
  if (!d) return 0;
  copy_name(d->image, image, false);
  decoration_send(*d, -1);
  return 0;
}

// part, model (-1 the stock part, 90..150 or 4000 on), scale x, y, z,
// offset x, y, z, rotation x, y, z.
SQInteger mth_SetPart(HSQUIRRELVM v, int32_t id) {
  int32_t part = 0;
  if (!arg_part(v, 2, &part)) return 0;
  int64_t model = script_arg_int64(v, 3, -1);
  if (!part_model_allowed(model)) return 0;
  float values[9];
  for (int i = 0; i < 9; ++i)
    if (!arg_finite(v, 4 + i, i < 3 ? 1.0 : 0.0, &values[i])) return 0;
  part_store(id, part, static_cast<int32_t>(model), values);
  return 0;
}

// The stock part in its place: model -1, scale 1, no offset or rotation.
SQInteger mth_RestorePart(HSQUIRRELVM v, int32_t id) {
  int32_t part = 0;
  if (!arg_part(v, 2, &part)) return 0;
  static const float STOCK[9] = {1.0f, 1.0f, 1.0f, 0, 0, 0, 0, 0, 0};
  part_store(id, part, -1, STOCK);
  return 0;
}

SQInteger mth_ClearMods(HSQUIRRELVM, int32_t id) {
  decorations_erase(id, DECORATION_FREE);
  decoration_send_bare(id, DECORATION_SEND_ALL_CLEAR, -1);
  return 0;
}

// Opens the decal editor for a player 0..254 on one of this vehicle's decals.
SQInteger mth_EditDecal(HSQUIRRELVM v, int32_t id) {
  int32_t player = script_arg_player(v, 2);
  int64_t number = -1;
  bool ok = player >= 0 && player <= SCRIPT_PLAYER_ID_MAX && script_arg_integer(v, 3, &number) && number >= 1 &&
            number <= DECAL_NUMBER_MAX && decoration_find(id, DECORATION_DECAL, static_cast<int32_t>(number), nullptr);
  if (ok) decal_editor_open(player, id, static_cast<int32_t>(number));
  sq_pushbool(v, ok ? SQTrue : SQFalse);
  return 1;
}

SQInteger mth_GetDecals(HSQUIRRELVM v, int32_t id) { return push_decorations(v, id, DECORATION_DECAL, fill_decal); }

SQInteger mth_GetRimTexture(HSQUIRRELVM v, int32_t id) {
  const Decoration* d = decoration_find(id, DECORATION_RIM, 0, nullptr);
  sq_pushstring(v, d ? d->image : "", -1);
  return 1;
}

SQInteger mth_GetTextures(HSQUIRRELVM v, int32_t id) {
  return push_decorations(v, id, DECORATION_TEXTURE, fill_texture);
}

SQInteger mth_GetParts(HSQUIRRELVM v, int32_t id) { return push_decorations(v, id, DECORATION_PART, fill_part); }

}  // namespace vehicle_bind
