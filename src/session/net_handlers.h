// Handlers of client messages, one per message id, all with one signature:
// the sender's slot (0..254), the payload after the id byte and its length.
// The dispatcher calls them through its table after checking the payload
// length against the catalogue minimum, the sender's session state and the
// flood guard; each handler still decodes with the bounded reader and
// checks every id it reads against its pool.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Chat and commands (net_chat.cpp) -------------------------------------
// 17: chat line or "/command arguments" (1..200 bytes, 12 per 3000 ms).
void net_handle_chat(int32_t slot, const uint8_t* payload, size_t size);
void net_handle_dialog_response(int32_t slot, const uint8_t* payload, size_t size);  // 164
// Forgets the slot's chat window; called when a connection takes the slot.
void net_chat_reset(int32_t slot);

// ---- Server information and client settings (net_info.cpp) ---------------
// 200: the server information reply (913 bytes). Answered for any connected
// slot, also before the join has been accepted.
void net_handle_server_info(int32_t slot, const uint8_t* payload, size_t size);
// 126: the client reports ready; it gets the client settings.
void net_handle_client_ready(int32_t slot, const uint8_t* payload, size_t size);
// 99: the client asks for the content list (old or chunked form).
void net_handle_content_list(int32_t slot, const uint8_t* payload, size_t size);

// ---- Simple player reports (net_info.cpp) ---------------------------------
void net_handle_player_name_request(int32_t slot, const uint8_t* payload, size_t size);  // 35
void net_handle_death(int32_t slot, const uint8_t* payload, size_t size);                // 50
void net_handle_kill(int32_t slot, const uint8_t* payload, size_t size);                 // 51
void net_handle_shoot_object(int32_t slot, const uint8_t* payload, size_t size);         // 73
void net_handle_pickup_picked(int32_t slot, const uint8_t* payload, size_t size);        // 76
void net_handle_keepalive(int32_t slot, const uint8_t* payload, size_t size);            // 135
void net_handle_commit_crime(int32_t slot, const uint8_t* payload, size_t size);         // 156
void net_handle_wanted_level(int32_t slot, const uint8_t* payload, size_t size);         // 158
void net_handle_busted(int32_t slot, const uint8_t* payload, size_t size);               // 167
void net_handle_action_change(int32_t slot, const uint8_t* payload, size_t size);        // 181
void net_handle_tyre_burst(int32_t slot, const uint8_t* payload, size_t size);           // 188
void net_handle_driver_state(int32_t slot, const uint8_t* payload, size_t size);         // 196
void net_handle_radio_change(int32_t slot, const uint8_t* payload, size_t size);         // 203
void net_handle_clip_report(int32_t slot, const uint8_t* payload, size_t size);          // 208
void net_handle_vehicle_setting(int32_t slot, const uint8_t* payload, size_t size);      // 227
void net_handle_vehicle_angle(int32_t slot, const uint8_t* payload, size_t size);        // 235
void net_handle_voice(int32_t slot, const uint8_t* payload, size_t size);                // 186
void net_handle_file_hash(int32_t slot, const uint8_t* payload, size_t size);            // 132
// The periodic pass: file-hash requests unanswered for 14 s get the hash -1.
void net_file_hash_timeouts(uint32_t now_s);

// ---- Player and vehicle sync (net_sync.cpp, net_vehicle_sync.cpp, net_combat.cpp)
void net_handle_onfoot_sync(int32_t slot, const uint8_t* payload, size_t size);            // 15
void net_handle_vehicle_enter_request(int32_t slot, const uint8_t* payload, size_t size);  // 26
void net_handle_vehicle_entered(int32_t slot, const uint8_t* payload, size_t size);        // 27
void net_handle_vehicle_exit(int32_t slot, const uint8_t* payload, size_t size);           // 28
void net_handle_incar_sync(int32_t slot, const uint8_t* payload, size_t size);             // 30
void net_handle_spawn_request(int32_t slot, const uint8_t* payload, size_t size);          // 34
void net_handle_local_effect(int32_t slot, const uint8_t* payload, size_t size);           // 38
void net_handle_player_damage(int32_t slot, const uint8_t* payload, size_t size);          // 39
void net_handle_shot_player(int32_t slot, const uint8_t* payload, size_t size);            // 56
void net_handle_shot_trace(int32_t slot, const uint8_t* payload, size_t size);             // 166
void net_handle_shoot(int32_t slot, const uint8_t* payload, size_t size);                  // 168
void net_handle_vehicle_aim(int32_t slot, const uint8_t* payload, size_t size);            // 211
// 176, 179: the object editor's reports (script/fn_object_editor.cpp).
void net_handle_object_edit(int32_t slot, const uint8_t* payload, size_t size);
void net_handle_object_select(int32_t slot, const uint8_t* payload, size_t size);
// 199: a decal editor report (script/fn_vehicle_extras.cpp).
void net_handle_decal_edit_report(int32_t slot, const uint8_t* payload, size_t size);
// Closes the slot's decal editor; called when a connection takes the slot,
// so a newcomer cannot report for the editor of the one before.
void net_decal_editor_reset(int32_t slot);
