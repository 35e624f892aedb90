// Placeholder until the console writer lands: plain output, no decoration.
#include "server/console.h"

#include <cstdarg>
#include <cstdio>

void console_open() {}
void console_finish() { fflush(stdout); }
void console_raw(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}
void console_hold() {}
void console_release() { fflush(stdout); }
void console_log_write(int, const char*) {}
void console_log_write_lines(int, const char*) {}
bool console_colours_on() { return false; }
void console_banner_start(const ConsoleBannerInfo* info) {
  printf("\nQUILLMARK  GTA III MULTIPLAYER SERVER v%s\nServer %s\nPort %d (UDP)    Slots %d\n\n", info->version,
         info->server_name, info->port, info->slots);
}
void console_banner_failure(const char* server_name, const char* message) {
  printf("\nQUILLMARK SERVER failed to start\nServer %s\n%s\n\n", server_name, message);
}
