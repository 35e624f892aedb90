/*
 * Turns the first program argument into one of three outcomes and a port: the two information
 * options are matched first, and anything else must pass both the digit check and the 16-bit
 * reduction before it is stored.
 */
#include "server/command_line.h"

#include <cstring>

#include "server/text.h"
#include "world/world_state.h"

namespace {

const char* const COMMAND_LINE_USAGE =
    "Usage: Server [port]\n"
    "Runs the Quillmark server in the current folder (server.conf, QM/, Scripts/, Logs/).\n"
    "\n"
    "  port        UDP port to listen on, a decimal number; its low 16 bits are used\n"
    "              (default: the port of server.conf, else 2301)\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n";

// Optional sign, then decimal digits only: "23o1" or "0x900" is a typing
// mistake, not port 23 or 0.
bool command_line_is_decimal(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  // An empty argument or a lone sign has no digits and is refused here.
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

}  // namespace

CommandLineAction command_line_parse(int argc, char** argv, CommandLine* line, FILE* out, FILE* err) {
  // Cleared before any return, so help, version and refusal all leave the caller with no port set.
  line->has_port = false;
  line->port = 0;
  if (argc < 2 || !argv[1]) return COMMAND_LINE_RUN;
  const char* arg = argv[1];
  if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
    fputs(COMMAND_LINE_USAGE, out);
    fflush(out);
    return COMMAND_LINE_DONE;
  }
  if (strcmp(arg, "--version") == 0) {
    fprintf(out, "Quillmark server %s (built %s %s)\n", SERVER_VERSION, __DATE__, __TIME__);
    fflush(out);
    return COMMAND_LINE_DONE;
  }
  // Masking wraps larger numbers: 67837 is 65536 + 2301 and gives 2301, while 65536 gives 0 and is
  // refused below.
  uint16_t port = static_cast<uint16_t>(static_cast<uint32_t>(text_to_int(arg)) & 0xFFFFu);
  if (!command_line_is_decimal(arg) || port == 0) {
    fprintf(err,
            "Server: invalid port argument \"%.64s\": give the UDP port as a decimal number from 1 to 65535 "
            "(see Server --help)\n",
            arg);
    fflush(err);
    return COMMAND_LINE_REFUSED;
  }
  line->has_port = true;
  line->port = port;
  return COMMAND_LINE_RUN;
}
