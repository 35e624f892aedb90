// The ban list: banned IPv4 addresses as text, kept in banlist.xml in the
// working folder, loaded at start and rewritten whole on every addition.
// Entries are only ever added; an operator removes one by editing the file
// while the server is stopped.
//
// banlist.xml, one element per line, written with "\n" line ends (a file
// written with "\r\n" on Windows reads the same):
//   <?xml version="1.0" encoding="UTF-8"?>
//   <banlist>
//   \t<ban ip="10.0.0.1" />        one per entry, in list order
//   </banlist>
#pragma once
#include <string>

extern const char* const WORLD_BAN_FILE;  // "banlist.xml"

// What adding a ban did.
enum WorldBanResult {
  WORLD_BAN_ADDED = 0,        // listed and written to the file
  WORLD_BAN_ALREADY = 1,      // was listed before
  WORLD_BAN_LIST_FULL = 2,    // not listed: the list holds MAX_BANS addresses
  WORLD_BAN_NOT_WRITTEN = 3,  // listed in memory only: the file could not be written
  WORLD_BAN_NO_ADDRESS = 4,   // null address
};

// Start-up: clears the list, reads the file (creating an empty one when it
// is missing) and prints what it loaded.
void world_bans_load();
// An entry equals the text exactly (bytes, letter case counts). Null: false.
bool world_ban_is_listed(const char* address);
// Appends the address (cut to 15 characters) and rewrites the file through
// a temporary file, so the old file stays whole when the write fails.
WorldBanResult world_ban_add(const char* address);
// The file's text for the current list.
std::string world_bans_file_text();
