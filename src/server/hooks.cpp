#include "server/hooks.h"

void bans_load() {}
void media_set_loading() {}
void media_set_running() {}
void ext_modules_pulse() {}
void ext_plugins_frame(float) {}
void console_input_start() {}
void console_input_stop() {}
