// The server state: one process-wide record holding the whole world. Only the
// main thread touches it. Entities are slots in fixed pools identified by
// their index; nothing outside the pools keeps pointers to them.
//
// Conventions every pool shares:
//   - an id is a signed 32-bit slot index; a negative id means none;
//   - vehicles, objects and pickups keep a high-water count (one more than the
//     highest slot used since the last world reset); an id is valid when it is
//     below that count and the record's removed flag is clear;
//   - markers, blips, gang zones and sounds are valid by their present flag;
//   - owner numbers name the script folder that created the entity (-1 none).
//     Markers, blips and gang zones lose theirs whenever the entity goes;
//     vehicle, object and pickup slots keep it after any removal until the
//     folder's unloading clears it (or a create takes the slot), because
//     the unloading marks every slot the folder created for reuse, whether
//     or not the entity still exists (the script host's unload step, the
//     only removal of a folder's entities);
//   - vehicle, object and pickup slots carry that reuse mark; a create takes
//     a marked slot first.
// Everything a script reload wipes lives in WorldPools, reset by one function.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#define SERVER_VERSION "0.6"

// Pool capacities. Several differ from the script constants of the same
// family (the scripts see MAX_PLAYERS 128, MAX_SPAWNCLASSES 150, MAX_SOUNDS
// 1000 ...): those are registered as they stand and nothing checks them.
constexpr int MAX_PLAYER_SLOTS = 319;  // 0..254 players and bots, 255..318 NPCs
constexpr int MAX_PLAYER_IDS = 255;    // players and bots: 0..254
constexpr int NPC_FIRST_SLOT = 255;
constexpr int MAX_NPCS = MAX_PLAYER_SLOTS - NPC_FIRST_SLOT;  // 64
constexpr int MAX_VEHICLES = 4096;
constexpr int MAX_OBJECTS = 8192;
constexpr int MAX_PICKUPS = 8192;
constexpr int MAX_MARKERS = 2048;  // spheres and checkpoints share it
constexpr int MAX_BLIPS = 2048;
constexpr int MAX_GANG_ZONES = 1024;
constexpr int MAX_SOUND_SLOTS = 128;  // handles 1..127; slot 0 is never used
constexpr int MAX_GRAFFITI = 1024;
constexpr int GRAFFITI_IMAGE_SIZE = 44;  // image names of up to 43 characters
constexpr int MAX_SPAWN_CLASSES = 50;
constexpr int MAX_SPAWN_SCREENS = 50;
constexpr int MAX_COLOURS = 32;
constexpr int MAX_WEAPON_AMMO_SLOTS = 65;  // weapon ids 0..64
constexpr int VEHICLE_HANDLING_FIELDS = 56;
constexpr int VEHICLE_GEARS = 6;
constexpr int VEHICLE_STATE_BLOCK = 7;
constexpr int WORLD_LABEL_SIZE = 48;  // pickup labels, blip legends: 47 characters
constexpr int PLAYER_NAME_SIZE = 24;
constexpr int PLAYER_CLOTHING_SLOTS = 8;
constexpr int PLAYER_CLOTHING_NAME_SIZE = 32;  // names of up to 31 characters
constexpr int PLAYER_FILE_HASH_SLOTS = 8;
constexpr int PLAYER_FILE_HASH_NAME_SIZE = 96;  // names of 1..95 characters

// What a player is attached to.
enum : uint8_t { PLAYER_ATTACH_NONE = 0, PLAYER_ATTACH_VEHICLE = 1, PLAYER_ATTACH_OBJECT = 3, PLAYER_ATTACH_TRAFFIC = 4 };
// What an object is attached to: the kind is kept in the record's attached
// byte (0: not attached), the bone counts only for a player.
enum : uint8_t {
  OBJECT_ATTACH_NONE = 0,
  OBJECT_ATTACH_VEHICLE = 1,
  OBJECT_ATTACH_PLAYER = 2,
  OBJECT_ATTACH_OBJECT = 3,
  OBJECT_ATTACH_TRAFFIC = 4,
};
constexpr int OBJECT_BONE_FIRST = 1;  // BONE_SPINE
constexpr int OBJECT_BONE_LAST = 11;  // BONE_RIGHT_CALF
constexpr int MAX_BANS = 128;
constexpr int BAN_ADDRESS_SIZE = 16;  // dotted IPv4: 15 characters
constexpr int MAX_SKIN_CACHE = 64;
constexpr uint32_t SKIN_MAX_BYTES = 4194304;  // 1024 chunks of 4096

