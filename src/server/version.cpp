// Kept in a file of its own so that a second program can be linked with
// another version text (the update tests build one) without rebuilding the
// rest of the server.
#include "server/version.h"

#include "world/world_state.h"

#ifndef QM_SERVER_VERSION_TEXT
#define QM_SERVER_VERSION_TEXT SERVER_VERSION
#endif

const char* server_version() { return QM_SERVER_VERSION_TEXT; }
