// The ban check of an incoming connection. The ban list itself (banlist.xml,
// loaded at start and extended by scripts) lives with the world; the network
// side asks only this one question.
#pragma once

// True when the dotted IPv4 address is on the ban list.
bool bans_is_address_banned(const char* dotted_ip);