constexpr float VEHICLE_FULL_HEALTH = 1000.0f;
constexpr float PLAYER_FULL_HEALTH = 100.0f;
constexpr int32_t VEHICLE_MODEL_FIRST = 90;
constexpr int32_t VEHICLE_MODEL_LAST = 150;
constexpr int32_t PICKUP_AMMO_MIN = 1;
constexpr int32_t PICKUP_AMMO_MAX = 99999;
constexpr int32_t PICKUP_AMMO_DEFAULT = 100;  // a weapon pickup without ammunition

// Weapon data: 66 weapon ids x 13 properties, overridable by weapon files.
constexpr int WEAPON_DATA_IDS = 66;
constexpr int WEAPON_DATA_PROPERTIES = 13;
enum : int {
  WEAPON_PROP_FIRE_TYPE = 0,
  WEAPON_PROP_RANGE,
  WEAPON_PROP_FIRE_RATE,
  WEAPON_PROP_RELOAD,
  WEAPON_PROP_AMMO,
  WEAPON_PROP_DAMAGE,
  WEAPON_PROP_SPEED,
  WEAPON_PROP_RADIUS,
  WEAPON_PROP_LIFE_SPAN,
  WEAPON_PROP_SPREAD,
  WEAPON_PROP_OFFSET_X,
  WEAPON_PROP_OFFSET_Y,
  WEAPON_PROP_OFFSET_Z,
};

// Vehicle colour table (QM/data/carcols.dat).
constexpr int CARCOLS_MAX_MODELS = 80;
constexpr int CARCOLS_MAX_PAIRS = 16;

enum : int32_t { PLATFORM_PC = 0, PLATFORM_ANDROID = 1, PLATFORM_PS3 = 2 };
enum : int32_t { MARKER_TYPE_BOTH = 0, MARKER_TYPE_PLAYER = 1, MARKER_TYPE_VEHICLE = 2 };
enum : int32_t { BLIPSTYLE_DEFAULT = 0, BLIPSTYLE_IMPROVED = 1, BLIPSTYLE_CENTRE = 2 };
enum : int32_t { LIGHTSTATE_AUTO = 0, LIGHTSTATE_OFF = 1, LIGHTSTATE_ON = 2 };

// Player movement flag bits.
enum : uint32_t {
  PLAYER_MOVE_NO_FALL_ANIM = 1u << 0,
  PLAYER_MOVE_NO_STUMBLE = 1u << 1,
  PLAYER_MOVE_NO_JUMP = 1u << 2,
  PLAYER_MOVE_NO_SPRINT = 1u << 3,
  PLAYER_MOVE_NO_ATTACK = 1u << 4,
  PLAYER_MOVE_AIR_SHOOT = 1u << 5,
};

// Wheel bits of the flat and missing masks.
enum : uint8_t {
  WHEEL_BIT_FRONT_LEFT = 1u << 0,
  WHEEL_BIT_FRONT_RIGHT = 1u << 1,
  WHEEL_BIT_REAR_LEFT = 1u << 2,
  WHEEL_BIT_REAR_RIGHT = 1u << 3,
};

// Gang zone state bits per player.
enum : uint8_t { GANGZONE_SHOWN = 1u << 0, GANGZONE_FLASHING = 1u << 1, GANGZONE_INSIDE = 1u << 2 };

struct WorldVec3 {
  float x, y, z;
};

