// The dispatcher and the flood guard.
//
// For every received message, in this order:
//   1. an empty packet is ignored; byte 0 is the id, the rest the payload;
//   2. server information (200) is answered to any peer holding a slot,
//      before the flood guard, and still counts toward the flood window;
//   3. a peer without a slot (never given one, or refused, kicked or lost
//      since) is dropped;
//   4. the time of the last message is recorded (loss detection);
//   5. the flood guard: more than NET_FLOOD_LIMIT messages in a window are
//      dropped, and a player flooding six windows in a row is kicked;
//   6. the table row: a handler for the id, the sender's state, the payload
//      length within the catalogue's bounds, the id's answer budget
//      (net_answer_budget.h); then the handler.
// Before a join is accepted only the join phase passes (join request, quit,
// ping, server information); everything else would let a client that never
// gave the password spawn, chat, drive or upload.
#include "session/net_dispatch.h"

#include <cstdio>

#include "content/content_link.h"
#include "script/script_element_data.h"
#include "session/net_answer_budget.h"
#include "session/net_handlers.h"
#include "net/net_host.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "session/net_skins.h"
#include "server/clock.h"
#include "traffic/traffic.h"
#include "traffic/traffic_bots.h"
#include "traffic/traffic_npcs.h"

NetDispatchStats g_dispatch_stats;

