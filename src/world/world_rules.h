// The rules a server query lists after the built-in ones, set by scripts.
// Keys and values are cut to their fields, never wrapped.
#pragma once

// False for an empty key, for "Version", for "Owner" / "Website" while
// server.conf sets them, and for a new key when every slot is in use. An
// existing key (exact comparison) gets the new value; a new key takes the
// lowest free slot.
bool world_rule_set(const char* key, const char* value);
// Frees the slot whose key equals key exactly; false when there is none.
bool world_rule_delete(const char* key);