// ---------------------------------------------------------------------------
// Player pool: players and bots in 0..254, NPCs in 255..318. The connection
// fields (peer, join stage, flood counters) and the last synchronisation
// records live with the network sessions that own them.
struct PlayerRecord {
  uint8_t active;               // a joined player, a bot or an NPC holds the slot
  char name[PLAYER_NAME_SIZE];  // nul-terminated; "NPC" for NPCs
  int64_t joined_at;            // s, time(): when the slot was taken
  uint8_t spawned;              // NPCs are created spawned
  int32_t reg_vehicle;          // registered vehicle, -1 none (kept by the sync)
  int64_t reg_time;             // s, wall clock: when it was registered
  int32_t reg_seat;             // 0 driver, 1.. passenger, -1 none
  WorldVec3 pos;
  uint8_t position_known;  // a sync record has given the position
  char address[16];        // peer address text; "npc%02d" or "bot"
  char qmid[41];           // machine id text; empty: the address stands in
  int32_t platform;        // PLATFORM_*
  int32_t ping;            // ms
  int32_t score;
  float health;
  float armour;
  float angle;  // degrees
  int32_t skin;
  int32_t vehicle;  // vehicle the player is in, -1 none
  int32_t weapon;
  int32_t ammo[MAX_WEAPON_AMMO_SLOTS];
  int32_t clip_weapon;  // -1 when the slot is taken
  int32_t clip_ammo;
  WorldVec3 velocity;
  int32_t cash;
  int64_t real_money;  // cents, real-money mode
  int32_t wanted_level;
  uint8_t infinite_sprint;
  char tag[PLAYER_NAME_SIZE];
  int32_t tag_colour;                            // 0xRRGGBB
  uint32_t marker_membership[MAX_MARKERS / 32];  // bit n: inside marker n
  uint32_t last_presence_check;                  // ms tick; 0 never
  uint8_t is_bot;
  uint8_t is_npc;
  int32_t npc_number;  // 0..63 for NPCs, -1 otherwise
  uint8_t immune;
  int32_t npc_objective;
  int32_t npc_target;
  float npc_speed;
  WorldVec3 npc_target_pos;
  WorldVec3 npc_home_pos;
  float npc_home_angle;
  int32_t npc_home_skin;
  int32_t world;  // virtual world, never negative
  int32_t team;
  int32_t colour;  // index into the colour table
  uint8_t nametag_shown;
  int32_t marker_type;  // MARKER_TYPE_*
  uint8_t frozen;
  int32_t action;           // ACTION_* as last reported
  uint32_t movement_flags;  // PLAYER_MOVE_* bits
  int32_t weapon_accuracy;
  uint8_t muted;
  uint8_t drive_by;
  uint8_t improved_car_cam;
  uint8_t improved_blips;
  int32_t blip_style;  // BLIPSTYLE_*
  int32_t alpha;       // 0..255
  uint8_t nametag_los;
  uint8_t voice_allowed;
  int32_t voice_channel;
  float voice_distance;
  uint8_t marker_shown;
  int32_t dialog_id;  // open dialog, -1 none
  int32_t dialog_style;
  int32_t dialog_items;
  uint8_t health_hold;  // scripts: a lower health reported by the client is refused
  // Attachment: the target (-1 none), its kind (PLAYER_ATTACH_*), the offset
  // and the angle about z.
  int32_t attach_target;
  uint8_t attach_kind;
  WorldVec3 attach_offset;
  float attach_angle;
  // Clothing slots 0..7: the item name as the clothing list writes it
  // (empty: none) and the colour (0 none, else 0xFF000000 + 0xRRGGBB).
  char clothing_item[PLAYER_CLOTHING_SLOTS][PLAYER_CLOTHING_NAME_SIZE];
  uint32_t clothing_colour[PLAYER_CLOTHING_SLOTS];
  // Object editor: the object being edited (-1 none) and the selection mode.
  int32_t edited_object;
  uint8_t selecting_object;
  // Graffiti editor: the graffiti being edited (-1 none) and the tick of the
  // last live report taken from it.
  int32_t edited_graffiti;
  uint32_t graffiti_live_ms;
  // File-hash requests waiting for the client's answer.
  uint8_t file_hash_used[PLAYER_FILE_HASH_SLOTS];
  char file_hash_name[PLAYER_FILE_HASH_SLOTS][PLAYER_FILE_HASH_NAME_SIZE];
  uint32_t file_hash_second[PLAYER_FILE_HASH_SLOTS];  // s, clock_seconds()
  uint32_t skin_crc;  // custom skin worn (CRC-32 of its file), 0 none
};

// ---------------------------------------------------------------------------
struct VehicleRecord {
  int32_t model;  // 90..150 or a custom vehicle model
  WorldVec3 pos;
  float angle;               // degrees
  int32_t colour1, colour2;  // palette indexes; -1 until chosen
  float health;              // 1000 when created and after a respawn
  WorldVec3 spawn_pos;
  float spawn_angle;
  uint8_t wrecked;
  int64_t respawn_due;  // s, wall clock (clock_seconds); 0 none
  uint8_t removed;
  int32_t idle_respawn_time;  // s an empty vehicle may stand; 0 never
  int32_t respawn_time;       // s from wreck to respawn; < 1: vehicle_respawn_time
  uint32_t idle_since;        // ms tick when last seen empty; 0 while occupied
  WorldVec3 velocity;
  int32_t world;
  uint8_t engine_on;
  int32_t light_state;  // LIGHTSTATE_*
  uint8_t handling_set[VEHICLE_HANDLING_FIELDS];
  float handling_value[VEHICLE_HANDLING_FIELDS];
  int32_t radio;
  uint8_t rgb_set;
  int32_t rgb1[3];
  int32_t rgb2[3];
  uint8_t locked;
  uint8_t alarm;
  uint8_t air_control;
  uint8_t no_flip_burn;
  int32_t lock_mode;  // 0..2; locked is set whenever it is not 0
  uint8_t immune;
  uint8_t burstable_tyres;  // 0 follow the switch, 1 can burst, 2 cannot
  uint8_t transmission_type;
  int8_t gear;
  uint8_t gear_set;
  float gear_ratios[VEHICLE_GEARS];  // <= 0: not set
  uint8_t hydraulics;                // 0 not set, 1 on, 2 off
  uint8_t wheel_flat;                // WHEEL_BIT_* mask
  uint8_t wheel_missing;             // a missing wheel is in both masks
  float state_block[VEHICLE_STATE_BLOCK];
  uint8_t state_block_stored;
  uint32_t state_block_hold_until;  // ms tick
  uint8_t alpha_set;
  int32_t alpha;
  uint8_t taxi_light;
  int32_t marker;           // 0..3
  uint8_t delete_when_due;  // removed instead of respawned (traffic conversions)
  uint8_t health_hold;      // scripts: a lower health reported by the syncing client is refused
};

