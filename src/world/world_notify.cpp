// Client notifications of world changes; see world_notify.h. The bodies stay
// empty until the world messages are written.
#include "world/world_notify.h"

void world_notify_vehicle_created(int) {}
void world_notify_vehicle_removed(int) {}
void world_notify_vehicle_respawned(int) {}

void world_notify_object_created(int) {}
void world_notify_object_removed(int) {}

void world_notify_pickup_shown(int) {}
void world_notify_pickup_hidden(int) {}
void world_notify_pickup_removed(int) {}
void world_notify_player_weapon_given(int, int32_t, int32_t) {}

void world_notify_marker_created(int) {}
void world_notify_marker_removed(int) {}
void world_notify_marker_list(int) {}

void world_notify_blip_created(int) {}
void world_notify_blip_removed(int) {}

void world_notify_gangzone_removed(int) {}
