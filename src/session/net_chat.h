// Chat lines and commands from players (message 17). See net_handlers.h for
// the handler; the pieces below are shared with the tests.
#pragma once
#include <cstddef>
#include <cstdint>

const int NET_CHAT_WINDOW_MS = 3000;
const int NET_CHAT_PER_WINDOW = 12;
const size_t NET_CHAT_MAX_TEXT = 200;
const size_t NET_COMMAND_MAX_WORD = 63;
const size_t NET_COMMAND_MAX_ARGS = 199;
const char NET_COMMANDS_LOG[] = "commands.log";

// The handler with the time given (ms tick), for tests of the window.
void net_chat_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);

// "/word arguments" split into the command word (after the slash, up to the
// first space, cut to 63 characters) and the arguments (after the spaces
// that follow, cut to 199; empty without a space).
void net_command_split(const char* text, char* word, size_t word_size, char* args, size_t args_size);
// The command's arguments are never shown: it is listed in the
// hidden_commands setting (letter case ignored).
bool net_command_hidden(const char* word);
