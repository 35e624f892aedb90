// Custom weapons from <weapon> manifest lines: new weapons (ids 13..64) and
// replacements of stock ones (1..11), with their model, pickup colour, the
// sound and icon files every client downloads, and their weapon data.
#include "content/content_weapons.h"

#include <squirrel.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/content_catalogue.h"
#include "content/content_custom.h"
#include "script/script_vm.h"
#include "server/files.h"
#include "world/world_setup.h"
#include "world/world_xml_line.h"

namespace {

const size_t WEAPON_ATTR_SIZE = 260;

CustomWeapon g_weapons[CUSTOM_WEAPONS_MAX];

// What a weapon took over when it was declared, kept beside its record (same
// index) so that unloading its folder leaves no trace: the weapon data row it
// owns (a new weapon) or filled from its data file (a replacement), and the
// WEP_ global with whatever integer the name held before (a custom weapon
// may well be called like a stock constant).
struct WeaponTakenOver {
  bool row_restore;
  int32_t data_index;
  WeaponDataRow row;
  bool global_set;
  bool global_had_integer;
  SQInteger global_previous;
  char global[4 + CUSTOM_WEAPON_NAME_SIZE];
};

WeaponTakenOver g_taken[CUSTOM_WEAPONS_MAX];

bool attr(const char* line, const char* name, char* out, size_t size = WEAPON_ATTR_SIZE) {
  return xml_line_attr(line, name, out, size);
}

CustomWeapon* weapon_find(int32_t id) {
  for (CustomWeapon& w : g_weapons)
    if (w.in_use && w.id == id) return &w;
  return nullptr;
}

CustomWeapon* weapon_free_slot() {
  for (CustomWeapon& w : g_weapons)
    if (!w.in_use) return &w;
  return nullptr;
}

// "r,g,b" or "r g b", each clamped to 0..255.
bool pickup_colour_parse(const char* text, uint8_t* rgb) {
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    long long v = strtoll(p, &end, 10);
    if (end == p) return false;
    rgb[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    p = end;
    while (*p == ' ' || *p == '\t') ++p;
    if (i < 2 && *p == ',') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p == 0;
}

const char* extension_with_dot(const char* path) {
  const char* dot = strrchr(path, '.');
  const char* slash = strrchr(path, '/');
  const char* back = strrchr(path, '\\');
  if (!dot || (slash && slash > dot) || (back && back > dot)) return "";
  return dot;
}

// The shot, reload or icon file: added to the client content list under
// "wpn<id>_<kind><ext>" when the folder has it.
void weapon_file_add(CustomWeapon* w, const char* line, const char* folder, const char* attribute, const char* kind,
                     const char* default_name, char* out, size_t out_size) {
  out[0] = 0;
  char given[WEAPON_ATTR_SIZE], sounds[WEAPON_ATTR_SIZE];
  bool has_given = attr(line, attribute, given);
  bool has_sounds = attr(line, "sounds_folder", sounds) && sounds[0];
  std::string path;
  if (has_given) {
    path = given;
    if (has_sounds && !strchr(given, '/') && !strchr(given, '\\')) path = std::string(sounds) + "/" + given;
  } else if (has_sounds) {
    path = std::string(sounds) + "/" + default_name;
  } else {
    return;
  }
  if (path.find("..") != std::string::npos || path.find(':') != std::string::npos) return;
  std::string disk = std::string("Scripts/") + folder + "/" + path;
  for (char& c : disk)
    if (c == '\\') c = '/';
  // The record keeps the client-side name: an extension too long for it
  // leaves the file out.
  char client_name[CUSTOM_WEAPON_FILE_SIZE];
  int n = snprintf(client_name, sizeof client_name, "wpn%d_%s%s", w->id, kind, extension_with_dot(path.c_str()));
  if (n < 0 || static_cast<size_t>(n) >= sizeof client_name || out_size < sizeof client_name) return;
  char resolved[CONTENT_PATH_SIZE];
  if (!files_resolve_nocase(disk.c_str(), resolved, sizeof resolved)) {
    if (has_given) printf("CUSTOM WEAPON: id %d: %s file %s not found\n", w->id, kind, path.c_str());
    return;
  }
  if (content_file_add(resolved, client_name)) memcpy(out, client_name, static_cast<size_t>(n) + 1);
}

// The integer a root slot holds; false when it is missing or not an integer.
bool root_integer_get(HSQUIRRELVM v, const char* name, SQInteger* out) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  bool ok = SQ_SUCCEEDED(sq_get(v, -2)) && sq_gettype(v, -1) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, -1, out));
  sq_settop(v, top);
  return ok;
}