namespace {

struct NetDispatchRow {
  uint8_t id;
  uint8_t need;  // NetSessionNeed
  NetHandler handler;
  // Requests whose answer is larger than they are name their budget here;
  // the rest are answered (or acted on) whenever they pass the flood guard.
  NetAnswerBudget budget = {0, 0, 0};
};

// Owners of further messages add their rows here.
const NetDispatchRow DISPATCH_ROWS[] = {
    // The join phase.
    {ID_JOIN_REQUEST, NET_NEED_CONNECTED, net_join_handle_request},
    {ID_QUIT, NET_NEED_CONNECTED, net_join_handle_quit},
    {ID_PING, NET_NEED_CONNECTED, net_join_handle_ping},
    // The world for an accepted client.
    {ID_CLASSES_AGAIN, NET_NEED_ACCEPTED, net_join_handle_classes_again},
    {ID_RESYNC_REQUEST, NET_NEED_ACCEPTED, net_join_handle_resync, NET_BUDGET_SYNC_RESTART},
    {ID_ITEM_SYNC_RESTART, NET_NEED_ACCEPTED, net_join_handle_sync_restart, NET_BUDGET_SYNC_RESTART},
    {ID_ITEM_REQUEST, NET_NEED_ACCEPTED, net_join_handle_item_request, NET_BUDGET_ITEM_REQUEST},
    {ID_ITEM_SYNC_DONE, NET_NEED_ACCEPTED, net_join_handle_sync_done},
    {ID_JOIN_NOW, NET_NEED_ACCEPTED, net_join_handle_join_now},
    // Answered for any connection holding a slot, before the flood guard
    // (net_dispatch below); the row gives its budget.
    {ID_SERVER_INFO_REQUEST, NET_NEED_CONNECTED, net_handle_server_info, NET_BUDGET_SERVER_INFO},
    // Chat, client settings and simple reports.
    {ID_CHAT, NET_NEED_ACCEPTED, net_handle_chat},
    {ID_DIALOG_RESPONSE, NET_NEED_ACCEPTED, net_handle_dialog_response},
    {ID_CLIENT_READY, NET_NEED_ACCEPTED, net_handle_client_ready, NET_BUDGET_CLIENT_READY},
    {ID_CONTENT_LIST_REQUEST, NET_NEED_ACCEPTED, net_handle_content_list, NET_BUDGET_CONTENT_LIST},
    // Chunk requests wait in the player's own bounded queue (content_link.h).
    {ID_CONTENT_CHUNK_REQUEST, NET_NEED_ACCEPTED, content_link_handle_chunk_request},
    {ID_CATALOGUE_CHUNK_REQUEST, NET_NEED_ACCEPTED, content_link_handle_model_chunk_request},
    {ID_PLAYER_NAME_REQUEST, NET_NEED_ACCEPTED, net_handle_player_name_request, NET_BUDGET_PLAYER_NAME},
    {ID_DEATH, NET_NEED_ACCEPTED, net_handle_death},
    {ID_KILL, NET_NEED_ACCEPTED, net_handle_kill},
    {ID_SHOOT_OBJECT, NET_NEED_ACCEPTED, net_handle_shoot_object},
    {ID_PICKUP_PICKED, NET_NEED_ACCEPTED, net_handle_pickup_picked},
    {ID_KEEPALIVE, NET_NEED_ACCEPTED, net_handle_keepalive},
    {ID_COMMIT_CRIME, NET_NEED_ACCEPTED, net_handle_commit_crime},
    {ID_WANTED_LEVEL, NET_NEED_ACCEPTED, net_handle_wanted_level},
    {ID_BUSTED, NET_NEED_ACCEPTED, net_handle_busted},
    {ID_ACTION_CHANGE, NET_NEED_ACCEPTED, net_handle_action_change},
    {ID_TYRE_BURST, NET_NEED_ACCEPTED, net_handle_tyre_burst},
    {ID_DRIVER_STATE, NET_NEED_ACCEPTED, net_handle_driver_state},
    {ID_RADIO_CHANGE, NET_NEED_ACCEPTED, net_handle_radio_change},
    {ID_CLIP_REPORT, NET_NEED_ACCEPTED, net_handle_clip_report},
    {ID_VEHICLE_SETTING, NET_NEED_ACCEPTED, net_handle_vehicle_setting},
    {ID_VEHICLE_ANGLE, NET_NEED_ACCEPTED, net_handle_vehicle_angle},
    {ID_VOICE, NET_NEED_ACCEPTED, net_handle_voice},
    {ID_REMOTE_CALL, NET_NEED_ACCEPTED, net_handle_remote_call},  // joined players only (checked there)
    // Custom skins (uploads also need the join to be complete).
    {ID_SKIN_UPLOAD_CHUNK, NET_NEED_ACCEPTED, net_handle_skin_upload_chunk},
    {ID_SKIN_REQUEST, NET_NEED_ACCEPTED, net_handle_skin_request},
    {ID_FILE_HASH, NET_NEED_ACCEPTED, net_handle_file_hash},
    // Player and vehicle sync, spawning and the combat relays.
    {ID_ONFOOT_SYNC, NET_NEED_ACCEPTED, net_handle_onfoot_sync},
    {ID_VEHICLE_ENTER_REQUEST, NET_NEED_ACCEPTED, net_handle_vehicle_enter_request},
    {ID_VEHICLE_ENTERED, NET_NEED_ACCEPTED, net_handle_vehicle_entered},
    {ID_VEHICLE_EXIT, NET_NEED_ACCEPTED, net_handle_vehicle_exit},
    {ID_INCAR_SYNC, NET_NEED_ACCEPTED, net_handle_incar_sync},
    {ID_SPAWN_REQUEST, NET_NEED_ACCEPTED, net_handle_spawn_request, NET_BUDGET_SPAWN},
    {ID_LOCAL_EFFECT, NET_NEED_ACCEPTED, net_handle_local_effect},
    {ID_PLAYER_DAMAGE, NET_NEED_ACCEPTED, net_handle_player_damage},
    {ID_SHOT_PLAYER, NET_NEED_ACCEPTED, net_handle_shot_player},
    {ID_SHOT_TRACE, NET_NEED_ACCEPTED, net_handle_shot_trace},
    {ID_SHOOT, NET_NEED_ACCEPTED, net_handle_shoot},
    {ID_VEHICLE_AIM, NET_NEED_ACCEPTED, net_handle_vehicle_aim},
    {ID_OBJECT_EDIT, NET_NEED_ACCEPTED, net_handle_object_edit},
    {ID_OBJECT_SELECT, NET_NEED_ACCEPTED, net_handle_object_select},
    {ID_DECAL_EDIT_REPORT, NET_NEED_ACCEPTED, net_handle_decal_edit_report},  // decal and graffiti editors
    // Street traffic (traffic/traffic.h).
    {ID_TRAFFIC_142, NET_NEED_ACCEPTED, traffic_handle_status},
    {ID_TRAFFIC_143, NET_NEED_ACCEPTED, traffic_handle_create},
    {ID_TRAFFIC_146, NET_NEED_ACCEPTED, traffic_handle_ped_reports},
    {ID_TRAFFIC_147, NET_NEED_ACCEPTED, traffic_handle_car_reports},
    {ID_TRAFFIC_148, NET_NEED_ACCEPTED, traffic_handle_gone},
    {ID_TRAFFIC_151, NET_NEED_ACCEPTED, traffic_handle_hit},
    {ID_TRAFFIC_152, NET_NEED_ACCEPTED, traffic_handle_claim},
    {ID_TRAFFIC_154, NET_NEED_ACCEPTED, traffic_handle_extra},
    // Bots and NPCs (traffic/traffic_bots.h, traffic/traffic_npcs.h).
    {ID_NPC_139, NET_NEED_ACCEPTED, npc_handle_report},
    {ID_NPC_140, NET_NEED_ACCEPTED, npc_handle_shot},
    {ID_TRAFFIC_141, NET_NEED_ACCEPTED, npc_handle_hit_anim},
    {ID_BOT_REPORT, NET_NEED_ACCEPTED, bot_handle_report},
};

struct NetDispatchEntry {
  NetHandler handler;
  uint8_t need;
  uint16_t min;
  uint16_t max;
  NetAnswerBudget budget;
};

struct NetDispatchTable {
  NetDispatchEntry entries[NET_MESSAGE_ID_COUNT];
  bool built;
};

NetDispatchTable g_table;

const NetDispatchTable& table() {
  if (!g_table.built) {
    for (const NetDispatchRow& row : DISPATCH_ROWS) {
      const NetMessageInfo& info = net_message_info(row.id);
      // Only ids the catalogue lists as client messages get a handler.
      if (!(info.directions & NET_DIRECTION_FROM_CLIENT)) continue;
      NetDispatchEntry& e = g_table.entries[row.id];
      e.handler = row.handler;
      e.need = row.need;
      e.min = info.client_min;
      e.max = info.client_max;
      e.budget = row.budget;
    }
    g_table.built = true;
  }
  return g_table;
}

// Counts one message into the sender's window. False when it is past the
// limit: the message must be dropped (and the sender may have been kicked).
bool flood_guard_pass(int32_t slot, uint32_t now) {
  NetSession& s = g_sessions[slot];
  if (clock_diff(now, s.flood_window_start) >= static_cast<int32_t>(NET_FLOOD_WINDOW_MS)) {
    if (s.flood_count <= NET_FLOOD_LIMIT)
      s.flood_strikes = 0;
    else
      ++s.flood_strikes;
    s.flood_count = 0;
    s.flood_window_start = now;
  }
  ++s.flood_count;
  if (s.flood_count <= NET_FLOOD_LIMIT) return true;
  ++g_dispatch_stats.dropped_flood;
  if (s.flood_strikes > NET_FLOOD_STRIKES_TOLERATED) {
    net_console_line("SECURITY: packet flood from [%s] (ID %d), removing\n", s.address, slot);
    net_player_kick(slot, false, "Packet flood");
  }
  return false;
}

// Runs the handler, within its budget when the id has one; its reliable
// answers count as in flight until the client acknowledges them.
void handler_run(const NetDispatchEntry& e, int32_t slot, uint8_t id, const uint8_t* payload, size_t length,
                 uint32_t now_ms) {
  if (e.budget.answers == 0) {
    e.handler(slot, payload, length);
    return;
  }
  if (!net_answer_budget_check(slot, id, e.budget, now_ms)) return;
  net_answer_scope_begin(slot, id);
  e.handler(slot, payload, length);
  net_answer_scope_end();
}

}  // namespace

