// Names for scripts: vehicle and weapon names and models, body parts and
// the district a point lies in.
#include <cctype>
#include <cstring>
#include <string>

#include "script/fn_globals.h"
#include "script/script_bind.h"

namespace {

// Translates between ids and readable names for scripts, and turns a map point into a place name,
// all from constant tables. Each native reads its arguments from the Squirrel stack, makes one
// lookup and pushes one result. Text coming in is normalised and stripped of a short prefix, then
// compared with aliases, names or a range of numbers; an id coming in is range-checked or searched
// for in a table. A miss gives -1, an empty text or "Unknown", depending on the lookup. The
// natives reach scripts through one table, passed on by the register function at the end.
constexpr int32_t VEHICLE_NAMED_FIRST = 90;
constexpr int32_t VEHICLE_NAMED_LAST = 150;
// A model number written out in a name: any id a custom vehicle could have.
constexpr int64_t VEHICLE_MODEL_NUMBER_LAST = 5499;
// Upper limit for a weapon number written out as text. WEAPON_NAMES also holds ids above it, such
// as 16 for "Vehicle", which can be named but not looked up from text.
constexpr int32_t WEAPON_BUILT_IN_LAST = 12;

// Indexed by model minus 90, so the position of an entry is its model number: "FBI Car" at index
// 17 is model 107. Both ends of the range count, which makes 150 - 90 + 1 = 61 entries. Inserting
// or removing one shifts the model of every entry after it.
const char* const VEHICLE_NAMES[VEHICLE_NAMED_LAST - VEHICLE_NAMED_FIRST + 1] = {
    "Landstalker", "Idaho",      "Stinger",   "Linerunner", "Perennial",  "Sentinel",     "Patriot",
    "Firetruck",   "Trashmaster", "Stretch",  "Manana",     "Infernus",   "Blista",       "Pony",
    "Mule",        "Cheetah",    "Ambulance", "FBI Car",    "Moonbeam",   "Esperanto",    "Taxi",
    "Kuruma",      "Bobcat",     "Mr Whoopee", "BF Injection", "Corpse",  "Police",       "Enforcer",
    "Securicar",   "Banshee",    "Predator",  "Bus",        "Rhino",      "Barracks OL",  "Train",
    "Chopper",     "Dodo",       "Coach",     "Cabbie",     "Stallion",   "Rumpo",        "RC Bandit",
    "Belly",       "Mr Wongs",   "Mafia",     "Yardie",     "Yakuza",     "Diablos",      "Columb",
    "Hoods",       "Airtrain",   "Dead Dodo", "Speeder",    "Reefer",     "Panlantic",    "Flatbed",
    "Yankee",      "Escape",     "Borgnine",  "Toyz",       "Ghost",
};

struct NameAlias {
  const char* name;
  int32_t id;
};

// Spellings must be stored as name_normalise leaves them, lower case with letters and digits only,
// because the lookup compares them byte for byte. Several spellings may share a model, as "cop"
// and "police" do with 116.
const NameAlias VEHICLE_ALIASES[] = {
    {"fbi", 107},          {"fbicar", 107},     {"whoopee", 113},    {"mrwhoopee", 113},   {"bfinjection", 114},
    {"barracks", 123},     {"barracksol", 123}, {"bellyup", 132},    {"belly", 132},       {"mafiasentinel", 134},
    {"mafia", 134},        {"yardielobo", 135}, {"yardie", 135},     {"columbian", 138},   {"columb", 138},
    {"helicopter", 125},   {"chopper", 125},    {"cop", 116},        {"police", 116},      {"deaddodo", 141},
    {"mrwongs", 133},      {"rcbandit", 131},   {"rc", 131},
};

// The same spelling rule holds here: "Colt-45" typed by a script arrives as "colt45", so an entry
// with a capital or a hyphen could not match.
const NameAlias WEAPON_ALIASES[] = {
    {"fist", 0},           {"fists", 0},          {"unarmed", 0},   {"hands", 0},   {"bat", 1},
    {"baseballbat", 1},    {"colt45", 2},         {"colt", 2},      {"pistol", 2},  {"handgun", 2},
    {"uzi", 3},            {"shotgun", 4},        {"ak47", 5},      {"ak", 5},      {"m16", 6},
    {"sniper", 7},         {"sniperrifle", 7},    {"rocketlauncher", 8}, {"rocket", 8}, {"rpg", 8},
    {"flamethrower", 9},   {"flame", 9},          {"molotov", 10},  {"molotovcocktail", 10},
    {"grenade", 11},       {"detonator", 12},     {"bomb", 12},
};

// Display names searched by id, not indexed, so gaps are allowed and an id without a row reads
// "Unknown". This is not the reverse of the aliases: "rocket" gives 8, while 8 is shown as
// "Explosion".
const NameAlias WEAPON_NAMES[] = {
    {"Fist", 0},   {"Baseball Bat", 1}, {"Colt-45", 2},   {"Uzi", 3},        {"Shotgun", 4},
    {"AK-47", 5},  {"M16", 6},          {"Sniper Rifle", 7}, {"Explosion", 8}, {"Flame", 9},
    {"Vehicle", 16}, {"Explosion", 18}, {"Drowned", 20},  {"Fall", 21},
};

const NameAlias BODY_PART_NAMES[] = {
    {"Body", 0}, {"Left Arm", 2}, {"Right Arm", 3}, {"Left Leg", 4}, {"Right Leg", 5}, {"Head", 6},
};

struct District {
  const char* name;
  float x_from, y_from, x_to, y_to;
};

// Neighbourhoods: where rectangles overlap, the smaller one names the point.
const District NEIGHBOURHOODS[] = {
    {"Chinatown", 745.421f, -908.289f, 1065.42f, -463.69f},
    {"Red Light District", 745.378f, -463.616f, 1065.38f, -282.616f},
    {"Hepburn Heights", 745.421f, -282.4f, 1065.42f, -78.77f},
    {"Saint Mark's", 1065.9f, -512.324f, 1388.9f, -78.324f},
    {"Saint Mark's", 1066.1f, -741.806f, 1363.6f, -512.806f},
    {"Harwood", 745.979f, -78.178f, 1388.98f, 322.676f},
    {"Callahan Point", 1389.37f, -613.467f, 1797.6f, 199.628f},
    {"Portland Harbor", 751.68f, -1178.22f, 1065.68f, -958.725f},
    {"Portland Harbor", 1065.88f, -1251.55f, 1501.88f, -1069.93f},
    {"Atlantic Quays", 1363.68f, -1069.65f, 1815.68f, -613.646f},
    {"Trenton", 1065.88f, -1069.85f, 1363.38f, -742.054f},
    {"Fort Staunton", 239.878f, -411.617f, 614.322f, -61.617f},
    {"Aspatria", -225.764f, -412.604f, 116.236f, 160.496f},
    {"Torrington", 199.766f, -1672.42f, 577.766f, -1059.93f},
    {"Bedford Point", -224.438f, -1672.05f, 199.562f, -1004.45f},
    {"Newport", 200.107f, -1059.19f, 615.107f, -412.193f},
    {"Belleville Park", -121.567f, -1003.07f, 199.271f, -413.068f},
    {"Liberty Campus", 117.268f, -411.622f, 239.268f, -61.622f},
    {"Rockford", 117.236f, -61.111f, 615.236f, 268.889f},
    {"Francis International Airport", -1632.97f, -1344.71f, -468.629f, -268.443f},
    {"Wichita Gardens", -811.835f, -268.074f, -371.041f, 92.726f},
    {"Cedar Grove", -867.229f, 93.388f, -266.914f, 650.058f},
    {"Pike Creek", -1407.57f, -267.966f, -812.306f, 92.756f},
    {"Cochrane Dam", -1394.5f, 93.444f, -867.52f, 704.544f},
};

// Islands: the first that holds the point names it.
const District ISLANDS[] = {
    {"Portland", 617.151f, -1329.72f, 1902.66f, 434.115f},
    {"Staunton Island", -265.479f, -1719.97f, 615.52f, 367.265f},
    {"Shoreside Vale", -1644.64f, -1351.38f, -266.895f, 1206.35f},
    {"Shoreside Vale", -265.444f, 161.113f, -121.287f, 367.043f},
    {"Shoreside Vale", -265.434f, 79.092f, -226.334f, 161.064f},
};

// Lower case, letters and digits only: "AK-47" and "ak 47" both read "ak47".
std::string name_normalise(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    char l = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    // Spaces, hyphens, underscores and bytes outside ASCII are dropped, so a text made of nothing
    // else becomes empty and callers must cope with that.
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) out += l;
  }
  return out;
}

