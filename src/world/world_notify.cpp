// Client notifications of world changes; see world_notify.h. Each one hands
// the change to its world message, which picks the recipients by the
// visibility rule and reads the values from the record.
#include "world/world_notify.h"

#include "net/net_buffer.h"
#include "script/script_element_data.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {
const uint8_t GANGZONE_MESSAGE_HIDE = 2;
}

void world_notify_vehicle_created(int vehicle) { net_vehicle_send_created(vehicle); }
void world_notify_vehicle_removed(int vehicle) {
  script_element_data_remove_entity(SCRIPT_ELEMENT_VEHICLE, vehicle);
  net_vehicle_send_removed(vehicle);
}
void world_notify_vehicle_respawned(int vehicle) { net_vehicle_send_respawned(vehicle); }
void world_notify_vehicle_world_changed(int vehicle, int32_t old_world) {
  net_vehicle_send_world_changed(vehicle, old_world);
}

void world_notify_object_created(int object) { net_object_send_created(object); }
void world_notify_object_removed(int object) {
  script_element_data_remove_entity(SCRIPT_ELEMENT_OBJECT, object);
  net_object_send_removed(object);
}

void world_notify_object_attachment(int object) { net_object_send_attachment(object); }

void world_notify_pickup_shown(int pickup) { net_pickup_send_shown(pickup); }
void world_notify_pickup_hidden(int pickup) { net_pickup_send_hide(pickup); }
void world_notify_pickup_removed(int pickup) {
  script_element_data_remove_entity(SCRIPT_ELEMENT_PICKUP, pickup);
  net_pickup_send_hide(pickup);
}
void world_notify_player_weapon_given(int player, int32_t weapon, int32_t ammo) {
  net_player_send_weapon(player, weapon, ammo);
}

void world_notify_player_attachment(int player) { net_player_send_attachment(player); }

void world_notify_marker_created(int marker) { net_marker_send_created(marker); }
void world_notify_marker_removed(int marker) {
  script_element_data_remove_entity(SCRIPT_ELEMENT_MARKER, marker);
  net_marker_send_removed(marker);
}
void world_notify_marker_list(int player) { net_marker_send_list(player); }

void world_notify_blip_created(int blip) { net_blip_send_created(blip); }
void world_notify_blip_removed(int blip) {
  script_element_data_remove_entity(SCRIPT_ELEMENT_BLIP, blip);
  net_blip_send_removed(blip);
}

// A removed zone is hidden on every client it was shown to (sub-kind 2 of
// the zone message), and nobody keeps any mark of it: the slot's next zone
// starts shown to nobody and flashing for nobody.
void world_notify_gangzone_removed(int zone) {
  if (zone < 0 || zone >= MAX_GANG_ZONES) return;
  uint8_t payload[3];
  Writer w(payload, sizeof payload);
  w.u8(GANGZONE_MESSAGE_HIDE);
  w.u16(static_cast<uint16_t>(zone));
  for (int player = 0; player < MAX_PLAYER_IDS; ++player) {
    PlayerGangZoneState* state = world_gangzone_state(player, false);
    if (!state) continue;
    bool shown = (state->state[zone] & GANGZONE_SHOWN) != 0;
    state->state[zone] = 0;
    state->shown_colour[zone] = 0;
    state->flash_colour[zone] = 0;
    if (shown && net_out_join_complete(player)) net_out_to_player(player, ID_GANG_ZONES, payload, w.size());
  }
}
