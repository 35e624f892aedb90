// Cinema screens: up to 8 screens that scripts place in the world and play
// a video address on. A play resolves video-site pages through yt-dlp,
// transcodes with ffmpeg into a fixed low-resolution MPEG-1 program stream,
// keeps the stream in the screen's ring and serves it to viewers on
// "/cinema/N" of the media server.
//
// The main thread owns the screen table and tells the clients (message
// 229); one pipeline thread per run drives the child programs, and the
// media server's connection threads serve the viewers. The three meet in
// the screen's stream under its lock; the run id lets the main thread end a
// pipeline and its viewers without waiting for them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

const int CINEMA_SCREENS_MAX = 8;
const size_t CINEMA_RING_SIZE = 2097152;
const size_t CINEMA_HEAD_SIZE = 40960;
const size_t CINEMA_HEAD_WAIT_BYTES = 20480;
const size_t CINEMA_ADDRESS_SIZE = 512;
const size_t CINEMA_ADDRESS_MIN = 4;
const size_t CINEMA_ADDRESS_MAX = 500;
// A viewer further behind the writer than this is moved to CINEMA_CATCH_UP
// bytes behind it: the ring would overwrite what it is about to read.
const uint64_t CINEMA_BEHIND_MAX = 0x1F0000;
const uint64_t CINEMA_CATCH_UP = 0x80000;
const size_t CINEMA_VIEWER_PIECE = 16384;
const size_t CINEMA_PIPE_PIECE = 8192;
// At most this many arguments before the address (the program name counts).
const int CINEMA_YTDLP_ARGS_MAX = 26;

// The forms of message 229.
enum : uint8_t { CINEMA_FORM_PLACE = 1, CINEMA_FORM_PLAY = 2, CINEMA_FORM_STOP = 3, CINEMA_FORM_DELETE = 4 };

struct CinemaScreen {
  bool defined;
  bool playing;
  float x, y, z, angle, width, height, distance;
  uint32_t play_count;  // incremented at every play
  uint8_t volume;       // 0..100
  uint16_t port;        // the media server port of the current play
};

struct CinemaPlacement {
  float x = 0, y = 0, z = 0, angle = 0, width = 3.2f, height = 1.8f, distance = 80;
};

// --- Main thread: the screens (media_cinema.cpp).
// Hands the viewer handler to the media server; called when the script
// functions are registered, before the media server starts.
void cinema_install();
// The index 0..7, or -1 when all 8 exist.
int cinema_screen_create(const CinemaPlacement& placement);
// True when the run was started; refusals print their CINEMA line.
bool cinema_screen_play(int screen, const char* address, double start_seconds);
void cinema_screen_stop(int screen);
void cinema_screen_delete(int screen);
void cinema_screen_set_volume(int screen, int64_t volume);
const CinemaScreen* cinema_screen_get(int screen);
// A full script reload wipes the world: every run is stopped and every
// screen freed without a message (the players join again and are told
// about the new scripts' screens).
void cinema_screens_reset();
// Message 229 for every screen (placement, and the play when playing).
void cinema_send_catch_up(int32_t slot);
// The payload of a form; its length (30, 9, 2 or 2), 0 for an unknown form.
size_t cinema_message_write(uint8_t form, int screen, const CinemaScreen& s, uint8_t* out, size_t capacity);

// --- Addresses and command lines (media_cinema_args.cpp).
enum CinemaAddressCheck {
  CINEMA_ADDRESS_OK,
  CINEMA_ADDRESS_BAD_CHARACTERS,  // length, characters, a leading '-'
  CINEMA_ADDRESS_NOT_WEB,         // not http:// or https://
  CINEMA_ADDRESS_CREDENTIALS,     // user:pass@host
};
CinemaAddressCheck cinema_address_check(const char* address);
// Whether the address names a page that yt-dlp must resolve (a web address
// whose path does not end in a media file name).
bool cinema_address_needs_resolver(const char* address);
// The program to run for a setting: "./<name>" when the setting is the
// default name and that file in the working folder is executable,
// otherwise the setting as it is (searched on PATH).
std::string cinema_program_path(const char* setting, const char* default_name);
// The full argument vectors (program first).
std::vector<std::string> cinema_ytdlp_argv(const std::string& program, const char* extra_args, const char* address);
std::vector<std::string> cinema_ffmpeg_argv(const std::string& program, const std::string& video,
                                            const std::string& audio, double start_seconds);
// The stream addresses in yt-dlp's output: the lines beginning with "http".
// Without any, *problem gets the first other non-empty line, or
// "(no output)".
bool cinema_ytdlp_parse(const std::string& output, std::string* video, std::string* audio, std::string* problem);
// Where a viewer at position reads next, given what the writer wrote.
uint64_t cinema_viewer_next(uint64_t position, uint64_t written);

// --- Streams, children and viewers (media_cinema_stream.cpp).
struct CinemaRunSettings {
  std::string ytdlp;       // the program to run
  std::string ytdlp_args;  // cinema_ytdlp_args
  std::string ffmpeg;
  bool ytdlp_update;  // run the self-update check once
};
// Starts a run (stopping the current one); false when no thread could be
// started.
bool cinema_stream_start(int screen, const char* address, double start_seconds, const CinemaRunSettings& settings);
// Ends the run: its child is killed, the pipeline and viewers quit.
void cinema_stream_stop(int screen);
bool cinema_stream_active(int screen);
uint32_t cinema_stream_run_id(int screen);
// The viewer handler of the media server.
void cinema_viewer_serve(int fd, int screen, bool head);
// Stops every run and waits (bounded) until every pipeline thread has
// reaped its child and ended. At shutdown and before an update restart.
void cinema_shutdown();
// Pipeline threads alive.
int cinema_pipelines_live();