bool all_digits(const std::string& s) {
  // An empty text is not a number; without this test the loop would accept it and digits_value
  // would turn it into 0, the id of the fist.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The digits as a number, saturated well above every range checked.
int64_t digits_value(const std::string& s) {
  int64_t value = 0;
  for (char c : s) {
    value = value * 10 + (c - '0');
    // Stopping here keeps the next multiplication within 64 bits however many digits follow.
    // "9999999999" returns 2147483647, which the callers' upper limits then reject.
    if (value > INT32_MAX) return INT32_MAX;
  }
  return value;
}

void drop_prefix(std::string* s, const char* prefix) {
  size_t n = strlen(prefix);
  // The prefix goes only when something follows it, so "veh100" becomes "100" while a bare "veh"
  // stays as it is and fails the later lookups.
  if (s->size() > n && s->compare(0, n, prefix) == 0) s->erase(0, n);
}

// The first row with the id wins. The id stays 64 bits wide for the comparison, so a huge script
// integer cannot wrap round onto a small table id.
const char* name_of(const NameAlias* table, size_t count, int64_t id, const char* fallback) {
  for (size_t i = 0; i < count; ++i)
    if (table[i].id == id) return table[i].name;
  return fallback;
}

// All four edges belong to the district. A NaN coordinate fails every comparison and so lies in no
// district.
bool district_holds(const District& d, float x, float y) {
  return x >= d.x_from && x <= d.x_to && y >= d.y_from && y <= d.y_to;
}

SQInteger sq_GetVehicleName(HSQUIRRELVM v) {
  // Slot 1 of the stack holds the call's own environment object, so the first script argument is
  // at index 2. Length -1 makes Squirrel measure the text itself.
  sq_pushstring(v, script_vehicle_name(script_arg_int64(v, 2, 0)), -1);
  return 1;
}

SQInteger sq_GetWeaponName(HSQUIRRELVM v) {
  sq_pushstring(v, name_of(WEAPON_NAMES, SCRIPT_COUNT(WEAPON_NAMES), script_arg_int64(v, 2, 0), "Unknown"), -1);
  return 1;
}

SQInteger sq_GetWeaponID(HSQUIRRELVM v) {
  const char* text = script_arg_string(v, 2, nullptr);
  // The null test comes first because name_normalise reads through the pointer at once.
  sq_pushinteger(v, text ? script_weapon_id_of(text) : -1);
  return 1;
}

SQInteger sq_GetVehicleModel(HSQUIRRELVM v) {
  const char* text = script_arg_string(v, 2, nullptr);
  sq_pushinteger(v, text ? script_vehicle_model_of(text) : -1);
  return 1;
}

SQInteger sq_GetBodyPartName(HSQUIRRELVM v) {
  sq_pushstring(v, name_of(BODY_PART_NAMES, SCRIPT_COUNT(BODY_PART_NAMES), script_arg_int64(v, 2, 0), "Unknown"),
                -1);
  return 1;
}

SQInteger sq_GetDistrictName(HSQUIRRELVM v) {
  sq_pushstring(v, script_district_name(script_arg_float(v, 2, 0.0f), script_arg_float(v, 3, 0.0f)), -1);
  return 1;
}

const ScriptFunctionEntry LOOKUP_FUNCTIONS[] = {
    SCRIPT_FN(GetVehicleName), SCRIPT_FN(GetWeaponName),   SCRIPT_FN(GetWeaponID),
    SCRIPT_FN(GetVehicleModel), SCRIPT_FN(GetBodyPartName), SCRIPT_FN(GetDistrictName),
};

}  // namespace

