// The world for a joining client. Protocol 10 clients are streamed to, a few
// items per periodic pass so that a large world never stalls the loop:
//   stage 1  every vehicle of the player's world: 25, then its details
//   stage 2  every object of the world: 68 (with scale, flags, tint); after
//            the last one every visible pickup (74, 160), marker (77) and
//            blip (91, 212)
//   stage 3  every spawn screen: 24
//   stage 4  every class: 22; after the last one the join, the other
//            players of the world (64) and the clock, weather, speed and
//            gravity (65, 66, 81, 82), then the cinema screens (229)
// Protocol 11 clients fetch the items themselves and then get the catch-up.
#include "session/net_join_world.h"

#include <cstdio>
#include <cstring>

#include "media/media_cinema.h"
#include "net/net_buffer.h"
#include "script/script_element_data.h"
#include "session/net_items.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "net/net_send.h"
#include "world/world_msgs.h"
#include "traffic/traffic_npcs.h"
#include "server/clock.h"
#include "server/config.h"
#include "traffic/traffic_control.h"
#include "world/world_clock.h"
#include "world/world_state.h"

namespace {


const float GAME_SPEED_MIN = 0.1f;
const float GAME_SPEED_MAX = 10.0f;

void send_writer(int32_t slot, uint8_t id, const Writer& w) {
  net_send_to_player(slot, id, w.start, static_cast<int32_t>(w.size()));
}

void send_item_record(int32_t slot, uint8_t id, int kind, int index) {
  uint8_t buf[NET_ITEM_MAX_SIZE];
  Writer w(buf, sizeof buf);
  if (net_item_write(w, kind, index, slot) > 0) send_writer(slot, id, w);
}

// Another player the joining client should know about: a player whose own
// join was accepted, or a bot.
bool other_player_known(int32_t other, int32_t slot) {
  if (other == slot) return false;
  const PlayerRecord* p = world_player_get(other);
  if (!p) return false;
  return p->is_bot || net_session_accepted(other);
}

void send_other_players(int32_t slot) {
  for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other)
    if (other_player_known(other, slot)) net_player_send_description(other, slot);
}

void send_world_clock_state(int32_t slot) {
  net_send_game_clock(slot);
  net_send_player_weather(slot);
  net_send_game_speed(slot);
  net_send_gravity(slot);
}

// Stage 1: returns the items sent; moves on past the last vehicle.
// The stream record has no vehicle id: the client numbers the streamed
// vehicles in order. That holds only up to the first vehicle the player may
// not see (another world's, a removed one), which is left out; every
// vehicle after it goes as the creation message, which names its id, so no
// client attaches a vehicle (and the details and in-car records that name
// it) to the wrong id.
int stream_vehicles(int32_t slot, NetSession& s, int budget) {
  int sent = 0;
  while (sent < budget) {
    int v = s.join_stage_index;
    if (v >= g_state.world.vehicle_count) {
      s.join_stage = NET_JOIN_STAGE_OBJECTS;
      s.join_stage_index = 0;
      break;
    }
    if (v == 0) s.stream_gap = 0;
    ++s.join_stage_index;
    if (!world_vehicle_visible_to(v, slot)) {
      s.stream_gap = 1;
      continue;
    }
    if (s.stream_gap) {
      net_vehicle_send_to_player(v, slot);
    } else {
      send_item_record(slot, ID_VEHICLE_STREAM, NET_ITEM_VEHICLE, v);
      net_vehicle_send_details(v, slot);
    }
    ++sent;
  }
  return sent;
}

void stream_pickups_markers_blips(int32_t slot) {
  for (int i = 0; i < g_state.world.pickup_count; ++i)
    if (world_pickup_visible_to(i, slot)) net_pickup_send_to_player(i, slot);
  for (int i = 0; i < MAX_MARKERS; ++i)
    if (world_marker_visible_to(i, slot)) net_marker_send_to_player(i, slot);
  for (int i = 0; i < MAX_BLIPS; ++i)
    if (world_blip_visible_to(i, slot)) net_blip_send_to_player(i, slot);
}