struct ObjectRecord {
  int32_t model;
  WorldVec3 pos;
  float rot_z, rot_x, rot_y;  // degrees; rot_z is the angle
  uint8_t removed;
  int32_t world;
  WorldVec3 scale;  // 1.0 at creation; a stored 0 reads as 1.0
  int32_t colour;   // tint 0xRRGGBB, -1 none
  uint8_t attached;  // OBJECT_ATTACH_* kind, 0 when not attached
  uint8_t attach_bone;
  int32_t attach_target;
  WorldVec3 attach_offset;
  WorldVec3 attach_rotation;
  uint8_t keep_collision;
  uint8_t dynamic;
  uint8_t door;
};

struct PickupRecord {
  int32_t model;
  WorldVec3 pos;
  uint8_t removed;
  uint8_t hidden;        // picked up, waiting to respawn
  uint32_t respawn_due;  // ms tick; 0 none
  int32_t respawn_time;  // ms; 0 instant
  uint8_t one_time;
  int32_t world;
  char label[WORLD_LABEL_SIZE];
  int32_t weapon;  // weapon pickups; 0 otherwise
  int32_t ammo;    // 1..99999
};

struct MarkerRecord {
  uint8_t present;
  uint8_t client_only;
  int32_t owner;  // player of a client-only marker, -1 otherwise
  WorldVec3 pos;
  float radius;
  uint8_t r, g, b, a;
  uint8_t type;  // sphere 0/1, or the checkpoint display type
  int32_t world;
  uint8_t checkpoint;  // 0 sphere, 1 checkpoint
};

struct BlipRecord {
  uint8_t present;
  uint8_t client_only;
  int32_t owner;  // player of a client-only blip, -1 otherwise
  int32_t icon;   // BLIP_*
  WorldVec3 pos;
  int32_t colour;  // 0xRRGGBBAA; -1 the icon's own colour
  float size;      // 1.0 at creation
  int32_t world;
  char legend[WORLD_LABEL_SIZE];
};

struct GangZoneRecord {
  uint8_t present;
  float min_x, min_y, max_x, max_y;
};

// Per player slot 0..254, taken the first time a zone is shown to the player
// and kept until the world reset.
struct PlayerGangZoneState {
  uint8_t allocated;
  int32_t shown_colour[MAX_GANG_ZONES];  // 0xRRGGBBAA
  int32_t flash_colour[MAX_GANG_ZONES];
  uint8_t state[MAX_GANG_ZONES];  // GANGZONE_* bits
};

// A picture sprayed on a wall: what the client needs to draw it.
struct GraffitiRecord {
  uint8_t present;
  int32_t world;
  uint8_t alpha;
  WorldVec3 pos;
  WorldVec3 normal;
  float width, height;  // 0.05..50
  char image[GRAFFITI_IMAGE_SIZE];
};

struct SoundRecord {
  uint8_t present;
  char file[64];   // under Sounds/
  char alias[24];  // "SVRSND%d"
  uint8_t opened;
  uint8_t paused;
  int32_t volume;  // 0..100
};

struct SpawnClassRecord {
  int32_t team;
  int32_t skin;
  int32_t colour;  // index into the colour table
  WorldVec3 pos;
  float angle;
  int32_t spawn_screen;
};

struct SpawnScreenRecord {
  int32_t id;
  float player_angle;
  WorldVec3 camera;
  WorldVec3 player;
  WorldVec3 look_at;
};

struct ColourEntry {
  uint8_t r, g, b, a;
};

struct WeaponDataTable {
  double value[WEAPON_DATA_IDS][WEAPON_DATA_PROPERTIES];
  uint8_t set[WEAPON_DATA_IDS][WEAPON_DATA_PROPERTIES];
  uint8_t any_set;
};

struct CarColourEntry {
  int32_t model;
  int32_t pairs[CARCOLS_MAX_PAIRS][2];
  int32_t pair_count;
};

struct CarColourTable {
  CarColourEntry entries[CARCOLS_MAX_MODELS];
  int32_t count;
};

