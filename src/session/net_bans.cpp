// The ban of a player or bot, and the way out for slots without a peer.
#include "session/net_bans.h"

#include <cstring>

#include "net/net_buffer.h"
#include "net/net_host.h"
#include "net/net_send.h"
#include "script/script_events.h"
#include "server/text.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "world/world_bans.h"
#include "world/world_state.h"

namespace {

const char* const TEXT_BANNED = "You are banned from this server";

NetPeerlessRemoval g_peerless_removal = nullptr;
// A part handler may ban or kick the bot it was called for again.
uint8_t g_peerless_leaving[MAX_PLAYER_IDS];

bool slot_in_range(int32_t slot) { return slot >= 0 && slot < MAX_PLAYER_IDS; }

void ban_send_reason(int32_t slot) {
  ENetPeer* peer = net_peer_of(slot);
  if (!peer) return;
  ENetPacket* packet = net_message_make(ID_DISCONNECT_REASON, TEXT_BANNED, static_cast<int32_t>(strlen(TEXT_BANNED)));
  // A failed send leaves the packet with this function, which destroys it; after a successful one
  // it must not be touched.
  if (packet && !net_message_send(peer, ID_DISCONNECT_REASON, packet)) enet_packet_destroy(packet);
}

void ban_warn(WorldBanResult result, const char* address) {
  if (result == WORLD_BAN_LIST_FULL)
    net_console_line("BAN: warning - the ban list is full (%d addresses), [%s] is not banned and can come back\n",
                     MAX_BANS, address);
  else if (result == WORLD_BAN_NOT_WRITTEN)
    net_console_line("BAN: warning - [%s] could not be stored in %s and can come back after a restart\n", address,
                     WORLD_BAN_FILE);
}

}  // namespace

bool bans_is_address_banned(const char* dotted_ip) { return world_ban_is_listed(dotted_ip); }

void net_peerless_set_removal(NetPeerlessRemoval removal) { g_peerless_removal = removal; }

void net_peerless_remove(int32_t slot, int32_t part_reason) {
  if (!slot_in_range(slot) || !world_player_valid(slot) || net_session_connected(slot)) return;
  if (g_peerless_leaving[slot]) return;
  // Set before the event and cleared only after the removal, so a nested kick or ban cannot raise
  // the event again for the same departure.
  g_peerless_leaving[slot] = 1;
  script_event_player_part(slot, part_reason);
  // The event's handler may have freed the slot already, so the record is checked again before
  // anything is removed.
  if (world_player_valid(slot)) {
    if (g_peerless_removal) {
      g_peerless_removal(slot);
    } else {
      world_player_release(slot);
      uint8_t payload[4];
      Writer w(payload, sizeof payload);
      w.i32(slot);
      net_broadcast(ID_PLAYER_LEFT, payload, static_cast<int32_t>(w.size()), slot, false, 0);
    }
  }
  g_peerless_leaving[slot] = 0;
}

void net_player_ban(int32_t slot) {
  if (!slot_in_range(slot) || !world_player_valid(slot)) return;
  char address[BAN_ADDRESS_SIZE];
  // Copied now because the slot is given up below, while the console lines at the end still need
  // the address.
  text_copy(address, sizeof address, g_state.players[slot].address);
  // Comes before the checks for a slot already leaving, so a ban made from inside the part event
  // still reaches the list.
  WorldBanResult result = world_ban_add(address);
  char shown[BAN_ADDRESS_SIZE];
  text_sanitize_for_log(shown, sizeof shown, address, strlen(address));

  if (net_session_connected(slot)) {
    // Banned from inside its own part event: the listing is all that is left.
    if (net_session_get(slot)->leaving) return;
    // The reason goes out first, while the slot still has its peer; only then is the peer dropped
    // and the slot released.
    ban_send_reason(slot);
    net_join_drop_peer(slot, true);
    net_join_release_slot(slot, PARTREASON_BANNED);
  } else {
    // net_peerless_remove would ignore a nested call anyway; returning here also keeps the lines
    // below from reporting a removal this call did not make.
    if (g_peerless_leaving[slot]) return;
    net_peerless_remove(slot, PARTREASON_BANNED);
  }
  net_console_line("CONNECTION: Banned [%s] | Index [%d]\n", shown, slot);
  ban_warn(result, shown);
}