void net_dispatch(ENetPeer* peer, int32_t slot, const uint8_t* data, size_t size) {
  net_dispatch_at(peer, slot, data, size, clock_ms());
}

void net_dispatch_at(ENetPeer*, int32_t slot, const uint8_t* data, size_t size, uint32_t now_ms) {
  if (size == 0 || !data) return;
  uint8_t id = data[0];
  const uint8_t* payload = data + 1;
  size_t length = size - 1;

  if (!net_session_connected(slot)) {
    ++g_dispatch_stats.dropped_no_slot;
    return;
  }
  if (id == ID_SERVER_INFO_REQUEST) {
    const NetDispatchEntry& info = table().entries[id];
    if (info.handler) handler_run(info, slot, id, payload, length, now_ms);
    // Browsing the server list keeps nobody alive: the time of the last
    // message is left alone, so a client asking only this is still lost.
    if (net_session_connected(slot)) flood_guard_pass(slot, now_ms);
    return;
  }

  NetSession& s = g_sessions[slot];
  s.last_message_time = clock_seconds();
  s.last_message_ms = now_ms;
  if (!flood_guard_pass(slot, now_ms)) return;

  const NetDispatchEntry& e = table().entries[id];
  if (!e.handler) {
    ++g_dispatch_stats.dropped_unknown;
    return;
  }
  if (e.need == NET_NEED_ACCEPTED && !s.accepted) {
    ++g_dispatch_stats.dropped_state;
    return;
  }
  if (length < e.min || (e.max != NET_PAYLOAD_UNBOUNDED && length > e.max)) {
    ++g_dispatch_stats.dropped_length;
    return;
  }
  handler_run(e, slot, id, payload, length, now_ms);
}
