#include "server/hooks.h"

void ext_plugins_frame(float) {}
bool update_check() { return false; }
void update_init() {}
void masterlist_start(int) {}
