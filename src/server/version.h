// The version text this build reports (banner, queries, join checks) and
// compares with the update manifest.
#pragma once

const char* server_version();
