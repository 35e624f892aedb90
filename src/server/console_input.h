// The operator's console input. A side thread reads standard input line by
// line, answers help, status and players itself, and hands every other line
// to the main thread through a 16-slot ring (one producer, one consumer).
// status and players show a snapshot the main thread fills on request, so
// the input thread never reads the world while the main thread writes it.
#pragma once
#include <cstddef>
#include <cstdint>

enum : size_t {
  CONSOLE_INPUT_LINE_MAX = 255,  // characters of a line read at once
  CONSOLE_COMMAND_MAX = 63,      // the command word
  CONSOLE_TEXT_MAX = 191,        // what follows it
  CONSOLE_QUEUE_SLOTS = 16,      // one slot stays free: 15 lines wait at most
};

// Starts the input thread (end of start-up) and ends it (start of shutdown).
// The thread also ends by itself, quietly, when standard input ends.
void console_input_start();
void console_input_stop();

// Handles one typed line as the input thread does (tests call it directly).
void console_input_line(const char* line);

// Main thread, every due tick: fills the snapshot when status or players
// asked for one.
void console_input_tick();

// Main thread: takes the oldest queued line as "command text" (or
// "command"). False when the queue is empty.
bool console_command_queue_pop(char* line, size_t size);
// Adds a line; false when the queue is full and the line was dropped.
bool console_command_queue_push(const char* command, const char* text);
// Empties the queue (tests).
void console_command_queue_clear();
