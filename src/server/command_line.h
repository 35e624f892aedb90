// The command line as an operator meets it first: one optional argument, the
// UDP port, plus --help and --version, which print and end the program
// before anything is created.
#pragma once
#include <cstdint>
#include <cstdio>

enum CommandLineAction {
  COMMAND_LINE_RUN = 0,   // start the server
  COMMAND_LINE_DONE,      // help or version printed: exit 0
  COMMAND_LINE_REFUSED,   // a bad argument, explained on err: exit 1
};

struct CommandLine {
  bool has_port;
  uint16_t port;  // the low 16 bits of the argument
};

// Reads argv (further arguments after the first are ignored). Help and
// version go to out, a refusal to err.
CommandLineAction command_line_parse(int argc, char** argv, CommandLine* line, FILE* out, FILE* err);
