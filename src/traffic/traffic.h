// Street traffic shared between players: the game's own pedestrians and cars
// are spawned by chosen clients (the traffic hosts), registered here, driven
// by one owner each and relayed to the players near them. The server never
// simulates them; it decides who hosts, who owns what, who sees what, and
// when an entity goes.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int TRAFFIC_MAX_PEDS = 256;
constexpr int TRAFFIC_MAX_CARS = 128;
constexpr int TRAFFIC_PED_IMAGE = 40;
constexpr int TRAFFIC_CAR_IMAGE = 49;
constexpr int TRAFFIC_PED_REPORT = 37;  // image bytes 3..39
constexpr int TRAFFIC_CAR_REPORT = 43;  // image bytes 6..48
constexpr int TRAFFIC_CAR_EXTRA = 28;
constexpr uint16_t TRAFFIC_REFUSED = 0xFFFF;
enum : uint8_t { TRAFFIC_KIND_PED = 0, TRAFFIC_KIND_CAR = 1 };
enum : uint8_t { TRAFFIC_FOOT = 0, TRAFFIC_ATTACK = 1, TRAFFIC_DEAD = 2, TRAFFIC_VEHICLE = 3, TRAFFIC_FALL = 4 };
enum : uint8_t { TRAFFIC_HOST_UNKNOWN = 255, TRAFFIC_HOST_NO = 0, TRAFFIC_HOST_YES = 1, TRAFFIC_HOST_REDECIDE = 2 };

// What both kinds begin with.
struct TrafficHead {
  uint8_t present;
  int32_t world;
  int32_t owner;         // player slot, -1 none
  uint32_t last_report;  // ms tick of the owner's last report or of the last owner change
  uint8_t known_by[32];  // bit n: player n has been sent the entity
};

struct TrafficPedRecord {
  TrafficHead head;
  uint8_t image[TRAFFIC_PED_IMAGE];
  int32_t last_shooter;  // -1 none
  uint32_t last_shot;    // ms tick
  uint8_t death_reported;
};

struct TrafficCarRecord {
  TrafficHead head;
  uint8_t image[TRAFFIC_CAR_IMAGE];
  uint8_t extra_present;
  uint8_t extra[TRAFFIC_CAR_EXTRA];
  uint8_t wreck_reported;
};

struct TrafficPlayerState {
  uint8_t host_state;   // TRAFFIC_HOST_*
  uint8_t last_status;  // flags last sent in 142; 255 forces a resend
  int32_t rule_version; // spawn rules the client holds, -1 none
  uint8_t suspended;    // the client said it cannot host now
};

constexpr int TRAFFIC_MAX_WORLD_SWITCHES = 64;
// Traffic in a world other than 0 exists only where an entry switches it on.
struct TrafficWorldSwitch {
  int32_t world;
  uint8_t peds_on;
  uint8_t cars_on;
};

constexpr int TRAFFIC_MAX_RULES = 48;
constexpr int TRAFFIC_RULE_BYTES = 24;
enum : uint8_t {
  TRAFFIC_RULE_VEHICLE_SPAWN = 0,
  TRAFFIC_RULE_VEHICLE_LIMIT = 1,
  TRAFFIC_RULE_PED_SPAWN = 2,
  TRAFFIC_RULE_PED_LIMIT = 3,
};
// Which models the hosts' games spawn where, and how many. The server only
// keeps, numbers and distributes them.
struct TrafficSpawnRule {
  int32_t id;
  uint8_t kind;       // TRAFFIC_RULE_*
  uint8_t ped_class;  // 0 any, 1 civilian, 2 police, 3 gang, 11..19 gang 1..9
  uint8_t percent;    // 0..100
  uint8_t has_area;
  int32_t model;
  float min_x, min_y, max_x, max_y;
};

enum : uint8_t { TRAFFIC_BRIDGE_CYCLING = 0, TRAFFIC_BRIDGE_OPENING = 1, TRAFFIC_BRIDGE_CLOSING = 2, TRAFFIC_BRIDGE_LOCKED = 3 };
// The game's lift bridge: the clients move it from this phase on.
struct TrafficBridge {
  uint8_t mode;          // TRAFFIC_BRIDGE_*
  int32_t cycle_ms;      // 6000..3600000
  int32_t phase_ms;      // as stored at stored_tick
  uint32_t stored_tick;  // ms tick
};

