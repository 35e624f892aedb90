// The object editor's reports from the clients: message 176 (an edit of the
// object the player was given to edit) and 179 (the object he picked in
// selection mode). The editor is opened and closed by the Player methods
// BeginObjectEditing, SelectObject and CancelEdit (fn_player_methods.cpp).
//
// A report counts only from the player editing that very object, with
// every value finite and in range: a client cannot move an object nobody
// gave it, nor put a NaN into the world the other clients receive. Live
// updates (kind 2) come while the player drags the object; at most one per
// OBJECT_EDIT_LIVE_INTERVAL_MS is taken, so a client cannot drive the
// scripts' event at the flood limit.
#include "script/fn_object_editor.h"

#include "net/net_buffer.h"
#include "script/script_events.h"
#include "server/clock.h"
#include "session/net_handlers.h"
#include "world/world_notify.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

enum : uint8_t { EDIT_KIND_CANCELLED = 0, EDIT_KIND_SAVED = 1, EDIT_KIND_LIVE = 2 };

constexpr float EDIT_VALUE_LIMIT = 100000.0f;  // every value strictly inside +-
constexpr float EDIT_SCALE_MIN = 0.01f;
constexpr float EDIT_SCALE_MAX = 1000.0f;
constexpr size_t EDIT_WITH_ATTACHMENT = 65;  // 41 bytes and six more floats

struct LiveWindow {
  uint8_t any;  // a live report was taken since the editor opened
  uint32_t last_ms;
};
LiveWindow g_live[MAX_PLAYER_IDS];

bool in_limits(float f) { return f > -EDIT_VALUE_LIMIT && f < EDIT_VALUE_LIMIT; }
bool scale_ok(float f) { return f >= EDIT_SCALE_MIN && f <= EDIT_SCALE_MAX; }

// The nine values: position x, y, z, rotation z, x, y, scale x, y, z. The
// comparisons are false for NaN, so a NaN never passes.
bool values_ok(const float values[9]) {
  for (int i = 0; i < 9; ++i)
    if (!in_limits(values[i])) return false;
  for (int i = 6; i < 9; ++i)
    if (!scale_ok(values[i])) return false;
  return true;
}

bool live_report_due(int32_t player, uint32_t now_ms) {
  LiveWindow& w = g_live[player];
  if (w.any && clock_diff(now_ms, w.last_ms) < static_cast<int32_t>(OBJECT_EDIT_LIVE_INTERVAL_MS) &&
      clock_diff(now_ms, w.last_ms) >= 0)
    return false;
  w.any = 1;
  w.last_ms = now_ms;
  return true;
}

// A saved edit of an attached object: the new attachment when the client
// sent one that is in range, else the object is set down where it was
// reported.
void saved_attached(int32_t object, const float values[9], Reader* r, size_t size) {
  float attach[6] = {0, 0, 0, 0, 0, 0};
  bool with_attachment = size >= EDIT_WITH_ATTACHMENT;
  for (float& f : attach) f = r->f32();
  for (float f : attach) with_attachment = with_attachment && r->ok && in_limits(f);
  ObjectRecord& o = g_state.world.objects[object];
  if (with_attachment) {
    o.attach_offset = {attach[0], attach[1], attach[2]};
    o.attach_rotation = {attach[3], attach[4], attach[5]};
    world_notify_object_attachment(object);
    return;
  }
  o.rot_z = values[3];
  o.rot_x = values[4];
  o.rot_y = values[5];
  world_object_detach(object);
  o.pos = {values[0], values[1], values[2]};
  if (world_object_valid(object)) net_object_send_moved(object);
}

}  // namespace

void script_object_editor_opened(int32_t player) {
  if (player >= 0 && player < MAX_PLAYER_IDS) g_live[player] = LiveWindow{0, 0};
}

bool script_object_edit_report(int32_t player, const uint8_t* payload, size_t size, uint32_t now_ms) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return false;
  PlayerRecord* p = world_player_get(player);
  Reader r(payload, size);
  int32_t object = r.i32();
  uint8_t kind = r.u8();
  float values[9];
  for (float& f : values) f = r.f32();
  if (!p || !r.ok || p->edited_object < 0 || p->edited_object != object || !world_object_valid(object)) return false;
  if (kind > EDIT_KIND_LIVE || !values_ok(values)) return false;
  if (kind == EDIT_KIND_LIVE) {
    if (!live_report_due(player, now_ms)) return false;
  } else {
    p->edited_object = -1;
    if (kind == EDIT_KIND_SAVED && g_state.world.objects[object].attached != OBJECT_ATTACH_NONE)
      saved_attached(object, values, &r, size);
  }
  script_event_player_edit_object(player, object, kind, values);
  return true;
}

bool script_object_select_report(int32_t player, const uint8_t* payload, size_t size) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return false;
  const PlayerRecord* p = world_player_get(player);
  Reader r(payload, size);
  int32_t object = r.i32();
  if (!p || !r.ok || !p->selecting_object) return false;
  const ObjectRecord* o = world_object_get(object);
  if (o)
    script_event_player_select_object(player, object, o->model, o->pos.x, o->pos.y, o->pos.z);
  else
    script_event_player_select_object(player, -1, 0, 0.0f, 0.0f, 0.0f);
  return true;
}

void net_handle_object_edit(int32_t slot, const uint8_t* payload, size_t size) {
  script_object_edit_report(slot, payload, size, clock_ms());
}

void net_handle_object_select(int32_t slot, const uint8_t* payload, size_t size) {
  script_object_select_report(slot, payload, size);
}