int stream_objects(int32_t slot, NetSession& s, int budget) {
  int sent = 0;
  while (sent < budget) {
    int o = s.join_stage_index;
    if (o >= g_state.world.object_count) {
      stream_pickups_markers_blips(slot);
      s.join_stage = NET_JOIN_STAGE_SPAWN_SCREENS;
      s.join_stage_index = 0;
      break;
    }
    ++s.join_stage_index;
    if (!world_object_visible_to(o, slot)) continue;
    net_object_send_to_player(o, slot);
    ++sent;
  }
  return sent;
}

int stream_spawn_screens(int32_t slot, NetSession& s, int budget) {
  int sent = 0;
  while (sent < budget) {
    int i = s.join_stage_index;
    if (i >= g_state.world.spawn_screen_count) {
      s.join_stage = NET_JOIN_STAGE_CLASSES;
      s.join_stage_index = 0;
      break;
    }
    ++s.join_stage_index;
    send_item_record(slot, ID_SPAWN_SCREEN, NET_ITEM_SPAWN_SCREEN, i);
    ++sent;
  }
  return sent;
}

// Stage 4. Past the last class the stream is over; the first time it ends
// the player joins.
int stream_classes(int32_t slot, NetSession& s, int budget) {
  int sent = 0;
  while (sent < budget) {
    int i = s.join_stage_index;
    if (i >= g_state.world.spawn_class_count) {
      s.join_stage = NET_JOIN_STAGE_IDLE;
      s.join_stage_index = 0;
      if (!s.joined) {
        uint32_t generation = s.generation;
        if (!net_join_complete(slot)) break;
        if (!s.connected || s.generation != generation) break;
        send_other_players(slot);
        send_world_clock_state(slot);
        cinema_send_catch_up(slot);
        npcs_send_all_to(slot);
      }
      break;
    }
    ++s.join_stage_index;
    send_item_record(slot, ID_CLASS, NET_ITEM_SPAWN_CLASS, i);
    ++sent;
  }
  return sent;
}

void stream_player(int32_t slot) {
  NetSession& s = g_sessions[slot];
  int budget = NET_STREAM_ITEMS_PER_PASS;
  // Each stage hands what is left of the budget to the next one, so a small
  // world reaches the client in few passes; the join ends the pass.
  while (budget > 0 && s.connected && s.accepted && s.join_stage >= NET_JOIN_STAGE_VEHICLES &&
         s.join_stage <= NET_JOIN_STAGE_CLASSES) {
    int32_t stage = s.join_stage;
    int sent = 0;
    switch (stage) {
      case NET_JOIN_STAGE_VEHICLES:
        sent = stream_vehicles(slot, s, budget);
        break;
      case NET_JOIN_STAGE_OBJECTS:
        sent = stream_objects(slot, s, budget);
        break;
      case NET_JOIN_STAGE_SPAWN_SCREENS:
        sent = stream_spawn_screens(slot, s, budget);
        break;
      case NET_JOIN_STAGE_CLASSES:
        sent = stream_classes(slot, s, budget);
        return;
    }
    budget -= sent;
    if (s.join_stage == stage) break;
  }
}

// --- Catch-up pieces --------------------------------------------------------

void send_islands(int32_t slot) {
  uint8_t on = g_state.settings.islands ? 1 : 0;
  net_send_to_player(slot, ID_ISLANDS, &on, 1);
}

void send_passenger_switches(int32_t slot) {
  const WorldSettings& ws = g_state.settings;
  uint8_t payload[3] = {static_cast<uint8_t>(ws.passenger_key ? 1 : 0),
                        static_cast<uint8_t>(ws.traffic_passenger ? 1 : 0),
                        static_cast<uint8_t>(ws.passenger_radio ? 1 : 0)};
  net_send_to_player(slot, ID_PASSENGER_SWITCHES, payload, sizeof payload);
}

void send_server_tick(int32_t slot) {
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.u32(clock_ms());
  send_writer(slot, ID_SERVER_TICK, w);
}

