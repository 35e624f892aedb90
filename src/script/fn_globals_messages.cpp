// Messages, screen text, the camera and dialogs for scripts. Every text is
// cut to the size its message carries.
#include <cstring>
#include <string>

#include "net/net_buffer.h"
#include "script/fn_globals.h"
#include "script/script_bind.h"
#include "script/script_entities.h"
#include "session/net_dialogs.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

// Turns script calls into network messages for one player or for all, and opens, closes and
// queries dialogs. A typical native resolves its Player argument through arg_player, gives up
// quietly on -1, packs the remaining arguments into a stack buffer with a Writer and sends exactly
// the bytes written. Field order and width are the wire format, so each buffer is sized to the sum
// of its fields and both must change together. Three tables register the natives, so that each
// family can be loaded at its own point in the library's order.
constexpr size_t CHAT_MAX = 65535;
// Counts the closing zero as well, which is why the senders pass one less than this to text_fixed
// and then write the zero themselves.
constexpr size_t SCREEN_TEXT_FIELD = 256;  // char[256], at most 255 characters
constexpr int32_t SCREEN_TIME_DEFAULT = 5000;
constexpr int32_t SMALL_STYLE_DEFAULT = 0;
constexpr int32_t BIG_STYLE_DEFAULT = 2;
constexpr int32_t PAGER_TIME = 6000;
constexpr int32_t FRONT_END_VOLUME = 100;

// A Player argument naming a player with a client slot (0..254), else -1.
int32_t arg_player(HSQUIRRELVM v, SQInteger idx) {
  int32_t player = script_arg_player(v, idx);
  return player >= 0 && player <= SCRIPT_PLAYER_ID_MAX ? player : -1;
}

void chat_to(int32_t player, const char* text) {
  // The length is given without a terminator, and strnlen stops looking after 65535 bytes, so
  // longer chat is cut there.
  net_out_to_player(player, ID_CHAT, text, strnlen(text, CHAT_MAX));
}

// 59 and 60: i32 time, i32 style, char[256] text.
void screen_text_send(int32_t player, uint8_t id, const char* text, int32_t time_ms, int32_t style) {
  // Four bytes of time, four of style and 256 of text make 264.
  uint8_t buf[8 + SCREEN_TEXT_FIELD];
  Writer w(buf, sizeof buf);
  w.i32(time_ms);
  w.i32(style);
  w.text_fixed(text, SCREEN_TEXT_FIELD - 1);
  // Takes the 256th byte of the field, so even a text cut at 255 characters ends in a zero.
  w.u8(0);
  net_out_to_player(player, id, buf, w.size());
}

// The text comes first and the id to leave out second. The id is read as an integer, not through
// arg_player.
SQInteger sq_MessageAllExcept(HSQUIRRELVM v) {
  const char* text = script_arg_string(v, 2, "");
  int64_t except = script_arg_int64(v, 3, -1);
  // Without a valid id to leave out, nobody gets the message; it does not turn into a message to
  // everyone.
  if (except < 0) return 0;
  // Goes through all ids without asking who is connected. An id to skip at or above MAX_PLAYER_IDS
  // matches none of them, so it leaves nobody out.
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p)
    if (p != except) chat_to(p, text);
  return 0;
}

SQInteger sq_SendPlayerMessage(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player >= 0) chat_to(player, script_arg_string(v, 3, ""));
  return 0;
}

// Shared body of SmallMessage and BigMessage, with script arguments player, text, time and style.
// The two differ in message id and in the style used when the script gives none, 0 or 2; the
// default time is 5000 ms for both.
SQInteger screen_message(HSQUIRRELVM v, uint8_t id, int32_t style_default) {
  int32_t player = arg_player(v, 2);
  if (player < 0) return 0;
  screen_text_send(player, id, script_arg_string(v, 3, ""), script_arg_int32(v, 4, SCREEN_TIME_DEFAULT),
                   script_arg_int32(v, 5, style_default));
  return 0;
}
SQInteger sq_SmallMessage(HSQUIRRELVM v) { return screen_message(v, ID_SMALL_MESSAGE, SMALL_STYLE_DEFAULT); }
SQInteger sq_BigMessage(HSQUIRRELVM v) { return screen_message(v, ID_BIG_MESSAGE, BIG_STYLE_DEFAULT); }

// Uses the small message with a fixed 6000 ms and style 0, so a script cannot choose either here.
SQInteger sq_PagerMessage(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player >= 0) screen_text_send(player, ID_SMALL_MESSAGE, script_arg_string(v, 3, ""), PAGER_TIME, 0);
  return 0;
}

SQInteger sq_HelpMessage(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player < 0) return 0;
  // This message has no time or style in front, so the buffer is the text field alone: 255 bytes
  // of text and the zero.
  uint8_t buf[SCREEN_TEXT_FIELD];
  Writer w(buf, sizeof buf);
  w.text_fixed(script_arg_string(v, 3, ""), SCREEN_TEXT_FIELD - 1);
  w.u8(0);
  net_out_to_player(player, ID_HELP_MESSAGE, buf, w.size());
  return 0;
}

SQInteger sq_ClearMessages(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player >= 0) {
    // The message has no body. The byte only supplies a valid pointer to go with length 0.
    static const uint8_t none = 0;
    net_out_to_player(player, ID_SCRIPT_61, &none, 0);
  }
  return 0;
}

SQInteger sq_PlaySuspectLastSeen(HSQUIRRELVM v) {
  (void)v;
  // Takes no arguments and goes to every player. The body is the single character '1', without its
  // terminator.
  net_out_to_all(ID_SCRIPT_125, "1", 1);
  return 0;
}