// ---------------------------------------------------------------------------
// A virtual world's own game clock and weather (SetVirtualWorldTime,
// SetVirtualWorldWeather). An entry stays in use once created.
constexpr int WORLD_CLOCK_ENTRIES = 64;
struct WorldClockEntry {
  uint8_t in_use;
  int32_t world;
  uint8_t own_clock;
  int32_t hour;
  int32_t minute;
  int32_t accumulator;  // ms of game minute gathered
  uint8_t own_weather;
  int32_t weather;
};

// The rules a server query lists besides the built-in ones (SetServerRule).
constexpr int SERVER_RULE_SLOTS = 32;
constexpr size_t SERVER_RULE_KEY_SIZE = 32;
constexpr size_t SERVER_RULE_VALUE_SIZE = 96;
struct ServerRule {
  uint8_t in_use;
  char key[SERVER_RULE_KEY_SIZE];
  char value[SERVER_RULE_VALUE_SIZE];
};

// What the wasted screen looks like (SetWastedSettings); custom 0 is the
// client's own.
struct WastedSettings {
  uint8_t custom;
  int32_t time_ms;
  uint8_t fade;
  uint8_t r, g, b;
};

// ---------------------------------------------------------------------------
// World settings: constructed from the defaults and server.conf at start,
// changed by scripts at run time, restored by a script reload to the values
// that held when start-up finished.
struct WorldSettings {
  char server_name[64];
  char password[32];  // empty when no password is set
  char gamemode_name[32];
  char owner[64];
  char website[96];
  char version[16];      // compared with the client's version at join
  int32_t player_limit;  // 2..255
  uint8_t default_scoreboard;
  uint8_t islands;
  uint8_t passenger_key;
  uint8_t traffic_passenger;
  uint8_t passenger_radio;
  uint8_t clock_hour;  // game clock
  uint8_t clock_minute;
  uint8_t clock_running;
  int32_t clock_minute_ms;  // real ms per game minute
  int32_t clock_accumulator;  // ms of game minute gathered
  uint8_t clock_broadcast;    // the clock goes to every player every few seconds
  int32_t weather;
  WorldClockEntry world_clocks[WORLD_CLOCK_ENTRIES];
  ServerRule rules[SERVER_RULE_SLOTS];
  WastedSettings wasted;  // kept by a reload
  float game_speed;
  float gravity;
  uint8_t burstable_tyres;  // server-wide switch; off at start
  uint8_t real_money;       // money in cents (ToggleRealMoney); kept by a reload
  uint8_t sync_custom_skins;  // players' own skins are taken and relayed; on at start
  uint8_t trains;             // on at start
  // What a newly taken player slot starts with; the display switches set
  // them when given no player.
  uint8_t improved_car_cam;
  int32_t blip_style;  // BLIPSTYLE_*; improved blips are style != 0
};

// Everything a script reload wipes: the entity pools, their counts, owner and
// reuse marks, the world setup tables and the weapon data. One reset function
// (world_state_reset_world) rebuilds it, so no field can be missed.
struct WorldPools {
  VehicleRecord vehicles[MAX_VEHICLES];
  int16_t vehicle_owner[MAX_VEHICLES];
  uint8_t vehicle_reuse[MAX_VEHICLES];
  int32_t vehicle_count;  // high-water count
  // Slots below the high-water count that are not removed, kept on every
  // create and remove: each item record a joining client asks for carries
  // it, and recounting the pool for each record made a join quadratic.
  int32_t vehicle_present;

  ObjectRecord objects[MAX_OBJECTS];
  int16_t object_owner[MAX_OBJECTS];
  uint8_t object_reuse[MAX_OBJECTS];
  int32_t object_count;
  int32_t object_present;  // as vehicle_present

  PickupRecord pickups[MAX_PICKUPS];
  int16_t pickup_owner[MAX_PICKUPS];
  uint8_t pickup_reuse[MAX_PICKUPS];
  int32_t pickup_count;

  MarkerRecord markers[MAX_MARKERS];
  int16_t marker_owner[MAX_MARKERS];

  BlipRecord blips[MAX_BLIPS];
  int16_t blip_owner[MAX_BLIPS];

  GangZoneRecord gang_zones[MAX_GANG_ZONES];
  int16_t gang_zone_owner[MAX_GANG_ZONES];
  PlayerGangZoneState gang_zone_states[MAX_PLAYER_IDS];

  SoundRecord sounds[MAX_SOUND_SLOTS];
  // The one front-end track (PlayFrontEndTrack); alias "SVRFETRK".
  SoundRecord front_end_track;

  GraffitiRecord graffiti[MAX_GRAFFITI];

  int16_t npc_owner[MAX_NPCS];