// The object records came with the item sync; what a record does not hold
// follows here for the objects of the player's world: scale (177), tint
// (209) and the dynamic, collision and door switches (190), each only where
// it differs from a new object.
void send_object_details(int32_t slot) {
  for (int i = 0; i < g_state.world.object_count; ++i) {
    if (world_object_visible_to(i, slot)) net_object_send_state_to_player(i, slot);
  }
}

void send_blip_legends(int32_t slot) {
  for (int b = 0; b < MAX_BLIPS; ++b) {
    if (!world_blip_visible_to(b, slot)) continue;
    uint8_t buf[4 + NET_ITEM_LABEL_MAX];
    Writer w(buf, sizeof buf);
    if (net_item_write_blip_legend(w, b) > 0) send_writer(slot, ID_BLIP_LEGEND, w);
  }
}

void send_pickup_labels(int32_t slot) {
  for (int i = 0; i < g_state.world.pickup_count; ++i) {
    if (!world_pickup_visible_to(i, slot)) continue;
    uint8_t buf[5 + NET_ITEM_LABEL_MAX];
    Writer w(buf, sizeof buf);
    if (net_item_write_pickup_label(w, i) > 0) send_writer(slot, ID_PICKUP_LABEL, w);
  }
}

void send_vehicle_details(int32_t slot) {
  for (int v = 0; v < g_state.world.vehicle_count; ++v)
    if (world_vehicle_visible_to(v, slot)) net_vehicle_send_details(v, slot);
}

// 90 for every other player whose name tag, marker or alpha differ from
// what a client assumes.
void send_tag_states(int32_t slot) {
  for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other) {
    if (!other_player_known(other, slot)) continue;
    const PlayerRecord& p = g_state.players[other];
    bool shows_state = !p.nametag_shown || p.marker_type != MARKER_TYPE_BOTH || !p.marker_shown || p.alpha != 255 ||
                       p.nametag_los;
    if (!shows_state) continue;
    uint8_t buf[24];
    Writer w(buf, sizeof buf);
    w.i32(other);
    w.i32(p.nametag_shown ? 1 : 0);
    w.i32(p.marker_type);
    w.i32(p.marker_shown ? 1 : 0);
    w.i32(p.alpha);
    w.i32(p.nametag_los ? 1 : 0);
    send_writer(slot, ID_PLAYER_TAG_STATE, w);
  }
}

// Custom RGB colours reach every player whatever the vehicle's world (a
// vehicle received later, on a change of world, comes without them), so the
// joining client gets those of every vehicle.
void send_vehicle_rgb_colours(int32_t slot) {
  for (int v = 0; v < g_state.world.vehicle_count; ++v) {
    const VehicleRecord* r = world_vehicle_get(v);
    if (!r || !r->rgb_set) continue;
    for (int which = 1; which <= 2; ++which) {
      const int32_t* rgb = which == 1 ? r->rgb1 : r->rgb2;
      uint8_t buf[8];
      Writer w(buf, sizeof buf);
      w.i32(v);
      w.u8(static_cast<uint8_t>(which));
      for (int c = 0; c < 3; ++c) w.u8(static_cast<uint8_t>(rgb[c]));
      send_writer(slot, ID_VEHICLE_RGB_COLOUR, w);
    }
  }
}

}  // namespace

namespace {
// A crowd joining at once (a full server after a restart) is streamed a
// bounded number of players per pass, each pass starting where the last one
// stopped, so that one pass never sends the world to everybody.
const int32_t STREAM_PLAYERS_PER_PASS = 32;
int32_t g_stream_next_slot = 0;
}  // namespace

void net_join_world_stream_pass() {
  int32_t streamed = 0;
  for (int32_t k = 0; k < MAX_PLAYER_IDS && streamed < STREAM_PLAYERS_PER_PASS; ++k) {
    int32_t slot = (g_stream_next_slot + k) % MAX_PLAYER_IDS;
    const NetSession& s = g_sessions[slot];
    if (!s.connected || !s.accepted || s.leaving) continue;
    if (s.join_stage < NET_JOIN_STAGE_VEHICLES || s.join_stage > NET_JOIN_STAGE_CLASSES) continue;
    stream_player(slot);
    ++streamed;
    if (streamed == STREAM_PLAYERS_PER_PASS) g_stream_next_slot = (slot + 1) % MAX_PLAYER_IDS;
  }
}