void weapon_global_define(const char* name, int32_t id, WeaponTakenOver* taken) {
  HSQUIRRELVM v = script_vm();
  if (!v) return;
  std::string global = std::string("WEP_") + name;
  for (char& c : global) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  snprintf(taken->global, sizeof taken->global, "%s", global.c_str());
  taken->global_had_integer = root_integer_get(v, taken->global, &taken->global_previous);
  taken->global_set = true;
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, global.c_str(), -1);
  sq_pushinteger(v, id);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
}

// The WEP_ global goes, or gets back the integer it held, unless a script
// has given the name another value since.
void weapon_global_release(int32_t id, const WeaponTakenOver& taken) {
  HSQUIRRELVM v = script_vm();
  SQInteger now = 0;
  if (!v || !taken.global_set || !root_integer_get(v, taken.global, &now) || now != id) return;
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, taken.global, -1);
  if (taken.global_had_integer) {
    sq_pushinteger(v, taken.global_previous);
    sq_newslot(v, -3, SQFalse);
  } else {
    sq_deleteslot(v, -2, SQFalse);
  }
  sq_settop(v, top);
}

void weapon_files_release(CustomWeapon* w) {
  const char* names[3];
  size_t n = 0;
  for (const char* f : {w->shot_sound, w->reload_sound, w->hud_icon})
    if (f[0]) names[n++] = f;
  if (n) content_files_remove_names(names, n);
}

int32_t custom_weapon_lookup(const char* name) {
  for (const CustomWeapon& w : g_weapons)
    if (w.in_use && w.name[0] && strcasecmp(w.name, name) == 0) return content_weapon_data_index(w.id);
  return -1;
}

}  // namespace

int32_t content_weapon_data_index(int32_t id) { return id > 12 ? id + 1 : id; }

const CustomWeapon* content_custom_weapon_at(int index) {
  if (index < 0 || index >= CUSTOM_WEAPONS_MAX || !g_weapons[index].in_use) return nullptr;
  return &g_weapons[index];
}