  ColourEntry colours[MAX_COLOURS];
  int32_t colour_count;
  SpawnScreenRecord spawn_screens[MAX_SPAWN_SCREENS];
  int32_t spawn_screen_count;
  SpawnClassRecord spawn_classes[MAX_SPAWN_CLASSES];
  int32_t spawn_class_count;

  WeaponDataTable weapons;

  uint32_t last_vehicle_pass_second;  // s, wall clock: the once-a-second vehicle check
  uint32_t last_marker_refresh;       // ms tick of the last marker list refresh; 0 never
};

// ---------------------------------------------------------------------------
// The two stores that outlive a run (world_bans.cpp, world_skins.cpp).
struct BanList {
  char entries[MAX_BANS][BAN_ADDRESS_SIZE];  // in the order they were added
  int32_t count;
  uint8_t file_unreadable;  // banlist.xml exists but could not be read: never overwritten
};

struct SkinCacheEntry {
  uint8_t present;
  uint32_t crc;        // CRC-32 of the bytes: the skin's identity everywhere
  uint32_t size;       // bytes
  uint8_t* data;       // owned; allocated when filled, freed when refilled or evicted
  uint64_t last_used;  // use stamp: the least recently used unworn entry goes first
};

struct SkinCache {
  SkinCacheEntry entries[MAX_SKIN_CACHE];
  int32_t count;       // high-water: one more than the highest entry ever used
  uint8_t loaded;      // the cache exists: custom skins can be taken
  uint64_t use_clock;  // source of the use stamps
};

struct ServerState {
  WorldSettings settings;
  WorldSettings settings_at_start;  // what a script reload restores
  PlayerRecord players[MAX_PLAYER_SLOTS];
  WorldPools world;             // wiped by world_state_reset_world()
  CarColourTable carcols;       // read once at start; kept across reloads
  int32_t sound_alias_counter;  // numbers "SVRSND%d"; only grows
  BanList bans;                 // banlist.xml; kept across reloads
  SkinCache skins;              // Skins/; kept across reloads
};

static_assert(std::is_trivially_copyable_v<ServerState>, "the state is reset with memset");

extern ServerState g_state;

// Builds the state with the world defaults, copying the configured values of
// the switches that start from server.conf.
void world_state_init();
// Stores name, password, scoreboard flag and player limit from the
// configuration; prints "MAX PLAYERS: %d".
void world_state_apply_config();
// Wipes every pool a script reload wipes (vehicles, objects, pickups,
// markers, blips, gang zones, sounds, colours, spawn screens, classes, weapon
// data), their counts and owner and reuse marks; NPC slots are freed. The
// caller reads the world setup file again afterwards.
void world_state_reset_world();

// --- Visibility: may player p (0..254) see entity e? Worlds compare by plain
// equality; the shared world number has no special meaning here.
bool world_vehicle_visible_to(int vehicle, int player);
bool world_object_visible_to(int object, int player);
bool world_pickup_visible_to(int pickup, int player);
bool world_marker_visible_to(int marker, int player);
bool world_blip_visible_to(int blip, int player);
bool world_gangzone_visible_to(int zone, int player);

// --- Player pool (world_players.cpp)
bool world_player_id_in_range(int64_t id);  // 0..318
bool world_player_valid(int id);            // in range and active
PlayerRecord* world_player_get(int id);     // the record of an active slot, else null
bool world_player_is_npc_slot(int id);
// The lowest free slot below the player limit (join), -1 when full.
int world_player_slot_find_free(int limit);
// A bot slot: the highest free slot from 254 down to the limit, -1 none.
int world_bot_slot_find_free(int limit);
// The first free NPC slot 255..318, -1 none.
int world_npc_slot_find_free();
// Fills a fresh record for the slot and marks it active: the one place the
// defaults of a new player, bot or NPC live. The caller sets name and address.
bool world_player_take(int id);
// Frees the slot: its client-only markers and blips go with it (no message:
// the client is gone), and its gang zone state is dropped.
bool world_player_release(int id);
// Number of active slots in 0..254.
int world_player_count_active();
// Ends the attachment of one player (told to his world when it was on), or
// of every player attached to the target with that kind (its removal).
void world_player_attachment_end(int player);
void world_player_attachments_to_end(uint8_t kind, int32_t target);
// Marker membership bits.
bool world_player_in_marker(int player, int marker);
void world_player_set_in_marker(int player, int marker, bool inside);

// --- Vehicles (world_vehicles.cpp)
bool world_vehicle_valid(int64_t id);
VehicleRecord* world_vehicle_get(int64_t id);  // valid vehicle or null
// Stock models 90..150, or a custom vehicle model accepted by the check the
// content subsystem installs (ids 200..299 are never vehicles).
bool world_vehicle_model_valid(int32_t model);
void world_vehicle_set_custom_model_check(bool (*check)(int32_t model));
// Fills a fresh vehicle record: the one place a new vehicle's defaults live.
// The colours are stored as given.
void world_vehicle_record_init(VehicleRecord* v, int32_t model, float x, float y, float z, float angle, int32_t colour1,
                               int32_t colour2);
