// Dialogs: shown to one player, answered by that player's client for the
// dialog that is open.
//
//   162  i32 id, u8 style, u8 n + title (<= 64), u8 n + button 1 (<= 32),
//        u8 n + button 2 (<= 32), u16 n + text (<= 4000)
//   163  i32 -1
//   164  (from the client) i32 id, u8 button, i32 list item, u8 n, n bytes text
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t NET_DIALOG_ID_MAX = 32767;
constexpr int32_t NET_DIALOG_STYLE_MAX = 5;

// False (nothing sent) for a slot that is not a connected player, an id
// outside 0..32767 or a style outside 0..5. Null texts are empty.
bool net_dialog_show(int32_t player, int64_t id, int64_t style, const char* title, const char* text,
                     const char* button1, const char* button2);
void net_dialog_hide(int32_t player);
// The items a list dialog offers for its (cut) text.
int32_t net_dialog_item_count(int32_t style, const char* text, size_t length);
