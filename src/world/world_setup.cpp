/*
 * Line-by-line readers fill the shared g_state with what the server starts from: colour pairs per
 * vehicle model, the pools of spawn screens, classes, vehicles, objects and pickups, and a table
 * of weapon property overrides. A small scanner takes a line apart, then a store step appends a
 * record or sets a property; a vehicle or weapon name nobody knows is passed over without ending
 * the load. The colour table has to be filled before the content file is read, because vehicles
 * there can draw random colours from it. The content reader appends at the current pool counts, so
 * it relies on the caller having reset the pools. The weapon table can also be read and written
 * directly, by property or by whole row.
 */
#include "world/world_setup.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/files.h"
#include "server/text.h"
#include "world/world_state.h"
#include "world/world_xml_line.h"

namespace {

// Lines are read in pieces of at most this many characters; a longer line is
// treated as several lines.
constexpr int SETUP_LINE_SIZE = 512;
constexpr size_t CARCOLS_COPY_BLOCK = 4096;
// The game's colour file is a few kilobytes; anything far larger is not one.
constexpr size_t CARCOLS_COPY_LIMIT = 16u << 20;
// A longer name makes its line count as unknown instead of being cut, so a cut name can never
// match a stock one by accident.
constexpr size_t CARCOLS_NAME_MAX = 30;
// Room for 32 pairs while scanning; whatever follows the 64th number on a line is not read.
constexpr int CARCOLS_MAX_NUMBERS = 64;
constexpr size_t WEAPON_WORD_MAX = 31;
constexpr int WEAPON_NUMERIC_FIELDS = 12;  // range .. fire offset z

// The colour file the server writes when neither it nor the game's own exists:
// the stock models in alphabetical order with their colour pairs.
const char CARCOLS_DEFAULT_TEXT[] =
    "car\n"
    "ambulan, 1,3\n"
    "banshee, 54,1, 14,1, 52,1, 61,1, 43,1, 51,1, 12,1, 11,1\n"
    "bellyup, 13,76, 24,77, 63,78, 42,76, 54,77, 39,78, 11,76, 62,77\n"
    "bfinject, 1,0, 2,2, 3,2, 3,8, 5,1, 6,8, 7,8, 8,8\n"
    "blista, 22,1, 36,1, 41,1, 47,1, 52,1, 66,1, 74,1, 87,1\n"
    "bobcat, 13,13, 24,24, 31,31, 25,25, 43,43, 32,32, 54,54, 62,62\n"
    "borgnine, 6,76\n"
    "bus, 4,75, 71,78, 59,66, 47,54\n"
    "cabbie, 6,76\n"
    "cheetah, 20,1, 25,1, 36,1, 40,1, 62,1, 75,1, 92,1, 0,1\n"
    "coach, 3,76, 57,64, 45,52, 33,40, 10,1\n"
    "columb, 11,1, 12,1, 15,1, 18,1, 21,1, 25,1, 33,1, 38,1\n"
    "corpse, 0,0\n"
    "diablos, 0,0\n"
    "enforcer, 0,1, 29,36, 17,24, 5,12, 83,0\n"
    "escape, 9,33, 10,33, 11,33, 12,33, 13,33, 14,33, 15,33, 16,33\n"
    "esperant, 28,28, 18,18, 38,38, 59,59, 69,69, 49,49, 75,75, 41,41, 22,22\n"
    "fbicar, 0,0\n"
    "firetruk, 3,1\n"
    "ghost, 0,0\n"
    "hoods, 64,64, 7,14, 85,2, 73,80, 61,68\n"
    "idaho, 7,7, 16,16, 22,22, 29,29, 35,35, 44,44, 51,51, 57,57\n"
    "infernus, 13,1, 1,1, 28,1, 45,1, 36,1, 55,1, 23,1, 67,1\n"
    "kuruma, 46,1, 17,1, 22,1, 31,1, 37,1, 48,1, 53,1, 60,1\n"
    "landstal, 11,73, 18,74, 23,75, 41,76, 64,73, 52,74, 56,75, 32,76\n"
    "linerun, 30,1, 3,1, 9,1, 20,1, 28,1, 45,1, 57,1, 61,1\n"
    "mafia, 53,53\n"
    "manana, 4,1, 9,1, 10,8, 25,8, 40,1, 34,1, 49,1, 55,1\n"
    "moonbeam, 2,2, 4,4, 9,9, 15,15, 26,26, 36,36, 49,49, 57,57\n"
    "mrwhoop, 1,1\n"
    "mrwongs, 1,76, 1,8, 79,86, 67,74, 55,62\n"
    "mule, 25,1, 28,1, 43,1, 67,1, 11,1, 13,1, 21,1, 6,1\n"
    "panlant, 5,1\n"
    "patriot, 43,43, 21,28, 9,16, 87,4, 75,82\n"
    "peren, 19,20, 21,22, 23,24, 25,26, 27,28, 29,30, 31,32, 33,34\n"
    "police, 0,1, 15,22, 3,10, 81,88, 69,76\n"
    "pony, 1,1, 3,3, 13,13, 16,16, 27,27, 34,34, 47,47, 58,58\n"
    "predator, 1,2\n"
    "rcbandit, 2,16\n"
    "reefer, 71,72, 77,84, 65,72, 53,60, 41,48\n"
    "rumpo, 1,1, 17,17, 21,21, 36,36, 43,43, 57,57, 66,66, 78,78\n"
    "securica, 4,75, 43,50, 31,38, 19,26, 7,14\n"
    "sentinel, 11,1, 24,1, 36,1, 40,1, 75,1, 91,1, 57,1, 34,1\n"
    "speeder, 1,3\n"
    "stallion, 13,1, 2,1, 7,1, 16,1, 36,1, 45,1, 52,1, 67,1\n"
    "stinger, 29,1, 32,1, 45,1, 52,1, 54,1, 56,1, 60,1, 92,1\n"
    "stretch, 1,1\n"
    "taxi, 6,76\n"
    "toyz, 88,75\n"
    "trash, 26,26, 35,42, 23,30, 11,18, 89,6\n"
    "yakuza, 55,55, 49,56, 37,44, 25,32, 13,20\n"
    "yankee, 32,32, 33,33, 37,37, 42,42, 58,58, 61,61, 76,76, 92,92\n"
    "yardie, 65,65, 63,70, 51,58, 39,46, 27,34\n"
    "toyz, 8,75\n"
    "end\n";

// One row of a name table. The tables are searched from the top without regard to letter case.
struct StockName {
  const char* name;
  int32_t id;
};

// The ids have gaps (121 is followed by 127, 139 by 142), so a row's position can't stand in for
// its id.
const StockName STOCK_VEHICLE_NAMES[] = {
    {"landstal", 90},  {"idaho", 91},     {"stinger", 92},   {"linerun", 93},   {"peren", 94},     {"sentinel", 95},
    {"patriot", 96},   {"firetruk", 97},  {"trash", 98},     {"stretch", 99},   {"manana", 100},   {"infernus", 101},
    {"blista", 102},   {"pony", 103},     {"mule", 104},     {"cheetah", 105},  {"ambulan", 106},  {"fbicar", 107},
    {"moonbeam", 108}, {"esperant", 109}, {"taxi", 110},     {"kuruma", 111},   {"bobcat", 112},   {"mrwhoop", 113},
    {"bfinject", 114}, {"corpse", 115},   {"police", 116},   {"enforcer", 117}, {"securica", 118}, {"banshee", 119},
    {"predator", 120}, {"bus", 121},      {"coach", 127},    {"cabbie", 128},   {"stallion", 129}, {"rumpo", 130},
    {"rcbandit", 131}, {"bellyup", 132},  {"mrwongs", 133},  {"mafia", 134},    {"yardie", 135},   {"yakuza", 136},
    {"diablos", 137},  {"columb", 138},   {"hoods", 139},    {"speeder", 142},  {"reefer", 143},   {"panlant", 144},
    {"yankee", 146},   {"escape", 147},   {"borgnine", 148}, {"toyz", 149},     {"ghost", 150},
};

const StockName STOCK_WEAPON_NAMES[] = {
    {"unarmed", 0},    {"baseballbat", 1}, {"colt45", 2},         {"uzi", 3},          {"shotgun", 4},  {"ak47", 5},
    {"m16", 6},        {"sniperrifle", 7}, {"rocketlauncher", 8}, {"flamethrower", 9}, {"molotov", 10}, {"grenade", 11},
    {"detonator", 12}, {"helicannon", 13},
};

const StockName WEAPON_FIRE_TYPES[] = {{"MELEE", 0}, {"INSTANT_HIT", 1}, {"PROJECTILE", 2}, {"AREA_EFFECT", 3}};

// Null until a lookup is registered; world_weapon_id_by_name then knows the stock names only.
int32_t (*g_custom_weapon_lookup)(const char* name) = nullptr;
// The colour table is read once per process: a script reload that goes
// through the start-up reader keeps the table (and prints no colour lines).
bool g_carcols_read_once = false;

// ---------------------------------------------------------------------------
// Content file

uint8_t setup_attr_byte(const char* line, const char* name, uint8_t fallback) {
  int32_t value;
  // The cast keeps the low eight bits, so 256 is stored as 0 and -1 as 255; the fallback serves
  // only when the read reports failure.
  return xml_line_attr_int(line, name, &value) ? static_cast<uint8_t>(value) : fallback;
}

// The read's result is ignored: the 0 set beforehand stands for an attribute that was not read.
// Callers can't tell a missing attribute from a written 0.
int32_t setup_attr_int(const char* line, const char* name) {
  int32_t value = 0;
  xml_line_attr_int(line, name, &value);
  return value;
}

float setup_attr_float(const char* line, const char* name) {
  float value = 0.0f;
  xml_line_attr_float(line, name, &value);
  return value;
}

void setup_read_colour(const char* line) {
  // Once the table is full, further colour lines are dropped. A component missing from a line
  // counts as 255.
  if (g_state.world.colour_count >= MAX_COLOURS) return;
  world_colour_add(setup_attr_byte(line, "r", 255), setup_attr_byte(line, "g", 255), setup_attr_byte(line, "b", 255),
                   setup_attr_byte(line, "a", 255));
}

void setup_read_spawn_screen(const char* line) {
  SpawnScreenRecord s = {};
  s.id = setup_attr_int(line, "id");
  s.camera = {setup_attr_float(line, "camx"), setup_attr_float(line, "camy"), setup_attr_float(line, "camz")};
  s.player = {setup_attr_float(line, "plrx"), setup_attr_float(line, "plry"), setup_attr_float(line, "plrz")};
  s.look_at = {setup_attr_float(line, "camlookx"), setup_attr_float(line, "camlooky"),
               setup_attr_float(line, "camlookz")};
  world_spawn_screen_add(s);
}

void setup_read_class(const char* line) {
  SpawnClassRecord c = {};
  c.team = setup_attr_int(line, "team");
  c.skin = setup_attr_int(line, "skin");
  c.colour = setup_attr_int(line, "colour");
  c.pos = {setup_attr_float(line, "x"), setup_attr_float(line, "y"), setup_attr_float(line, "z")};
  c.angle = setup_attr_float(line, "angle");
  c.spawn_screen = setup_attr_int(line, "sscreen");
  world_spawn_class_add(c);
}

// File vehicles take the next slot as they stand: no model check and no
// pushing aside, so a file keeps the layout its author gave it.
void setup_read_vehicle(const char* line) {
  WorldPools& w = g_state.world;
  // A full pool drops the line without a message, and the vehicles already read stay.
  if (w.vehicle_count >= MAX_VEHICLES) return;
  // The count doubles as the next free slot, which holds only while the pool has no gaps, as after
  // a reset.
  int id = w.vehicle_count;
  int32_t model = setup_attr_int(line, "model");
  int32_t colour1 = setup_attr_int(line, "col1");
  int32_t colour2 = setup_attr_int(line, "col2");
  // Both colours must be -1 for a random pair. A missing attribute reads as 0, so a line without
  // col1 and col2 gets colours 0,0 and no draw. With -1 and 5 the values are stored as written,
  // and both stay -1 when the table has no pairs for the model.
  if (colour1 == -1 && colour2 == -1 && world_carcols_random(model, &colour1, &colour2))
    printf("Vehicle[%d] model=%d random colours -> %d,%d (carcols)\n", id, model, colour1, colour2);
  world_vehicle_record_init(&w.vehicles[id], model, setup_attr_float(line, "x"), setup_attr_float(line, "y"),
                            setup_attr_float(line, "z"), setup_attr_float(line, "angle"), colour1, colour2);
  w.vehicle_owner[id] = -1;
  w.vehicle_reuse[id] = 0;
  ++w.vehicle_count;
  ++w.vehicle_present;
}

void setup_read_object(const char* line) {
  WorldPools& w = g_state.world;
  if (w.object_count >= MAX_OBJECTS) return;
  int id = w.object_count;
  float angle = 0.0f;
  // anglez wins over angle; the older spelling is looked at only when anglez can't be read, and
  // with neither the angle is 0.
  if (!xml_line_attr_float(line, "anglez", &angle)) angle = setup_attr_float(line, "angle");
  // File objects start like script objects: scale 1 and no tint. A tint of
  // 0 would be black, and every joining player would be sent it.
  world_object_record_init(&w.objects[id], setup_attr_int(line, "model"), setup_attr_float(line, "x"),
                           setup_attr_float(line, "y"), setup_attr_float(line, "z"), angle);
  w.object_owner[id] = -1;
  w.object_reuse[id] = 0;
  ++w.object_count;
  ++w.object_present;
}

void setup_read_pickup(const char* line) {
  WorldPools& w = g_state.world;
  if (w.pickup_count >= MAX_PICKUPS) return;
  int id = w.pickup_count;
  world_pickup_record_init(&w.pickups[id], setup_attr_int(line, "model"), setup_attr_float(line, "x"),
                           setup_attr_float(line, "y"), setup_attr_float(line, "z"));
  w.pickup_owner[id] = -1;
  w.pickup_reuse[id] = 0;
  ++w.pickup_count;
}

// The first element text found decides what the line is; the order matters
// for lines that hold more than one.
void setup_read_content_line(const char* line) {
  if (xml_line_has(line, "<colour")) {
    setup_read_colour(line);
  } else if (xml_line_has(line, "<spawnscreen")) {
    setup_read_spawn_screen(line);
  } else if (xml_line_has(line, "<class")) {
    setup_read_class(line);
  } else if (xml_line_has(line, "<vehicle")) {
    setup_read_vehicle(line);
  } else if (xml_line_has(line, "<object")) {
    setup_read_object(line);
  } else if (xml_line_has(line, "<pickup")) {
    setup_read_pickup(line);
  }
}

// ---------------------------------------------------------------------------
// Colour file

const char* carcols_skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Cuts the line in place. Files with Windows line ends need this: "end\r\n" has to become "end"
// before the whole-line comparison can match, and a line of blanks becomes empty so that the
// caller skips it.
void carcols_trim_end(char* line) {
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\t' || line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) --n;
  line[n] = '\0';
}

// Commas and blanks are equal and runs of them collapse, so "1,3", "1 3" and "1,,3" all give the
// numbers 1 and 3.
bool carcols_is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

// Reads the numbers after the model name into pairs; returns the pair count.
int carcols_read_pairs(const char* p, int32_t pairs[CARCOLS_MAX_PAIRS][2]) {
  int32_t numbers[CARCOLS_MAX_NUMBERS];
  int n = 0;
  while (n < CARCOLS_MAX_NUMBERS) {
    while (carcols_is_separator(*p)) ++p;
    // A # after the numbers starts a comment that runs to the end of the line.
    if (*p == '\0' || *p == '#') break;
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(p, &end, 10);
    if (end == p) break;  // not a number: the list ends here
    // strtoll already stops at the 64-bit limits on overflow; these two lines bring the value into
    // 32 bits, so a huge number ends up at the limit instead of wrapping.
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    numbers[n++] = static_cast<int32_t>(value);
    p = end;
  }
  // Integer division drops an unpaired last number: "1,2,3" gives n = 3, count = 1 and the pair
  // 1,2.
  int count = n / 2;
  // The caller's array has CARCOLS_MAX_PAIRS rows, so surplus pairs are dropped here before the
  // copy.
  if (count > CARCOLS_MAX_PAIRS) count = CARCOLS_MAX_PAIRS;
  for (int i = 0; i < count; ++i) {
    pairs[i][0] = numbers[2 * i];
    pairs[i][1] = numbers[2 * i + 1];
  }
  return count;
}

// One line of the car section. Returns false when the reading must end.
bool carcols_read_car_line(const char* line) {
  // The line arrives trimmed at both ends, so the comparison can be exact apart from letter case.
  if (strcasecmp(line, "end") == 0) return false;
  const char* comma = strchr(line, ',');
  // Without a comma there is no name and no list; the line is ignored and reading goes on.
  if (!comma) return true;
  size_t name_len = static_cast<size_t>(comma - line);
  while (name_len > 0 && (line[name_len - 1] == ' ' || line[name_len - 1] == '\t')) --name_len;
  if (name_len == 0 || name_len > CARCOLS_NAME_MAX) return true;
  char name[CARCOLS_NAME_MAX + 1];
  text_copy_n(name, sizeof name, line, name_len);
  int32_t model = world_vehicle_model_by_stock_name(name);
  if (model < 0) return true;
  CarColourTable& t = g_state.carcols;
  // This comes after the name lookup, so a full table ends the reading only at a line that would
  // have needed an entry, not at a line with an unknown name.
  if (t.count >= CARCOLS_MAX_MODELS) return false;
  CarColourEntry& e = t.entries[t.count];
  // The slot may hold leftovers from an earlier line that had no pairs and so was never counted.
  memset(&e, 0, sizeof e);
  e.model = model;
  e.pair_count = carcols_read_pairs(comma + 1, e.pairs);
  // Counting is what keeps the entry. A line without a full pair leaves count alone, and the next
  // line reuses the slot, so every counted entry has at least one pair.
  if (e.pair_count > 0) ++t.count;
  return true;
}

// Works in two phases: lines are passed over until one whose first word is "car", then each line
// goes to carcols_read_car_line until that returns false or the file ends.
void carcols_read(FILE* f) {
  char buf[SETUP_LINE_SIZE];
  bool in_cars = false;
  while (fgets(buf, sizeof buf, f)) {
    char* line = const_cast<char*>(carcols_skip_blanks(buf));
    carcols_trim_end(line);
    if (line[0] == '\0' || line[0] == '#') continue;
    if (!in_cars) {
      char word[8];
      // Seven characters and the terminator fill word exactly. A longer first word is cut to seven
      // characters, which still can't equal "car".
      if (sscanf(line, "%7s", word) == 1 && strcasecmp(word, "car") == 0) in_cars = true;
      continue;
    }
    if (!carcols_read_car_line(line)) break;
  }
}

// The folder the colour file goes into: an existing QM/data of any letter
// case (installations come over from Windows), else a new one.
bool carcols_target_path(char* out, size_t size) {
  // Each level is resolved on its own, since data must be looked for under the spelling of QM that
  // was actually found; an existing "qm/Data" is used instead of a second folder being made beside
  // it.
  char qm[512], data[512];
  if (!files_resolve_nocase("QM", qm, sizeof qm)) {
    files_make_dir("QM");
    text_copy(qm, sizeof qm, "QM");
  }
  std::string wanted = std::string(qm) + "/data";
  if (!files_resolve_nocase(wanted.c_str(), data, sizeof data)) {
    files_make_dir(wanted.c_str());
    text_copy(data, sizeof data, wanted.c_str());
  }
  // snprintf returns the length it needed, so a result of size or more means the path was cut and
  // must not be used.
  int n = snprintf(out, size, "%s/carcols.dat", data);
  return n > 0 && static_cast<size_t>(n) < size;
}

// Copies the game's own colour file. The copy is written whole or not at all,
// so an interrupted start never leaves a cut file that would stop the next
// start from provisioning again.
bool carcols_copy_from_game(const char* target) {
  // Any failure returns false, and carcols_provision then writes the built-in text instead.
  FILE* src = files_open_nocase(WORLD_CARCOLS_GAME_PATH, "rb");
  if (!src) return false;
  std::string bytes;
  char block[CARCOLS_COPY_BLOCK];
  size_t got;
  bool ok = true;
  while ((got = fread(block, 1, sizeof block, src)) > 0) {
    bytes.append(block, got);
    // Checked after every block, so an oversized file costs at most the limit plus one block of
    // memory.
    if (bytes.size() > CARCOLS_COPY_LIMIT) {
      ok = false;
      break;
    }
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
  // and a partly read file must not be written as the copy.
  if (ferror(src)) ok = false;
  fclose(src);
  return ok && files_write_atomic(target, bytes.data(), bytes.size());
}

void carcols_provision() {
  char target[1024];
  if (!carcols_target_path(target, sizeof target)) return;
  const char* how = "copied from data/carcols.dat";
  if (!carcols_copy_from_game(target)) {
    // The size leaves out the terminating zero, which does not belong in a text file.
    files_write_atomic(target, CARCOLS_DEFAULT_TEXT, sizeof CARCOLS_DEFAULT_TEXT - 1);
    how = "embedded defaults";
  }
  printf("carcols.dat: provisioned %s (%s)\n", WORLD_CARCOLS_PATH, how);
}

// ---------------------------------------------------------------------------
// Weapon file

struct WeaponLine {
  char name[WEAPON_WORD_MAX + 1];
  char fire_type[WEAPON_WORD_MAX + 1];
  // Only the first fields - 2 numbers were read from the line; the rest are zero filler and must
  // not be stored.
  double numbers[WEAPON_NUMERIC_FIELDS];
  int fields;  // name and fire type count as fields, as every number does
};

const char* weapon_skip_space(const char* p) {
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Returns where the word ends in the line, not where out ran full, so a word too long for out does
// not shift the fields after it.
const char* weapon_read_word(const char* p, char* out, size_t size) {
  p = weapon_skip_space(p);
  const char* q = p;
  while (*q && !isspace(static_cast<unsigned char>(*q))) ++q;
  text_copy_n(out, size, p, static_cast<size_t>(q - p));
  return q;
}

// Fields: name, fire type word, range (float), fire rate, reload, ammunition,
// damage (integers), speed, radius, life span, spread, offset x, y, z
// (floats). Each number is read where the previous one stopped, and the scan
// ends at the first field that is missing or does not read as its kind.
void weapon_line_scan(const char* line, WeaponLine* out) {
  // The early returns below leave a usable result: fields says how far the scan came, and
  // everything beyond that is zero.
  memset(out, 0, sizeof *out);
  const char* p = weapon_read_word(line, out->name, sizeof out->name);
  if (out->name[0] == '\0') return;
  out->fields = 1;
  p = weapon_read_word(p, out->fire_type, sizeof out->fire_type);
  if (out->fire_type[0] == '\0') return;
  out->fields = 2;
  for (int i = 0; i < WEAPON_NUMERIC_FIELDS; ++i) {
    p = weapon_skip_space(p);
    char* stop = nullptr;
    // An integer field stops at a decimal point. Fire rate "100.5" stores 100, reload then starts
    // at ".5", which is no integer, and the scan ends with fields at 4.
    bool integer = i >= 1 && i <= 4;  // fire rate, reload, ammunition, damage
    double value;
    if (integer) {
      errno = 0;
      long long v = strtoll(p, &stop, 10);
      if (v > INT32_MAX) v = INT32_MAX;
      if (v < INT32_MIN) v = INT32_MIN;
      value = static_cast<double>(v);
    } else {
      value = strtod(p, &stop);
    }
    // Nothing was converted, either because the line is over or because the text is no number; the
    // fields before it stay valid.
    if (stop == p) return;
    out->numbers[i] = value;
    // Name and fire type are the first two, so the range (i = 0) makes 3 and a complete line makes
    // 14.
    out->fields = 3 + i;
    p = stop;
  }
}

int32_t weapon_fire_type(const char* word) {
  for (const StockName& t : WEAPON_FIRE_TYPES) {
    if (strcasecmp(word, t.name) == 0) return t.id;
  }
  return -1;
}

void weapon_line_store(int32_t weapon, const WeaponLine& line) {
  if (weapon < 0 || weapon >= WEAPON_DATA_IDS) return;
  int32_t fire_type = weapon_fire_type(line.fire_type);
  // An unknown fire type word skips this property only; the numbers of the line are still stored.
  if (line.fields >= 2 && fire_type >= 0) world_weapon_data_set(weapon, WEAPON_PROP_FIRE_TYPE, fire_type);
  // Fields map to properties by position, so the property numbers from WEAPON_PROP_RANGE on must
  // follow the file's field order. A line that stops after range and fire rate has fields = 4 and
  // sets two properties; the others keep what the table held.
  for (int i = 0; i < line.fields - 2; ++i) world_weapon_data_set(weapon, WEAPON_PROP_RANGE + i, line.numbers[i]);
}

}  // namespace

// ---------------------------------------------------------------------------

void world_setup_load() {
  if (!g_carcols_read_once) {
    // Set before the load, so a colour file that could not be opened is not tried again by later
    // calls.
    g_carcols_read_once = true;
    world_carcols_load();
  }
  world_content_load();
}

// The result is dropped because overrides are optional: without the file the table stays as it is.
void world_weapons_load() { world_weapon_file_read(WORLD_WEAPON_DAT_PATH, -1, nullptr); }

void world_setup_reload() {
  world_content_load();
  world_weapons_load();
}

void world_content_load(const char* path) {
  FILE* f = files_open_nocase(path, "r");
  if (!f) {
    printf("WARNING: Could not open %s.\n", path);
    world_spawn_screen_add_default();
    world_spawn_class_add_default();
    return;
  }
  char line[SETUP_LINE_SIZE];
  while (fgets(line, sizeof line, f)) setup_read_content_line(line);
  fclose(f);
  const WorldPools& w = g_state.world;
  // The two defaults are independent: a file with classes but no spawn screen gets only the
  // default screen. The test comes after the whole file, as entries may stand anywhere in it.
  if (w.spawn_screen_count == 0) world_spawn_screen_add_default();
  if (w.spawn_class_count == 0) world_spawn_class_add_default();
  printf("Classes: %d\nSpawnscreens: %d\nVehicles: %d\nObjects: %d\nPickups: %d\n", w.spawn_class_count,
         w.spawn_screen_count, w.vehicle_count, w.object_count, w.pickup_count);
}

void world_carcols_load() {
  // Clearing first means a failed open leaves a count of 0, with which world_carcols_random
  // returns false for every model.
  memset(&g_state.carcols, 0, sizeof g_state.carcols);
  FILE* f = files_open_nocase(WORLD_CARCOLS_PATH, "r");
  if (!f) {
    carcols_provision();
    // This second open is the test of whether provisioning worked, since carcols_provision reports
    // nothing back.
    f = files_open_nocase(WORLD_CARCOLS_PATH, "r");
    if (!f) {
      printf("WARNING: Could not open %s. Vehicle colours stay per-client (not synced).\n", WORLD_CARCOLS_PATH);
      return;
    }
  }
  carcols_read(f);
  fclose(f);
  printf("carcols.dat loaded: %d models\n", g_state.carcols.count);
}

bool world_carcols_random(int32_t model, int32_t* colour1, int32_t* colour2) {
  const CarColourTable& t = g_state.carcols;
  // The first entry for a model answers; a later entry for the same model is never reached.
  for (int i = 0; i < t.count; ++i) {
    const CarColourEntry& e = t.entries[i];
    if (e.model != model) continue;
    // Keeps the modulo below from dividing by zero.
    if (e.pair_count < 1) return false;
    // With 4 pairs and rand() giving 6, pick is 2, the third pair.
    int pick = rand() % e.pair_count;
    *colour1 = e.pairs[pick][0];
    *colour2 = e.pairs[pick][1];
    return true;
  }
  return false;
}

// The text is static: it lives as long as the process and must not be freed.
const char* world_carcols_default_text() { return CARCOLS_DEFAULT_TEXT; }

int32_t world_vehicle_model_by_stock_name(const char* name) {
  if (!name) return -1;
  for (const StockName& s : STOCK_VEHICLE_NAMES) {
    if (strcasecmp(name, s.name) == 0) return s.id;
  }
  return -1;
}

// Replaces any earlier lookup; null switches custom names off again.
void world_weapon_set_custom_name_lookup(int32_t (*lookup)(const char* name)) { g_custom_weapon_lookup = lookup; }

int32_t world_weapon_id_by_name(const char* name) {
  if (!name) return -1;
  for (const StockName& s : STOCK_WEAPON_NAMES) {
    if (strcasecmp(name, s.name) == 0) return s.id;
  }
  // Asked only after the stock table has failed, so a custom weapon can't take over a stock name.
  return g_custom_weapon_lookup ? g_custom_weapon_lookup(name) : -1;
}

bool world_weapon_data_get(int64_t weapon, int64_t property, double* value) {
  // The range test runs on the full 64-bit arguments, before either is used as an index.
  if (weapon < 0 || weapon >= WEAPON_DATA_IDS || property < 0 || property >= WEAPON_DATA_PROPERTIES) return false;
  const WeaponDataTable& t = g_state.world.weapons;
  // The flag, not the value, says whether a property is overridden, since 0 is a valid value.
  // Without it value is left untouched.
  if (!t.set[weapon][property]) return false;
  *value = t.value[weapon][property];
  return true;
}

void world_weapon_data_set(int64_t weapon, int64_t property, double value) {
  if (weapon < 0 || weapon >= WEAPON_DATA_IDS || property < 0 || property >= WEAPON_DATA_PROPERTIES) return;
  WeaponDataTable& t = g_state.world.weapons;
  t.value[weapon][property] = value;
  t.set[weapon][property] = 1;
  // This function only ever raises the flag; world_weapon_data_row_put is where it can drop back
  // to 0.
  t.any_set = 1;
}

bool world_weapon_data_row_get(int64_t weapon, WeaponDataRow* row) {
  if (weapon < 0 || weapon >= WEAPON_DATA_IDS) return false;
  const WeaponDataTable& t = g_state.world.weapons;
  // Values and flags travel together, so a property that was unset when the row was taken is unset
  // again after the row is put back.
  memcpy(row->value, t.value[weapon], sizeof row->value);
  memcpy(row->set, t.set[weapon], sizeof row->set);
  return true;
}

void world_weapon_data_row_put(int64_t weapon, const WeaponDataRow& row) {
  if (weapon < 0 || weapon >= WEAPON_DATA_IDS) return;
  WeaponDataTable& t = g_state.world.weapons;
  memcpy(t.value[weapon], row.value, sizeof row.value);
  memcpy(t.set[weapon], row.set, sizeof row.set);
  // The new row may have replaced the last one with anything set, so the flag is worked out again
  // from the whole table. The inner break leaves one row only; the outer condition ends the
  // search.
  t.any_set = 0;
  for (int id = 0; id < WEAPON_DATA_IDS && !t.any_set; ++id)
    for (int prop = 0; prop < WEAPON_DATA_PROPERTIES; ++prop)
      if (t.set[id][prop]) {
        t.any_set = 1;
        break;
      }
}

bool world_weapon_file_read(const char* path, int32_t target, const char* filter) {
  FILE* f = files_open_nocase(path, "r");
  if (!f) return false;
  bool has_filter = filter && filter[0];
  int applied = 0;
  char buf[SETUP_LINE_SIZE];
  while (fgets(buf, sizeof buf, f)) {
    const char* line = buf;
    while (*line && static_cast<unsigned char>(*line) < '!') ++line;
    if (*line == '\0' || *line == '#') continue;
    WeaponLine w;
    weapon_line_scan(line, &w);
    // A name without a fire type word is not a weapon line.
    if (w.fields < 2) continue;
    if (strncasecmp(w.name, "ENDWEAPONDATA", 13) == 0) break;
    int32_t weapon;
    if (target < 0) {
      weapon = world_weapon_id_by_name(w.name);
      if (weapon < 0) continue;
    } else if (has_filter) {
      // The first usable line is applied whatever its name, and after it only lines matching the
      // filter. With filter "uzi" and lines colt45, uzi, m16, the colt45 data goes in, uzi
      // overwrites each field it has, and m16 is skipped.
      if (strcasecmp(w.name, filter) != 0 && applied > 0) continue;
      weapon = target;
    } else {
      // With a target and no filter, only the first usable line counts.
      if (applied > 0) continue;
      weapon = target;
    }
    weapon_line_store(weapon, w);
    ++applied;
  }
  fclose(f);
  // A file that opened but held no usable line gives the same false as one that could not be
  // opened.
  if (applied == 0) return false;
  printf("WEAPONDAT: Loaded custom weapon data for %d weapons from %s\n", applied, path);
  return true;
}
