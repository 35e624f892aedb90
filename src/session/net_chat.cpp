// Chat and commands (message 17, text of 1 to 200 bytes, no terminator).
//
// A text starting with "/" is a command: onPlayerCommand is raised, the
// command is printed as "COMMAND: ..." and appended to commands.log in the
// working folder. Any other text is chat: onPlayerChat decides, and unless
// it refuses (or the player is muted) "name: text" goes to every player and
// to the console as "CHAT: ...".
//
// Player text reaches the console and the log only through
// text_sanitize_for_log (a line feed would forge a log line, control bytes
// would reach the operator's terminal); the relayed chat is left as the
// player wrote it. Commands listed in hidden_commands (game modes take
// passwords as commands) are printed and logged with "***" as arguments.
#include "session/net_chat.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "session/net_handlers.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "script/script_events.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/files.h"
#include "server/text.h"
#include "world/world_state.h"

namespace {

struct ChatWindow {
  int64_t joined_at;     // the record's joined_at when the window was opened
  uint32_t start;        // ms tick
  int32_t count;         // lines in the window
};

ChatWindow g_chat_windows[MAX_PLAYER_IDS];

const char HIDDEN_ARGUMENTS[] = "***";

// Counts the line against the player's window; false when it is over the
// limit. A slot taken by somebody else since starts a fresh window.
bool chat_window_admit(int32_t slot, int64_t joined_at, uint32_t now_ms) {
  ChatWindow& w = g_chat_windows[slot];
  if (w.joined_at != joined_at || w.count == 0 || clock_diff(now_ms, w.start) >= NET_CHAT_WINDOW_MS) {
    w.joined_at = joined_at;
    w.start = now_ms;
    w.count = 0;
  }
  if (w.count >= NET_CHAT_PER_WINDOW) return false;
  ++w.count;
  return true;
}

void local_time_text(char* out, size_t size) {
  time_t now = time(nullptr);
  struct tm tm_now;
  if (!localtime_r(&now, &tm_now) || strftime(out, size, "%Y-%m-%d %H:%M:%S", &tm_now) == 0)
    text_copy(out, size, "---- -- -- --:--:--");
}

void commands_log_append(const char* name, int32_t slot, const char* word, const char* args) {
  FILE* f = files_open_nocase(NET_COMMANDS_LOG, "ae");
  if (!f) return;
  char stamp[32];
  local_time_text(stamp, sizeof stamp);
  fprintf(f, "[%s] [%s] (ID %d) /%s %s\n", stamp, name, slot, word, args);
  fclose(f);
}

void chat_command_run(int32_t slot, const char* text) {
  char word[NET_COMMAND_MAX_WORD + 1];
  char args[NET_COMMAND_MAX_ARGS + 1];
  net_command_split(text, word, sizeof word, args, sizeof args);

  // Printed copies, taken before the event: a handler may kick the player.
  char name_shown[PLAYER_NAME_SIZE];
  char word_shown[sizeof word];
  char args_shown[sizeof args];
  const char* name = g_state.players[slot].name;
  text_sanitize_for_log(name_shown, sizeof name_shown, name, strnlen(name, PLAYER_NAME_SIZE));
  text_sanitize_for_log(word_shown, sizeof word_shown, word, strlen(word));
  if (args[0] && net_command_hidden(word))
    text_copy(args_shown, sizeof args_shown, HIDDEN_ARGUMENTS);
  else
    text_sanitize_for_log(args_shown, sizeof args_shown, args, strlen(args));

  script_event_player_command(slot, word, args);
  printf("COMMAND: [%s] (ID %d) /%s %s\n", name_shown, slot, word_shown, args_shown);
  commands_log_append(name_shown, slot, word_shown, args_shown);
}

void chat_line_run(int32_t slot, const char* text, size_t length) {
  if (!script_event_player_chat(slot, text)) return;
  // The handler may have kicked or muted the player.
  const PlayerRecord* p = world_player_get(slot);
  if (!p || p->muted) return;

  char line[PLAYER_NAME_SIZE + 2 + NET_CHAT_MAX_TEXT + 1];
  size_t name_length = strnlen(p->name, PLAYER_NAME_SIZE - 1);
  size_t n = 0;
  memcpy(line + n, p->name, name_length);
  n += name_length;
  memcpy(line + n, ": ", 2);
  n += 2;
  memcpy(line + n, text, length);
  n += length;
  line[n] = '\0';
  net_out_to_all(ID_CHAT, line, n);

  char shown[sizeof line];
  text_sanitize_for_log(shown, sizeof shown, line, n);
  printf("CHAT: %s\n", shown);
}

}  // namespace

void net_command_split(const char* text, char* word, size_t word_size, char* args, size_t args_size) {
  const char* p = text[0] == '/' ? text + 1 : text;
  const char* space = strchr(p, ' ');
  size_t word_length = space ? static_cast<size_t>(space - p) : strlen(p);
  if (word_length > NET_COMMAND_MAX_WORD) word_length = NET_COMMAND_MAX_WORD;
  text_copy_n(word, word_size, p, word_length);
  if (!space) {
    if (args_size) args[0] = '\0';
    return;
  }
  while (*space == ' ') ++space;
  size_t args_length = strlen(space);
  if (args_length > NET_COMMAND_MAX_ARGS) args_length = NET_COMMAND_MAX_ARGS;
  text_copy_n(args, args_size, space, args_length);
}

bool net_command_hidden(const char* word) {
  const char* list = g_config.hidden_commands;
  size_t word_length = strlen(word);
  if (word_length == 0) return false;
  while (*list) {
    while (*list == ' ' || *list == '\t') ++list;
    const char* end = list;
    while (*end && *end != ' ' && *end != '\t') ++end;
    size_t n = static_cast<size_t>(end - list);
    if (n == word_length && strncasecmp(list, word, n) == 0) return true;
    list = end;
  }
  return false;
}

void net_chat_reset(int32_t slot) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return;
  g_chat_windows[slot] = ChatWindow{};
}

void net_chat_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms) {
  const PlayerRecord* p = world_player_get(slot);
  if (!p || slot >= MAX_PLAYER_IDS || p->is_bot || p->is_npc) return;
  if (size < 1 || size > NET_CHAT_MAX_TEXT) return;
  if (!chat_window_admit(slot, p->joined_at, now_ms)) return;

  // A zero byte ends the text, as it would for every script that reads it.
  char text[NET_CHAT_MAX_TEXT + 1];
  size_t length = strnlen(reinterpret_cast<const char*>(payload), size);
  memcpy(text, payload, length);
  text[length] = '\0';
  if (length == 0) return;

  if (text[0] == '/')
    chat_command_run(slot, text);
  else
    chat_line_run(slot, text, length);
}

void net_handle_chat(int32_t slot, const uint8_t* payload, size_t size) {
  net_chat_receive(slot, payload, size, clock_ms());
}
