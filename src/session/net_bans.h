// Bans on the network side: the check of an incoming connection and the ban
// of a player, bot or not. The list itself (banlist.xml) lives with the
// world (world/world_bans.h).
#pragma once
#include <cstdint>

// True when the dotted IPv4 address is on the ban list.
bool bans_is_address_banned(const char* dotted_ip);

// Bans the player or bot in slot 0..254 (NPC slots and free slots are
// ignored): its address joins the ban list, a player is told "You are
// banned from this server", onPlayerPart is raised with PARTREASON_BANNED,
// the slot is released and the others are told it left. A ban the list
// cannot keep (full, or the file could not be written) gets a warning line.
void net_player_ban(int32_t slot);

// Slots that hold a player record without a connection (bots) leave through
// here, from a kick or a ban: onPlayerPart with the reason, then the bot's
// own removal when one is installed, else the record is released and the
// others are told the slot left. Ignores slots outside 0..254, inactive
// slots and slots held by a connection.
void net_peerless_remove(int32_t slot, int32_t part_reason);
// The bots install their removal here (telling the bot's host client to stop
// simulating it, clearing the bot, telling the others). Null: the plain
// release above.
using NetPeerlessRemoval = void (*)(int32_t slot);
void net_peerless_set_removal(NetPeerlessRemoval removal);
