#include "server/hooks.h"

void media_set_loading() {}
void media_set_running() {}
void ext_modules_pulse() {}
void ext_plugins_frame(float) {}
bool update_check() { return false; }
void update_init() {}
void masterlist_start(int) {}
void console_input_start() {}
void console_input_stop() {}
