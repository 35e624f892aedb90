// Cinema screens for scripts: CreateCinema, PlayCinema, StopCinema,
// DeleteCinema and SetCinemaVolume.
#include "script/fn_cinema.h"

#include "media/media_cinema.h"
#include "script/script_bind.h"

namespace {

// The screen argument, -1 when it names no screen index.
int cinema_arg_screen(HSQUIRRELVM v, SQInteger idx) {
  int64_t screen = script_arg_int64(v, idx, -1);
  return screen >= 0 && screen < CINEMA_SCREENS_MAX ? static_cast<int>(screen) : -1;
}

// CreateCinema([x, y, z, angle, width, height, distance]): the index, or -1
// when all screens exist.
SQInteger sq_CreateCinema(HSQUIRRELVM v) {
  CinemaPlacement p;
  float* fields[] = {&p.x, &p.y, &p.z, &p.angle, &p.width, &p.height, &p.distance};
  for (SQInteger i = 0; i < 7; ++i) *fields[i] = script_arg_float(v, 2 + i, *fields[i]);
  sq_pushinteger(v, cinema_screen_create(p));
  return 1;
}

// PlayCinema(screen, address[, start seconds]): whether the play started.
SQInteger sq_PlayCinema(HSQUIRRELVM v) {
  int screen = cinema_arg_screen(v, 2);
  const char* address = script_arg_string(v, 3, nullptr);
  double start = script_arg_double(v, 4, 0);
  bool ok = screen >= 0 && address && cinema_screen_play(screen, address, start);
  sq_pushbool(v, ok ? SQTrue : SQFalse);
  return 1;
}

SQInteger sq_StopCinema(HSQUIRRELVM v) {
  int screen = cinema_arg_screen(v, 2);
  if (screen >= 0) cinema_screen_stop(screen);
  return 0;
}

SQInteger sq_DeleteCinema(HSQUIRRELVM v) {
  int screen = cinema_arg_screen(v, 2);
  if (screen >= 0) cinema_screen_delete(screen);
  return 0;
}

// SetCinemaVolume(screen[, volume]): 0..100, default 100.
SQInteger sq_SetCinemaVolume(HSQUIRRELVM v) {
  int screen = cinema_arg_screen(v, 2);
  if (screen >= 0) cinema_screen_set_volume(screen, script_arg_int64(v, 3, 100));
  return 0;
}

const ScriptFunctionEntry CINEMA_FUNCTIONS[] = {
    SCRIPT_FN(CreateCinema), SCRIPT_FN(PlayCinema),      SCRIPT_FN(StopCinema),
    SCRIPT_FN(DeleteCinema), SCRIPT_FN(SetCinemaVolume),
};

}  // namespace

void script_cinema_functions_register(HSQUIRRELVM v) {
  cinema_install();
  script_functions_register(v, CINEMA_FUNCTIONS, SCRIPT_COUNT(CINEMA_FUNCTIONS));
}
