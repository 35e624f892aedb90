// Client notifications of world changes; see world_notify.h. Each one hands
// the change to its world message, which picks the recipients by the
// visibility rule and reads the values from the record.
#include "world/world_notify.h"

#include "net/net_world_msgs.h"

void world_notify_vehicle_created(int vehicle) { net_vehicle_send_created(vehicle); }
void world_notify_vehicle_removed(int vehicle) { net_vehicle_send_removed(vehicle); }
void world_notify_vehicle_respawned(int vehicle) { net_vehicle_send_respawned(vehicle); }
void world_notify_vehicle_world_changed(int vehicle, int32_t old_world) {
  net_vehicle_send_world_changed(vehicle, old_world);
}

void world_notify_object_created(int object) { net_object_send_created(object); }
void world_notify_object_removed(int object) { net_object_send_removed(object); }

void world_notify_pickup_shown(int pickup) { net_pickup_send_shown(pickup); }
void world_notify_pickup_hidden(int pickup) { net_pickup_send_hide(pickup); }
void world_notify_pickup_removed(int pickup) { net_pickup_send_hide(pickup); }
void world_notify_player_weapon_given(int player, int32_t weapon, int32_t ammo) {
  net_player_send_weapon(player, weapon, ammo);
}

void world_notify_marker_created(int marker) { net_marker_send_created(marker); }
void world_notify_marker_removed(int marker) { net_marker_send_removed(marker); }
void world_notify_marker_list(int player) { net_marker_send_list(player); }

void world_notify_blip_created(int blip) { net_blip_send_created(blip); }
void world_notify_blip_removed(int blip) { net_blip_send_removed(blip); }

// Gang zones reach the clients in the zone list message of the gang zone
// functions, which sends the shown zones again; a removed zone simply drops
// out of it.
void world_notify_gangzone_removed(int) {}
