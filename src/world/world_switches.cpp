// The world switches the clients apply as a whole (trains, islands, the
// passenger switches): each message carries the current value from the
// settings, to one player or to every player whose join is complete.
#include "net/net_buffer.h"
#include "server/clock.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

void send_to(int32_t player, uint8_t id, const uint8_t* payload, size_t size) {
  if (player >= 0) {
    net_out_to_player(player, id, payload, size);
    return;
  }
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p)
    if (net_out_join_complete(p)) net_out_to_player(p, id, payload, size);
}

}  // namespace

void net_switch_send_trains(int32_t player) {
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  w.u8(g_state.settings.trains ? 1 : 0);
  // The clients place the trains on their timetable by the server's clock.
  w.u32(clock_ms());
  send_to(player, ID_TRAINS, buf, w.size());
}

void net_switch_send_islands(int32_t player) {
  uint8_t on = g_state.settings.islands ? 1 : 0;
  send_to(player, ID_ISLANDS, &on, 1);
}

void net_switch_send_passengers(int32_t player) {
  const WorldSettings& ws = g_state.settings;
  uint8_t buf[3] = {static_cast<uint8_t>(ws.passenger_key ? 1 : 0), static_cast<uint8_t>(ws.traffic_passenger ? 1 : 0),
                    static_cast<uint8_t>(ws.passenger_radio ? 1 : 0)};
  send_to(player, ID_PASSENGER_SWITCHES, buf, sizeof buf);
}
