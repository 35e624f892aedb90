// CreateCinema, PlayCinema, StopCinema, DeleteCinema and SetCinemaVolume.
#pragma once
#include <squirrel.h>

void script_cinema_functions_register(HSQUIRRELVM v);