void net_join_world_catch_up(int32_t slot) {
  NetSession& s = g_sessions[slot];
  uint32_t generation = s.generation;
  const PlayerRecord& p = g_state.players[slot];
  traffic_bridge_send_to(slot);
  net_switch_send_trains(slot);
  send_islands(slot);
  if (g_state.settings.wasted.custom) {
    const WastedSettings& ws = g_state.settings.wasted;
    net_send_wasted_settings(NetWastedSettings{ws.custom, ws.time_ms, ws.fade, ws.r, ws.g, ws.b}, slot);
  }
  send_passenger_switches(slot);
  send_server_tick(slot);
  net_player_send_voice_settings(slot);
  if (p.improved_car_cam) net_player_send_car_camera(slot);
  cinema_send_catch_up(slot);
  if (p.blip_style != BLIPSTYLE_DEFAULT) net_player_send_blip_style(slot);
  world_gangzones_send_to(slot);
  world_graffiti_send_to_player(slot);
  net_player_send_movement_flags(slot);
  if (g_state.settings.burstable_tyres) {
    uint8_t buf[5];
    Writer w(buf, sizeof buf);
    w.i32(-1);
    w.u8(1);
    send_writer(slot, ID_BURSTABLE_TYRES, w);
  }
  send_object_details(slot);
  send_blip_legends(slot);
  net_player_send_attachments_to(slot);
  net_player_send_clothing_at_join(slot);
  send_pickup_labels(slot);
  send_vehicle_details(slot);
  script_element_data_send_all(slot);

  if (s.client_flags & NET_JOIN_FLAG_DEFER_JOIN) {
    if (!s.joined) s.join_pending = 1;
  } else if (!s.joined) {
    if (!net_join_complete(slot)) return;
  }
  if (!s.connected || s.generation != generation || s.leaving) return;

  send_other_players(slot);
  send_tag_states(slot);
  send_world_clock_state(slot);
  send_vehicle_rgb_colours(slot);
  npcs_send_all_to(slot);
}

void net_join_world_send_weapons(int32_t slot) {
  const WeaponDataTable& t = g_state.world.weapons;
  if (!t.any_set) return;
  for (int id = 0; id < WEAPON_DATA_IDS; ++id) {
    for (int prop = 0; prop < WEAPON_DATA_PROPERTIES; ++prop) {
      if (!t.set[id][prop]) continue;
      uint8_t buf[6];
      Writer w(buf, sizeof buf);
      w.u8(static_cast<uint8_t>(id));
      w.u8(static_cast<uint8_t>(prop));
      w.f32(static_cast<float>(t.value[id][prop]));
      net_out_to_connection(slot, ID_WEAPON_ENTRY, buf, w.size());
    }
  }
}

void net_send_game_clock(int32_t slot) {
  uint8_t buf[WORLD_CLOCK_MESSAGE_SIZE];
  size_t n = world_clock_message(slot, buf, 0);
  net_send_to_player(slot, ID_GAME_CLOCK, buf, static_cast<int32_t>(n));
}

void net_send_player_weather(int32_t slot) {
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(slot);
  w.i32(0);
  send_writer(slot, ID_PLAYER_WEATHER, w);
}

void net_send_game_speed(int32_t slot) {
  float speed = g_state.settings.game_speed;
  if (!(speed >= GAME_SPEED_MIN && speed <= GAME_SPEED_MAX)) {
    net_console_line("GAMESPEED: stored value is invalid (%f) - using 1.0\n", static_cast<double>(speed));
    speed = 1.0f;
  }
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.f32(speed);
  send_writer(slot, ID_GAME_SPEED, w);
}

void net_send_gravity(int32_t slot) {
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.f32(g_state.settings.gravity);
  send_writer(slot, ID_GRAVITY, w);
}
