#include "server/hooks.h"

void ext_plugins_frame(float) {}
