// The screen table on the main thread: creating, playing, stopping and
// deleting screens, and telling the clients (message 229).
#include "media/media_cinema.h"

#include <cstdio>
#include <cstring>

#include "media/media_server.h"
#include "net/net_buffer.h"
#include "net/net_send.h"
#include "server/config.h"
#include "server/restart_hooks.h"
#include "session/net_join.h"
#include "session/net_messages.h"

namespace {

// The index is the screen's number in scripts, messages and streams alike. A slot with defined
// false is free, so a number comes back into use after a delete.
CinemaScreen g_screens[CINEMA_SCREENS_MAX];

// The longest form is the placement: form and screen bytes plus seven 4-byte floats, 2 + 28 = 30.
// A form that grows past this must raise it.
const size_t CINEMA_MESSAGE_MAX = 30;

// The range is tested before the table is read, so any int from a script may be passed.
bool screen_exists(int screen) { return screen >= 0 && screen < CINEMA_SCREENS_MAX && g_screens[screen].defined; }

// To every player whose join is complete (or who had the catch-up and waits
// for the spawn request to complete it).
void broadcast_form(uint8_t form, int screen) {
  uint8_t buf[CINEMA_MESSAGE_MAX];
  size_t n = cinema_message_write(form, screen, g_screens[screen], buf, sizeof buf);
  if (!n) return;
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    const NetSession& s = g_sessions[slot];
    if (!s.connected || s.leaving || !(s.joined || s.join_pending)) continue;
    net_send_to_player(slot, ID_CINEMA_STATE, buf, static_cast<int32_t>(n));
  }
}

// Sends to one player without the session checks of broadcast_form; the caller answers for the
// slot.
void send_form(int32_t slot, uint8_t form, int screen) {
  uint8_t buf[CINEMA_MESSAGE_MAX];
  size_t n = cinema_message_write(form, screen, g_screens[screen], buf, sizeof buf);
  if (n) net_send_to_player(slot, ID_CINEMA_STATE, buf, static_cast<int32_t>(n));
}

bool g_handler_installed;

bool programs_allowed() {
  if (strchr(g_config.cinema_ffmpeg, '"') || strchr(g_config.cinema_ytdlp, '"')) {
    printf("CINEMA: cinema_ffmpeg / cinema_ytdlp must not contain quotes\n");
    return false;
  }
  return true;
}

bool address_allowed(int screen, const char* address) {
  switch (cinema_address_check(address)) {
    case CINEMA_ADDRESS_OK:
      return true;
    case CINEMA_ADDRESS_BAD_CHARACTERS:
      printf("CINEMA %d: that address contains characters that are not allowed\n", screen);
      return false;
    case CINEMA_ADDRESS_NOT_WEB:
      printf("CINEMA %d: only http:// and https:// addresses can be played\n", screen);
      return false;
    case CINEMA_ADDRESS_CREDENTIALS:
      printf("CINEMA %d: addresses with a user name or password are not played\n", screen);
      return false;
  }
  // Reached only by a result the switch does not name, which counts as a refusal.
  return false;
}

}  // namespace

void cinema_install() {
  // Once, before the media server first listens: its connection threads
  // read the handler without a lock.
  if (g_handler_installed) return;
  g_handler_installed = true;
  media_cinema_handler_set(cinema_viewer_serve);
}

size_t cinema_message_write(uint8_t form, int screen, const CinemaScreen& s, uint8_t* out, size_t capacity) {
  Writer w(out, capacity);
  w.u8(form);
  w.u8(static_cast<uint8_t>(screen));
  switch (form) {
    case CINEMA_FORM_PLACE:
      for (float f : {s.x, s.y, s.z, s.angle, s.width, s.height, s.distance}) w.f32(f);
      break;
    case CINEMA_FORM_PLAY:
      // A new play raises the count while a volume change repeats it, which tells the two apart in
      // otherwise equal messages.
      w.u32(s.play_count);
      w.u16(s.port);
      w.u8(s.volume);
      break;
    case CINEMA_FORM_STOP:
    case CINEMA_FORM_DELETE:
      break;
    default:
      return 0;
  }
  return w.ok ? w.size() : 0;
}

