// Messages only the Vehicle class sends:
//   44   i32 vehicle, f32 x, y, z velocity          everybody
//   94   f32 x, y, z, i32 explosion type            every player whose join is complete
//   197  i32 vehicle, u8 group, u8 index, u8 status  the vehicle's world
#include "net/net_buffer.h"
#include "script/fn_vehicle_internal.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace vehicle_bind {

void send_velocity(int vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return;
  uint8_t buf[16];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.f32(v->velocity.x);
  w.f32(v->velocity.y);
  w.f32(v->velocity.z);
  net_out_to_all(ID_SCRIPT_44, buf, w.size());
}

void send_component_status(int vehicle, int32_t group, int32_t index) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return;
  uint8_t buf[7];
  Writer w(buf, sizeof buf);
  w.i32(vehicle);
  w.u8(static_cast<uint8_t>(group));
  w.u8(static_cast<uint8_t>(index));
  w.u8(component_status(vehicle, group, index));
  net_out_to_world(v->world, ID_COMPONENT_STATUS, buf, w.size());
}

void send_explosion(float x, float y, float z, int32_t type) {
  uint8_t buf[16];
  Writer w(buf, sizeof buf);
  w.f32(x);
  w.f32(y);
  w.f32(z);
  w.i32(type);
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p)
    if (net_out_join_complete(p)) net_out_to_player(p, ID_EXPLOSION, buf, w.size());
}

}  // namespace vehicle_bind