// The script picks only the sound number; the volume sent after it is fixed.
SQInteger sq_PlayFrontEndSound(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player < 0) return 0;
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(script_arg_int32(v, 3, 0));
  w.i32(FRONT_END_VOLUME);
  net_out_to_player(player, ID_SCRIPT_105, buf, w.size());
  return 0;
}

SQInteger sq_ShowPlayerDialog(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  // Id and style stay 64 bits wide and go on to net_dialog_show as they are, so no value is
  // narrowed here.
  int64_t id = script_arg_int64(v, 3, -1);
  int64_t style = script_arg_int64(v, 4, -1);
  // The player test must stay first: it short-circuits, so the dialog code is not called with -1.
  // The script receives false both for a bad player and for a dialog that was refused.
  bool shown = player >= 0 && net_dialog_show(player, id, style, script_arg_string(v, 5, ""),
                                              script_arg_string(v, 6, ""), script_arg_string(v, 7, ""),
                                              script_arg_string(v, 8, ""));
  sq_pushbool(v, shown ? SQTrue : SQFalse);
  return 1;
}

SQInteger sq_HidePlayerDialog(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player >= 0) net_dialog_hide(player);
  return 0;
}

SQInteger sq_GetPlayerDialogID(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  // The lookup may give null even for an id in range, so both cases end in -1 below.
  const PlayerRecord* p = player >= 0 ? world_player_get(player) : nullptr;
  sq_pushinteger(v, p ? p->dialog_id : -1);
  return 1;
}

SQInteger sq_SetCinematicBorder(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player < 0) return 0;
  uint8_t on = script_arg_bool(v, 3, false) ? 1 : 0;
  net_out_to_player(player, ID_SCRIPT_161, &on, 1);
  return 0;
}

// --- Camera ----------------------------------------------------------------

SQInteger sq_SetCameraMatrix(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  ScriptVector pos = {0, 0, 0}, look = {0, 0, 0};
  // Both vectors must be readable before anything is sent, so a bad second argument cannot leave
  // the player with half a camera setting.
  if (player < 0 || !script_read_vector(v, 3, &pos) || !script_read_vector(v, 4, &look)) return 0;
  // Two vectors of three 4-byte floats, position first and then the look vector.
  uint8_t buf[24];
  Writer w(buf, sizeof buf);
  w.f32(pos.x);
  w.f32(pos.y);
  w.f32(pos.z);
  w.f32(look.x);
  w.f32(look.y);
  w.f32(look.z);
  net_out_to_player(player, ID_SCRIPT_83, buf, w.size());
  return 0;
}

SQInteger sq_RestoreCamera(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player < 0) return 0;
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  // The message carries one integer, fixed at 0.
  w.i32(0);
  net_out_to_player(player, ID_SCRIPT_84, buf, w.size());
  return 0;
}

SQInteger sq_ShakeCamera(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player < 0) return 0;
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(script_arg_int32(v, 3, 0));
  net_out_to_player(player, ID_SCRIPT_85, buf, w.size());
  return 0;
}

SQInteger sq_FadeCamera(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player < 0) return 0;
  // One float and four 32-bit integers, 20 bytes in all. The flag is widened to a full u32, so
  // writing it as a byte would move every field after it.
  uint8_t buf[20];
  Writer w(buf, sizeof buf);
  w.f32(script_arg_float(v, 3, 1.0f));
  w.u32(script_arg_bool(v, 4, false) ? 1u : 0u);
  w.i32(script_arg_int32(v, 5, 0));
  w.i32(script_arg_int32(v, 6, 0));
  w.i32(script_arg_int32(v, 7, 0));
  net_out_to_player(player, ID_FADE_CAMERA, buf, w.size());
  return 0;
}

// These natives share senders with nothing in the camera or dialog group, and adding a native to
// one of the three tables is what makes it visible to scripts.
const ScriptFunctionEntry MESSAGE_FUNCTIONS[] = {
    SCRIPT_FN(MessageAllExcept), SCRIPT_FN(SendPlayerMessage), SCRIPT_FN(SmallMessage),
    SCRIPT_FN(BigMessage),       SCRIPT_FN(PagerMessage),      SCRIPT_FN(HelpMessage),
    SCRIPT_FN(ClearMessages),    SCRIPT_FN(PlaySuspectLastSeen),
};

const ScriptFunctionEntry SCREEN_FUNCTIONS[] = {
    SCRIPT_FN(PlayFrontEndSound),   SCRIPT_FN(ShowPlayerDialog), SCRIPT_FN(HidePlayerDialog),
    SCRIPT_FN(GetPlayerDialogID),   SCRIPT_FN(SetCinematicBorder),
};

const ScriptFunctionEntry CAMERA_FUNCTIONS[] = {
    SCRIPT_FN(SetCameraMatrix), SCRIPT_FN(RestoreCamera), SCRIPT_FN(ShakeCamera), SCRIPT_FN(FadeCamera),
};

}  // namespace

void script_globals_messages_register(HSQUIRRELVM v) {
  script_functions_register(v, MESSAGE_FUNCTIONS, SCRIPT_COUNT(MESSAGE_FUNCTIONS));
}

void script_globals_screen_register(HSQUIRRELVM v) {
  script_functions_register(v, SCREEN_FUNCTIONS, SCRIPT_COUNT(SCREEN_FUNCTIONS));
}

void script_globals_camera_register(HSQUIRRELVM v) {
  script_functions_register(v, CAMERA_FUNCTIONS, SCRIPT_COUNT(CAMERA_FUNCTIONS));
}