// A script's vehicle: model check (prints the invalid-model line), slot
// choice, overlap avoidance, random colours for -1 and -1, announce.
// Returns the id or -1.
int world_vehicle_create(int32_t model, float x, float y, float z, float angle, int32_t colour1, int32_t colour2,
                         int32_t world = 0);
bool world_vehicle_remove(int64_t id);
// Moves a vehicle to another virtual world (negative: 0). When the world
// differs, the players of the old world are told to delete it, the world is
// stored and the players of the new one are told about it. False for an
// invalid id. The same rule holds for objects, pickups, markers and blips.
bool world_vehicle_set_world(int64_t id, int32_t world);
// The driver's sync reported health 0 or less: starts the wreck countdown.
bool world_vehicle_wreck(int64_t id, uint32_t now_seconds);
// Back to the spawn point with full health; clients told (the wheel masks
// are cleared with it). Raises no event and prints nothing.
bool world_vehicle_respawn(int64_t id);
// Once per wall-clock second (calls within the same second return at once):
// wrecked vehicles due, idle vehicles past their idle time.
void world_vehicles_respawn_pass(uint32_t now_seconds, uint32_t now_ms);
int world_vehicle_count_present();  // slots below the count not removed; O(1)
int16_t world_vehicle_owner(int64_t id);
void world_vehicle_set_owner(int64_t id, int16_t folder);
// Tables kept beside the vehicle records (the scripts' per-vehicle values)
// hear here that a slot gets a new vehicle or loses its vehicle (its id),
// or that the world was reset (-1): none of them may show a previous
// vehicle's values under a reused id.
void world_vehicle_forget_hook_add(void (*forget)(int vehicle));
void world_vehicles_forget(int vehicle);

// --- Objects (world_objects.cpp)
bool world_object_valid(int64_t id);
ObjectRecord* world_object_get(int64_t id);
void world_object_record_init(ObjectRecord* o, int32_t model, float x, float y, float z, float angle);
int world_object_create(int32_t model, float x, float y, float z, float angle, int32_t world = 0);
bool world_object_remove(int64_t id);
bool world_object_set_world(int64_t id, int32_t world);
int world_object_count_present();  // O(1)
int16_t world_object_owner(int64_t id);
void world_object_set_owner(int64_t id, int16_t folder);
// Attaches a valid object to a target of the kind (a valid vehicle, an
// active player 0..254 with bone 0 (the player) or 1..11, another valid
// object that is not attached to it in any chain, or a traffic car the
// caller checked); the world of the object is told. False, and nothing
// changed, otherwise.
bool world_object_attach(int64_t id, uint8_t kind, int32_t target, const WorldVec3& offset,
                         const WorldVec3& rotation, uint8_t bone);
// Ends an object's attachment (told to its world when it was on).
bool world_object_detach(int64_t id);
// Every object attached to the target with that kind (its removal).
void world_object_attachments_to_end(uint8_t kind, int32_t target);

// --- Pickups (world_pickups.cpp)
bool world_pickup_valid(int64_t id);
PickupRecord* world_pickup_get(int64_t id);
// The respawn time new pickups get: pickup_respawn_time x 1000 ms, 0 below 1 s.
int32_t world_pickup_default_respawn_ms();
void world_pickup_record_init(PickupRecord* p, int32_t model, float x, float y, float z);
int world_pickup_create(int32_t model, float x, float y, float z, int32_t world = 0);
// A weapon pickup carries the weapon and its ammunition (below 1 gives 100,
// above 99999 gives 99999).
int world_weapon_pickup_create(int32_t model, int32_t weapon, int32_t ammo, float x, float y, float z,
                               int32_t world = 0);
bool world_pickup_remove(int64_t id);
// A hidden pickup is deleted for the old world but shown in the new one only
// when it respawns.
bool world_pickup_set_world(int64_t id, int32_t world);
// A player's report of a pickup taken. Counts only from an active, spawned
// player 0..254 in the pickup's world, for a pickup that is valid and shown.
bool world_pickup_pick_up(int64_t player, int64_t pickup, uint32_t now_ms);
// Every periodic pass: hidden pickups whose respawn time has come reappear.
void world_pickups_respawn_pass(uint32_t now_ms);
int16_t world_pickup_owner(int64_t id);
void world_pickup_set_owner(int64_t id, int16_t folder);

