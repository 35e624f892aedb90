// Graffiti for scripts: AddGraffiti, RemoveGraffiti, ClearGraffiti,
// GetGraffitiCount, IsGraffiti, SetGraffiti, SetGraffitiWorld, GetGraffiti
// and EditGraffiti, and the reports of the clients' graffiti editor.
#pragma once
#include <squirrel.h>

#include <cstddef>
#include <cstdint>

void script_graffiti_functions_register(HSQUIRRELVM v);

// A graffiti editor report (message 199 with a negative target, whose
// bitwise complement is the graffiti id) from player 0..254 at now_ms.
// True when it was taken and onPlayerEditGraffiti raised.
bool graffiti_editor_report(int32_t player, const uint8_t* payload, size_t size, uint32_t now_ms);
// Ends the player's graffiti editor; true when one was open.
bool graffiti_editor_end(int32_t player);