int32_t content_custom_weapon_parse(const char* line, const char* folder, int32_t* object_key) {
  if (object_key) *object_key = -1;
  world_weapon_set_custom_name_lookup(custom_weapon_lookup);
  char id_text[WEAPON_ATTR_SIZE], value[WEAPON_ATTR_SIZE];
  if (!attr(line, "id", id_text)) {
    printf("CUSTOM WEAPON: tag without id, skipped\n");
    return -1;
  }
  long long id64 = strtoll(id_text, nullptr, 10);
  bool replaces = id64 >= 1 && id64 <= 11;
  if (!replaces && !(id64 >= 13 && id64 <= CUSTOM_WEAPONS_MAX)) {
    printf("CUSTOM WEAPON: id %s is not usable (1..11 replaces a stock weapon, 13..64 are new weapons, 12 is the "
           "detonator), skipped\n",
           id_text);
    return -1;
  }
  int32_t id = static_cast<int32_t>(id64);
  if (weapon_find(id)) {
    printf("CUSTOM WEAPON: id %d is declared twice, the second tag is skipped\n", id);
    return -1;
  }
  CustomWeapon* slot_record = weapon_free_slot();
  if (!slot_record) {
    printf("CUSTOM WEAPON: limit of %d reached, id %d skipped\n", CUSTOM_WEAPONS_MAX, id);
    return -1;
  }
  CustomWeapon w{};
  w.id = id;
  w.slot = -1;
  w.rgb[0] = w.rgb[1] = w.rgb[2] = 255;
  if (attr(line, "name", value)) {
    size_t n = 0;
    for (const char* p = value; *p && n < CUSTOM_WEAPON_NAME_SIZE - 1; ++p)
      w.name[n++] = isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    w.name[n] = 0;
  } else if (!replaces) {
    snprintf(w.name, sizeof w.name, "CUSTOM%d", id - 12);
  }
  if (!replaces) {
    long long slot = 5;
    if (attr(line, "slot", value)) slot = strtoll(value, nullptr, 10);
    if (slot < 1 || slot > 11) {
      printf("CUSTOM WEAPON: id %d: slot %lld is not usable (1..11), skipped\n", id, slot);
      return -1;
    }
    if (slot == 1 || slot > 7)
      printf("CUSTOM WEAPON: id %d rides in slot %d which has special handling in the game (bat / launcher / "
             "flamethrower / throwables): pick 2..7 unless you want that behaviour\n",
             id, static_cast<int>(slot));
    w.slot = static_cast<int32_t>(slot);
  }
  if (attr(line, "pickupcolor", value)) {
    uint8_t rgb[3];
    if (pickup_colour_parse(value, rgb))
      memcpy(w.rgb, rgb, 3);
    else
      printf("CUSTOM WEAPON: id %d: pickupcolor must be \"r,g,b\", ignored\n", id);
  }
  int32_t model = 0;
  if (attr(line, "model", value)) {
    long long m = strtoll(value, nullptr, 10);
    model = m < INT32_MIN ? INT32_MIN : m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
  }
  char dff[WEAPON_ATTR_SIZE], txd[WEAPON_ATTR_SIZE];
  if (attr(line, "dff", dff)) {
    if (!attr(line, "txd", txd) || model <= 0) {
      printf("CUSTOM WEAPON: id %d: dff needs a txd and a model id, the model is skipped\n", id);
    } else {
      std::string object_line = "<object id=\"" + std::to_string(model) + "\" dff=\"" + dff + "\" txd=\"" + txd +
                                "\" dist=\"299\" />";
      int32_t key = -1;
      if (content_custom_object_parse(object_line.c_str(), folder, &key)) {
        if (object_key) *object_key = key;
      } else {
        printf("CUSTOM WEAPON: id %d: the model %d could not be registered (see above), the stock model stays\n", id,
               model);
        model = 0;
      }
    }
  }
  w.model = model;
  weapon_file_add(&w, line, folder, "shot_sound", "shot", "shot.wav", w.shot_sound, sizeof w.shot_sound);
  weapon_file_add(&w, line, folder, "reload_sound", "reload", "reload.wav", w.reload_sound, sizeof w.reload_sound);
  weapon_file_add(&w, line, folder, "hud_icon_texture", "icon", "icon.png", w.hud_icon, sizeof w.hud_icon);
  w.in_use = true;
  *slot_record = w;
  WeaponTakenOver& taken = g_taken[slot_record - g_weapons];
  taken = WeaponTakenOver{};
  taken.data_index = content_weapon_data_index(id);
  bool row_kept = world_weapon_data_row_get(taken.data_index, &taken.row);
  // A new weapon's row is its own for as long as it exists; a replaced stock
  // weapon's row is only given back when the data file changed it.
  taken.row_restore = row_kept && !replaces;
  char data[WEAPON_ATTR_SIZE];
  bool has_data = attr(line, "data", data);
  if (has_data) {
    std::string path = std::string("Scripts/") + folder + "/" + data;
    for (char& c : path)
      if (c == '\\') c = '/';
    if (world_weapon_file_read(path.c_str(), taken.data_index, w.name))
      taken.row_restore = row_kept;
    else
      printf("CUSTOM WEAPON: id %d: no usable weapon data line in %s\n", id, data);
  }
  if (!replaces) weapon_global_define(w.name, id, &taken);
  printf("CUSTOM WEAPON: id %d (%s)%s model=%d%s%s%s data=%s\n", id, w.name,
         replaces ? " [replaces the stock weapon]" : "", model, w.shot_sound[0] ? " shot" : "",
         w.reload_sound[0] ? " reload" : "", w.hud_icon[0] ? " icon" : "", has_data ? data : "-");
  if (!replaces) printf("CUSTOM WEAPON: id %d rides in slot %d on PC\n", id, w.slot);
  return id;
}

// A folder unloads: its weapons leave the table, their data rows and WEP_
// globals are as they were before the folder, and their files leave the
// content list.
void content_custom_weapons_remove(const int32_t* ids, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    CustomWeapon* w = weapon_find(ids[i]);
    if (!w) continue;
    WeaponTakenOver& taken = g_taken[w - g_weapons];
    if (taken.row_restore) world_weapon_data_row_put(taken.data_index, taken.row);
    weapon_global_release(w->id, taken);
    weapon_files_release(w);
    *w = CustomWeapon{};
    taken = WeaponTakenOver{};
  }
}

// Nothing is given back here: the world reset has emptied the weapon data
// table and the VM that held the globals is gone.
void content_custom_weapons_clear() {
  for (int i = 0; i < CUSTOM_WEAPONS_MAX; ++i) {
    if (g_weapons[i].in_use) weapon_files_release(&g_weapons[i]);
    g_weapons[i] = CustomWeapon{};
    g_taken[i] = WeaponTakenOver{};
  }
}