const char* script_vehicle_name(int64_t model) {
  // This check guards the array index below. Custom models above 150 are valid elsewhere but have
  // no name, so they give an empty text.
  if (model < VEHICLE_NAMED_FIRST || model > VEHICLE_NAMED_LAST) return "";
  return VEHICLE_NAMES[model - VEHICLE_NAMED_FIRST];
}

// Tries a written-out number first, then the aliases, then the display names, and returns -1 when
// all fail. "VEH_100" normalises to "veh100", loses its prefix and gives 100.
int32_t script_vehicle_model_of(const char* text) {
  std::string name = name_normalise(text);
  drop_prefix(&name, "veh");
  if (name.empty()) return -1;
  if (all_digits(name)) {
    int64_t model = digits_value(name);
    // Numbers may run past the named range, so "5000" is accepted although script_vehicle_name has
    // no text for it; "89" and "5500" both give -1.
    return model >= VEHICLE_NAMED_FIRST && model <= VEHICLE_MODEL_NUMBER_LAST ? static_cast<int32_t>(model) : -1;
  }
  for (const NameAlias& a : VEHICLE_ALIASES)
    if (name == a.name) return a.id;
  // The display names are normalised on the fly, since they keep capitals and spaces: "RC Bandit"
  // compares as "rcbandit". This finds models without an alias, such as "landstalker" at 90.
  for (int32_t model = VEHICLE_NAMED_FIRST; model <= VEHICLE_NAMED_LAST; ++model)
    if (name == name_normalise(VEHICLE_NAMES[model - VEHICLE_NAMED_FIRST])) return model;
  return -1;
}

