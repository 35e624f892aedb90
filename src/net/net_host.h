// The ENet host on the game port.
#pragma once
#include <cstdint>

bool net_host_create(uint16_t port);
void net_host_destroy();
bool net_host_exists();
// Sends every queued datagram.
void net_host_flush();
// Waits until a datagram can be read from the host's socket or ms elapse.
void net_host_wait(uint32_t ms);
// Network time: ENet's own millisecond clock, so message stamps match ENet's.
uint32_t net_time();

// The network step of the main loop: services every waiting event and runs
// the periodic world pass when at least 9 ms have passed since the last one.
void net_step();