int cinema_screen_create(const CinemaPlacement& p) {
  for (int i = 0; i < CINEMA_SCREENS_MAX; ++i) {
    CinemaScreen& s = g_screens[i];
    if (s.defined) continue;
    // Clears what an earlier screen left in the slot, so play_count starts again from 0.
    s = CinemaScreen{};
    s.defined = true;
    s.x = p.x;
    s.y = p.y;
    s.z = p.z;
    s.angle = p.angle;
    s.width = p.width;
    s.height = p.height;
    s.distance = p.distance;
    s.volume = 100;
    broadcast_form(CINEMA_FORM_PLACE, i);
    return i;
  }
  return -1;
}

// Every check comes before cinema_stream_start, so a play refused by one of them leaves a running
// play and the screen's state untouched. The address must not be null, since its length is
// measured.
bool cinema_screen_play(int screen, const char* address, double start_seconds) {
  if (!screen_exists(screen)) return false;
  media_server_mark_needed(MEDIA_NEED_CINEMA);
  media_server_start();
  int port = media_server_port();
  if (port <= 0) {
    printf("CINEMA %d: the built-in HTTP server is not running (radio_http_port 0?) - the screens need it\n", screen);
    return false;
  }
  if (!address_allowed(screen, address) || !programs_allowed()) return false;
  // The children must be gone before the program is replaced, or the new
  // one finds a child of the old one still streaming.
  server_restart_hook_add("cinema", cinema_shutdown);
  // The strings are copies, so the run does not depend on g_config afterwards.
  CinemaRunSettings settings;
  settings.ytdlp = cinema_program_path(g_config.cinema_ytdlp, "yt-dlp");
  settings.ytdlp_args = g_config.cinema_ytdlp_args;
  settings.ffmpeg = cinema_program_path(g_config.cinema_ffmpeg, "ffmpeg");
  // Compares the setting, not the resolved path: "yt-dlp" still qualifies when it resolved to
  // "./yt-dlp", but a custom path does not.
  settings.ytdlp_update = g_config.cinema_ytdlp_update && strcmp(g_config.cinema_ytdlp, "yt-dlp") == 0;
  if (!cinema_stream_start(screen, address, start_seconds, settings)) return false;
  CinemaScreen& s = g_screens[screen];
  ++s.play_count;
  s.playing = true;
  s.port = static_cast<uint16_t>(port);
  broadcast_form(CINEMA_FORM_PLAY, screen);
  return true;
}

// play_count is kept, so the next play continues the count. The stop form goes out even if nothing
// was playing.
void cinema_screen_stop(int screen) {
  if (!screen_exists(screen)) return;
  cinema_stream_stop(screen);
  g_screens[screen].playing = false;
  broadcast_form(CINEMA_FORM_STOP, screen);
}

void cinema_screen_delete(int screen) {
  if (!screen_exists(screen)) return;
  // The run must end before the slot is freed, or a new screen could take the number while the old
  // stream still runs under it.
  cinema_stream_stop(screen);
  broadcast_form(CINEMA_FORM_DELETE, screen);
  g_screens[screen] = CinemaScreen{};
}

void cinema_screen_set_volume(int screen, int64_t volume) {
  if (!screen_exists(screen)) return;
  CinemaScreen& s = g_screens[screen];
  // Clamped before narrowing: 300 becomes 100, where a bare cast would give 44, and -5 becomes 0.
  s.volume = static_cast<uint8_t>(volume < 0 ? 0 : volume > 100 ? 100 : volume);
  // Volume has no form of its own, so the play form is repeated with the same count. On a stopped
  // screen the value waits for the next play.
  if (s.playing) broadcast_form(CINEMA_FORM_PLAY, screen);
}

void cinema_screens_reset() {
  for (int i = 0; i < CINEMA_SCREENS_MAX; ++i) {
    if (!g_screens[i].defined) continue;
    cinema_stream_stop(i);
    g_screens[i] = CinemaScreen{};
  }
}

// Points into the table itself: after a delete the same pointer shows an empty slot, and later
// perhaps another screen.
const CinemaScreen* cinema_screen_get(int screen) { return screen_exists(screen) ? &g_screens[screen] : nullptr; }

void cinema_send_catch_up(int32_t slot) {
  for (int i = 0; i < CINEMA_SCREENS_MAX; ++i) {
    if (!g_screens[i].defined) continue;
    // The placement goes first, so the play that may follow refers to a screen the player has been
    // told about.
    send_form(slot, CINEMA_FORM_PLACE, i);
    if (g_screens[i].playing) send_form(slot, CINEMA_FORM_PLAY, i);
  }
}