// Resolves aliases before numbers, so "WEP_AK47" becomes "ak47" and gives 5, while "wep12" becomes
// "12" and gives 12. An empty name matches no alias, is not all digits and ends at -1.
int32_t script_weapon_id_of(const char* text) {
  std::string name = name_normalise(text);
  drop_prefix(&name, "wep");
  for (const NameAlias& a : WEAPON_ALIASES)
    if (name == a.name) return a.id;
  if (all_digits(name)) {
    int64_t weapon = digits_value(name);
    return weapon >= 0 && weapon <= WEAPON_BUILT_IN_LAST ? static_cast<int32_t>(weapon) : -1;
  }
  return -1;
}

// Looks for a neighbourhood first and falls back to the island. The point (1389.1, 0) lies in the
// narrow gap between Harwood and Callahan Point, so it is named "Portland".
const char* script_district_name(float x, float y) {
  const District* best = nullptr;
  float best_area = 0.0f;
  for (const District& d : NEIGHBOURHOODS) {
    if (!district_holds(d, x, y)) continue;
    float area = (d.x_to - d.x_from) * (d.y_to - d.y_from);
    // The null test on best accepts the first match whatever its area. The strict comparison keeps
    // the earlier row when two areas are equal.
    if (!best || area < best_area) {
      best = &d;
      best_area = area;
    }
  }
  if (best) return best->name;
  for (const District& d : ISLANDS)
    if (district_holds(d, x, y)) return d.name;
  // Outside every rectangle the result is an empty text, not null, so the caller can push it as it
  // is.
  return "";
}

void script_globals_lookup_register(HSQUIRRELVM v) {
  script_functions_register(v, LOOKUP_FUNCTIONS, SCRIPT_COUNT(LOOKUP_FUNCTIONS));
}
