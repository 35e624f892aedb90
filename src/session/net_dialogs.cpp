/*
 * Sends dialogs to clients and turns their answers into script events. Showing a dialog records
 * its id, style and item count in the player's record, and a later answer is checked against those
 * three values rather than trusted from the packet. One record holds one dialog, so a new one
 * replaces the last, and an id of -1 means none is open.
 */
#include "session/net_dialogs.h"

#include <cstddef>
#include <cstring>

#include "net/net_buffer.h"
#include "script/script_events.h"
#include "session/net_handlers.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

constexpr size_t DIALOG_TITLE_MAX = 64;
constexpr size_t DIALOG_BUTTON_MAX = 32;
constexpr size_t DIALOG_TEXT_MAX = 4000;
constexpr size_t DIALOG_ANSWER_HEADER = 10;
constexpr size_t DIALOG_ANSWER_TEXT_MAX = 128;
constexpr int32_t DIALOG_STYLE_LIST = 2;
constexpr int32_t DIALOG_STYLE_INPUT = 1;
constexpr int32_t DIALOG_STYLE_PASSWORD = 3;
constexpr int32_t DIALOG_STYLE_LIST_ALT = 4;
constexpr int32_t DIALOG_STYLE_TABLIST_HEADERS = 5;

bool style_is_list(int32_t style) {
  return style == DIALOG_STYLE_LIST || style == DIALOG_STYLE_LIST_ALT || style == DIALOG_STYLE_TABLIST_HEADERS;
}

bool style_takes_text(int32_t style) { return style == DIALOG_STYLE_INPUT || style == DIALOG_STYLE_PASSWORD; }

// A player with a client: bots and NPCs see no dialogs.
PlayerRecord* dialog_player(int32_t player) {
  PlayerRecord* p = world_player_get(player);
  if (!p || player >= MAX_PLAYER_IDS || p->is_bot || p->is_npc || !net_out_player_active(player)) return nullptr;
  return p;
}

// Writes a length byte and then the text without a terminator, cut at max, which must stay below
// 256 to fit that byte. A null text goes out as length 0.
void text_u8(Writer& w, const char* text, size_t max) {
  size_t n = strnlen(text ? text : "", max);
  w.u8(static_cast<uint8_t>(n));
  w.write_bytes(text, n);
}

}  // namespace

// Counts lines, where a trailing newline adds no item: "a\nb" and "a\nb\n" both give 2. The header
// style gives up its first line, so "h\na\nb" also gives 2. Empty text counts as one line.
int32_t net_dialog_item_count(int32_t style, const char* text, size_t length) {
  if (!style_is_list(style)) return 0;
  int32_t count = 0;
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\n') ++count;
  if (length == 0 || text[length - 1] != '\n') ++count;
  if (style == DIALOG_STYLE_TABLIST_HEADERS && count > 0) --count;
  return count;
}

bool net_dialog_show(int32_t player, int64_t id, int64_t style, const char* title, const char* text,
                     const char* button1, const char* button2) {
  PlayerRecord* p = dialog_player(player);
  // The ranges are checked on the 64-bit values, so the narrowing casts below lose nothing.
  if (!p || id < 0 || id > NET_DIALOG_ID_MAX || style < 0 || style > NET_DIALOG_STYLE_MAX) return false;
  if (!text) text = "";
  size_t text_length = strnlen(text, DIALOG_TEXT_MAX);
  static uint8_t buf[4 + 1 + 1 + DIALOG_TITLE_MAX + 2 * (1 + DIALOG_BUTTON_MAX) + 2 + DIALOG_TEXT_MAX];
  Writer w(buf, sizeof buf);
  w.i32(static_cast<int32_t>(id));
  w.u8(static_cast<uint8_t>(style));
  text_u8(w, title, DIALOG_TITLE_MAX);
  text_u8(w, button1, DIALOG_BUTTON_MAX);
  text_u8(w, button2, DIALOG_BUTTON_MAX);
  w.u16(static_cast<uint16_t>(text_length));
  w.write_bytes(text, text_length);
  p->dialog_id = static_cast<int32_t>(id);
  p->dialog_style = static_cast<int32_t>(style);
  // Counted from the cut text, so the limit matches the lines the client was sent.
  p->dialog_items = net_dialog_item_count(p->dialog_style, text, text_length);
  net_out_to_player(player, ID_DIALOG_SHOW, buf, w.size());
  return true;
}

void net_dialog_hide(int32_t player) {
  PlayerRecord* p = dialog_player(player);
  if (!p) return;
  // An answer already on its way now fails the open-dialog check.
  p->dialog_id = -1;
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(-1);
  net_out_to_player(player, ID_DIALOG_HIDE, buf, w.size());
}

void net_handle_dialog_response(int32_t slot, const uint8_t* payload, size_t size) {
  if (size < DIALOG_ANSWER_HEADER) return;
  Reader r(payload, size);
  int32_t id = r.i32();
  uint8_t button = r.u8();
  int32_t item = r.i32();
  uint8_t n = r.u8();
  if (size < DIALOG_ANSWER_HEADER + n) return;
  PlayerRecord* p = dialog_player(slot);
  if (!p || p->dialog_id < 0 || p->dialog_id != id) return;
  const int32_t style = p->dialog_style;
  if (style_is_list(style)) {
    if (button) {
      // A list answer naming an item the dialog does not have is no answer.
      if (item < 0 || item >= p->dialog_items) return;
    } else {
      item = -1;
    }
  } else {
    item = -1;
  }
  char text[DIALOG_ANSWER_TEXT_MAX + 1];
  size_t kept = 0;
  if (style_takes_text(style)) {
    const uint8_t* bytes = payload + DIALOG_ANSWER_HEADER;
    // The limit applies before filtering: of 200 bytes the first 128 are looked at, and control
    // characters other than tab are dropped from those.
    size_t look = n < DIALOG_ANSWER_TEXT_MAX ? n : DIALOG_ANSWER_TEXT_MAX;
    for (size_t i = 0; i < look; ++i)
      if (bytes[i] >= 32 || bytes[i] == '\t') text[kept++] = static_cast<char>(bytes[i]);
  }
  text[kept] = '\0';
  // Closed before the event, so a repeated answer is ignored and a dialog shown during the event
  // is not wiped afterwards.
  p->dialog_id = -1;
  script_event_dialog_response(slot, id, button ? 1 : 0, item, text);
}