// --- Markers: spheres and checkpoints (world_markers.cpp)
bool world_marker_valid(int64_t id);
MarkerRecord* world_marker_get(int64_t id);
// owner_player -1: server-wide; else a client-only marker of that active
// player (a new client sphere replaces the player's earlier ones).
int world_marker_create(bool checkpoint, int32_t owner_player, float x, float y, float z, float radius, uint8_t r,
                        uint8_t g, uint8_t b, uint8_t a, uint8_t type, int32_t world = 0);
bool world_marker_remove(int64_t id);
bool world_marker_set_world(int64_t id, int32_t world);
// Every periodic pass: who entered or left which marker and gang zone.
void world_markers_presence_pass(uint32_t now_ms);
// Every periodic pass, after the presence check: every 10000 ms each active
// player is sent its visible markers.
void world_markers_refresh_pass(uint32_t now_ms);
int16_t world_marker_owner(int64_t id);
void world_marker_set_owner(int64_t id, int16_t folder);

// --- Blips (world_blips.cpp)
bool world_blip_valid(int64_t id);
BlipRecord* world_blip_get(int64_t id);
// owner_player -1: server-wide. A full pool makes room for a client-only blip
// by replacing that player's first client-only blip.
int world_blip_create(int32_t owner_player, int32_t icon, float x, float y, float z, int32_t colour, int32_t world = 0);
bool world_blip_remove(int64_t id);
bool world_blip_set_world(int64_t id, int32_t world);
int16_t world_blip_owner(int64_t id);
void world_blip_set_owner(int64_t id, int16_t folder);

// --- Gang zones (world_zones.cpp)
bool world_gangzone_valid(int64_t id);
GangZoneRecord* world_gangzone_get(int64_t id);
int world_gangzone_create(float min_x, float min_y, float max_x, float max_y);
bool world_gangzone_remove(int64_t id);
// The player's zone state; allocate takes it on first use. Null for players
// outside 0..254, or when it does not exist and allocate is false.
PlayerGangZoneState* world_gangzone_state(int64_t player, bool allocate);
int16_t world_gangzone_owner(int64_t id);
void world_gangzone_set_owner(int64_t id, int16_t folder);
// Per player (an active slot 0..254; false for any other, or for a zone that
// is not present). Show marks the zone shown in the colour (0xRRGGBBAA) and
// sends its shape, and its flash when it flashes for him; hide clears the
// mark and tells him when it was shown; flash marks it flashing, told only
// while it is shown; stop-flash clears that and tells him when shown.
bool world_gangzone_show(int64_t player, int64_t zone, int32_t colour);
bool world_gangzone_hide(int64_t player, int64_t zone);
bool world_gangzone_flash(int64_t player, int64_t zone, int32_t colour);
bool world_gangzone_stop_flash(int64_t player, int64_t zone);
// The join's catch-up: every present zone shown to the player, with its flash.
void world_gangzones_send_to(int player);
// The point lies in the zone's rectangle, bounds included (false when absent).
bool world_gangzone_contains(int64_t zone, float x, float y);

// --- Server sounds (world_sounds.cpp)
bool world_sound_valid(int64_t handle);
SoundRecord* world_sound_get(int64_t handle);
// The first free handle from 1 upward, -1 when all are taken.
int world_sound_create(const char* file);
bool world_sound_remove(int64_t handle);

// --- Graffiti (world_graffiti.cpp). Ids 0..1023; a graffiti is shown to
// the players of its world (message 198 with the id -1).
bool world_graffiti_valid(int64_t id);
GraffitiRecord* world_graffiti_get(int64_t id);
// The lowest free slot, filled from the record and shown to its world; -1
// when all are taken.
int world_graffiti_add(const GraffitiRecord& g);
// Sends the changed record to its world again.
bool world_graffiti_changed(int64_t id);
bool world_graffiti_remove(int64_t id);
// Every graffiti goes; every player is told to clear all.
void world_graffiti_clear();
bool world_graffiti_set_world(int64_t id, int32_t world);
int world_graffiti_count();
// The graffiti of the player's world, one message each (world catch-up).
void world_graffiti_send_to_player(int32_t player);
// The player changed world: his client clears all and gets the new world's
// (nothing when there are no graffiti at all).
void world_graffiti_player_world_changed(int32_t player);

// --- Spawn classes, spawn screens, colours (world_spawns.cpp)
int world_colour_add(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// The entry as 0xRRGGBBAA, -1 for an index outside the table.
int32_t world_colour_rgba(int64_t index);
int world_spawn_screen_add(const SpawnScreenRecord& screen);
int world_spawn_class_add(const SpawnClassRecord& cls);
SpawnScreenRecord* world_spawn_screen_get(int64_t index);
SpawnClassRecord* world_spawn_class_get(int64_t index);
// The fallbacks when the world setup file names none, with their warnings.
void world_spawn_screen_add_default();
void world_spawn_class_add_default();
