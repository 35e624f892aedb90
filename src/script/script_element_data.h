// Element data: named values scripts attach to entities, the synchronised
// ones copied to every client (message 233), and remote calls between the
// server's and the clients' scripts (messages 103 and 122).
#pragma once
#include <squirrel.h>

#include <cstddef>
#include <cstdint>

enum ScriptElementKind : uint8_t {
  SCRIPT_ELEMENT_PLAYER = 1,
  SCRIPT_ELEMENT_VEHICLE = 2,
  SCRIPT_ELEMENT_OBJECT = 3,
  SCRIPT_ELEMENT_PICKUP = 4,
  SCRIPT_ELEMENT_MARKER = 5,
  SCRIPT_ELEMENT_BLIP = 6,
  SCRIPT_ELEMENT_TRAFFIC_PED = 7,
  SCRIPT_ELEMENT_TRAFFIC_VEHICLE = 8,
};
constexpr int SCRIPT_ELEMENT_KEYS_MAX = 512;
constexpr size_t SCRIPT_ELEMENT_KEY_MAX = 63;
constexpr size_t SCRIPT_ELEMENT_STRING_MAX = 4000;

// The entity is gone: its entries are dropped (clients told once if any was
// synchronised). Called by the removal notifications and at player part.
void script_element_data_remove_entity(uint8_t kind, int32_t id);
// A player joined: every synchronised entry, one message each.
void script_element_data_send_all(int32_t player);
// Entries stored for the entity (tests).
size_t script_element_data_count(uint8_t kind, int32_t id);

// Remote calls. 103 from a client; calls past the per-player rate are
// dropped: SCRIPT_REMOTE_CALLS_PER_WINDOW per SCRIPT_REMOTE_WINDOW_MS.
constexpr int SCRIPT_REMOTE_CALLS_PER_WINDOW = 50;
constexpr uint32_t SCRIPT_REMOTE_WINDOW_MS = 1000;
void script_remote_call_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);
// The dispatcher's handler (the monotonic clock as now).
void net_handle_remote_call(int32_t slot, const uint8_t* payload, size_t size);
// Global functions of the family.
void script_remote_functions_register(HSQUIRRELVM v);
