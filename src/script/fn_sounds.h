// Server sounds: SoundClass (declared with the other entity classes in
// script_entities.h), FindSound, PlayFrontEndTrack and StopFrontEndTrack.
#pragma once
#include <squirrel.h>

#include <cstddef>

void script_sound_functions_register(HSQUIRRELVM v);

// The file-name filter FindSound and PlayFrontEndTrack share: refused when
// empty, when it holds ".." or a ':' anywhere, or when nothing follows its
// last '/' or '\'; otherwise the part after that separator, which must fit
// out (out_size bytes with the terminator).
bool sound_file_name_filter(const char* name, char* out, size_t out_size);
