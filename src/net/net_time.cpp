// ENet's millisecond clock, taken from the monotonic clock.
//
// The ENet library reads its clock from gettimeofday, so a step of the system
// clock (an NTP correction, someone setting the date) moves every timer it
// keeps: retransmissions, round-trip times, and the time-outs of peers with
// reliable commands in flight. A step of a minute and a half either way
// would drop every such peer at once. The library calls enet_time_get and
// enet_time_set through the dynamic linker (its PLT), so the definitions
// here, in the executable, replace its own for every call it makes, and a
// step of the wall clock changes nothing players see.
//
// The same clock stamps the ping probes and the flush timer (net_time), so
// they agree with ENet's.
#include <enet/enet.h>

#include <atomic>
#include <cstdint>

#include "net/net_host.h"
#include "server/clock.h"

namespace {

// enet_time_get() reads clock_ms() minus this; enet_time_set moves it.
std::atomic<uint32_t> g_enet_time_base{0};

}  // namespace

void net_time_restart(uint32_t now_value) {
  g_enet_time_base.store(clock_ms() - now_value, std::memory_order_relaxed);
}

enet_uint32 enet_time_get(void) { return clock_ms() - g_enet_time_base.load(std::memory_order_relaxed); }

void enet_time_set(enet_uint32 new_time) { net_time_restart(new_time); }

uint32_t net_time() { return enet_time_get(); }
