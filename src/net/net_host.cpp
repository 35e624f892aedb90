#include "net/net_host.h"

#include <enet/enet.h>
#include <fcntl.h>

namespace {
ENetHost* g_host = nullptr;
}

bool net_host_create(uint16_t port) {
  static bool initialised = false;
  if (!initialised) {
    if (enet_initialize() != 0) return false;
    initialised = true;
  }
  ENetAddress address;
  address.host = ENET_HOST_ANY;
  address.port = port;
  g_host = enet_host_create(&address, 400, 2, 0, 0);
  if (!g_host) return false;
  // Child programs must never inherit the game port.
  fcntl(g_host->socket, F_SETFD, FD_CLOEXEC);
  return true;
}

void net_host_destroy() {
  if (g_host) enet_host_destroy(g_host);
  g_host = nullptr;
}

bool net_host_exists() { return g_host != nullptr; }

void net_host_flush() {
  if (g_host) enet_host_flush(g_host);
}

void net_host_wait(uint32_t ms) {
  if (!g_host) return;
  enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
  enet_socket_wait(g_host->socket, &condition, ms);
}

uint32_t net_time() { return enet_time_get(); }

void net_step() {
  if (!g_host) return;
  ENetEvent event;
  while (enet_host_service(g_host, &event, 0) > 0) {
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
}