// What scripts change and a script reload gives back.
struct TrafficSettings {
  uint8_t enabled;  // master switch for world 0
  float ped_density, car_density;
  float radius;
  TrafficBridge bridge;
};

struct TrafficState {
  TrafficPedRecord peds[TRAFFIC_MAX_PEDS];
  TrafficCarRecord cars[TRAFFIC_MAX_CARS];
  TrafficPlayerState players[255];
  uint8_t peds_on;  // world-0 switches per kind
  uint8_t cars_on;
  TrafficWorldSwitch world_switches[TRAFFIC_MAX_WORLD_SWITCHES];
  int32_t world_switch_count;
  uint32_t last_election, last_ownership, last_streaming;
  uint8_t election_now, ownership_now;  // run at the next step regardless of the timers
  uint8_t log_started;
  uint32_t last_cleanup, last_police;
  // Per pedestrian slot: the player its owner was last told to chase, -1 none.
  int32_t police_target[TRAFFIC_MAX_PEDS];
  // Per vehicle made from a traffic car: ms tick since when nobody is near
  // it, 0 while somebody is.
  uint32_t unattended_since[4096];
  TrafficSpawnRule rules[TRAFFIC_MAX_RULES];
  int32_t rule_count;
  int32_t next_rule_id;  // 1 after a world reset, only grows
  int32_t rule_version;  // 1 after a world reset, raised by every change
  TrafficBridge bridge;
  TrafficSettings settings_at_start;  // as start-up left them
};

extern TrafficState g_traffic;

// Clears every entity and forgets every player's traffic state.
void traffic_reset();
// Once per pass of the network step.
void traffic_step(uint32_t now_ms);
// The world is reset: every entity goes (the players are told) and the
// world-0 switches are on again.
void traffic_clear_all();
// A traffic setting changed: every known player is decided again and told.
void traffic_settings_changed();
// Whether traffic of a kind (TRAFFIC_KIND_*) runs in a virtual world.
bool traffic_kind_on(int32_t world, uint8_t kind);
// Called when a slot is given up.
void traffic_player_left(int32_t slot);

// The single jobs, for tests that drive them one by one.
void traffic_host_election();
void traffic_ownership_pass(uint32_t now_ms);
void traffic_streaming_pass();
void traffic_converted_cleanup(uint32_t now_ms);
void traffic_police_targeting();
// A traffic command (message 155) to the entity's owner.
void traffic_command_send(uint8_t kind, int id, uint8_t command, float a, float b, float c, int32_t p, int32_t q);
// Removes a present entity with a reason for the debug log.
void traffic_entity_remove(uint8_t kind, int id, const char* reason);

bool traffic_player_host_eligible(int32_t slot);
// One line of traffic_debug.log when traffic_debug is on: the first of a run
// truncates the file, each is "[tick] text" (at most 1023 characters).
void traffic_debug_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Handlers (the sender's slot, the payload after the id byte).
void traffic_handle_status(int32_t slot, const uint8_t* payload, size_t size);     // 142
void traffic_handle_create(int32_t slot, const uint8_t* payload, size_t size);     // 143
void traffic_handle_ped_reports(int32_t slot, const uint8_t* payload, size_t size);  // 146
void traffic_handle_car_reports(int32_t slot, const uint8_t* payload, size_t size);  // 147
void traffic_handle_gone(int32_t slot, const uint8_t* payload, size_t size);       // 148
void traffic_handle_hit(int32_t slot, const uint8_t* payload, size_t size);        // 151
void traffic_handle_claim(int32_t slot, const uint8_t* payload, size_t size);      // 152
void traffic_handle_extra(int32_t slot, const uint8_t* payload, size_t size);      // 154
void traffic_hit_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);
// Variants with the time passed in.
void traffic_create_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);
void traffic_reports_at(int32_t slot, uint8_t kind, const uint8_t* payload, size_t size, uint32_t now_ms);
