// The object editor's client reports (messages 176 and 179), checked and
// turned into onPlayerEditObject and onPlayerSelectObject. The handlers take
// the time, so that tests can pass it in.
#pragma once
#include <cstddef>
#include <cstdint>

// Live updates (kind 2) taken per player at most once in this time.
constexpr uint32_t OBJECT_EDIT_LIVE_INTERVAL_MS = 30;

// The editor was opened for the player: his live updates start afresh.
void script_object_editor_opened(int32_t player);
// Message 176 from the player; true when it was taken (the event raised).
bool script_object_edit_report(int32_t player, const uint8_t* payload, size_t size, uint32_t now_ms);
// Message 179 from the player; true when he was selecting (event raised).
bool script_object_select_report(int32_t player, const uint8_t* payload, size_t size);
