// Before the server replaces its own program (an update restart), every
// subsystem that holds a port, a child process or a loaded library must let
// go of it, or the new program finds its ports taken. Such subsystems
// register a close function when they start; the update restart calls them
// all, just before it closes the game socket and the script VM.
#pragma once

using ServerRestartHook = void (*)();

constexpr int SERVER_RESTART_HOOKS_MAX = 16;

// Registers hook under a name (for the console line when the table is full).
// Registering the same function again does nothing. False when full.
bool server_restart_hook_add(const char* name, ServerRestartHook hook);
// Calls every hook once, the latest registered first (the reverse of the
// start-up order), and forgets them.
void server_restart_hooks_run();
int server_restart_hook_count();
