// The whole client-facing path over sequences of events: connects, raw
// messages, well-formed joins by either protocol, the end of the item sync
// and spawns, movement records, chat commands that make the scripts create
// and remove entities and load, unload and reload script folders, periodic
// passes and script ticks with time passing, relay flushes and disconnects.
//
// The server's real ENet host is created but never serviced: the connections
// are eight of its own peer objects set to "connected" with loopback discard
// addresses, handed to the same event functions the host's pump calls. What
// the server sends to them is queued and flushed into the discard port.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <enet/enet.h>

#include "net/net_encode.h"
#include "net/net_host.h"
#include "script/script_vm.h"
#include "session/net_events.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "session/net_periodic.h"
#include "session/net_sync.h"
#include "testclient/join_client.h"
#include "world/world_setup.h"
#include "world/world_state.h"

namespace {

const int FUZZ_PEERS = 8;

// A game mode that turns chat commands into the operations that change the
// world and the script host under the network code's feet.
const char* const MAIN_NUT = R"(
vehicles <- [];
function onPlayerCommand(player, command, text) {
  switch (command) {
    case "v": vehicles.append(CreateVehicle(90, 1.0, 2.0, 3.0, 0.0, 0xFFFFFFFF, 0xFFFFFFFF)); break;
    case "o": CreateObject(1000, 1.0, 2.0, 3.0, 0.0); break;
    case "m": MessagePlayer(text, player); Message(text); break;
    case "r": ReloadScripts(); break;
    case "l": LoadScript("b"); break;
    case "u": UnloadScript("b"); break;
    case "x": UnloadScript("a"); break;
    case "t": throw text;
  }
  return 1;
}
function onPlayerChat(player, text) { return text.len() % 2 == 0; }
function onPlayerJoin(player) { Message("hello"); }
function onPlayerRequestSpawn(player) { return true; }
)";
const char* const B_NUT = R"(
function onPlayerPart(player, reason) { CreateObject(1001, 0.0, 0.0, 0.0); }
function onPlayerChat(player, text) { return false; }
)";

void write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  if (!f) abort();
  fputs(text, f);
  fclose(f);
}

void set_up_server_folder() {
  // What the server prints is not what is checked (QM_FUZZ_VERBOSE=1 keeps it).
  if (!getenv("QM_FUZZ_VERBOSE") && !freopen("/dev/null", "w", stdout)) abort();
  char dir[] = "/tmp/qm-fuzz-dispatch-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) abort();
  mkdir("QM", 0755);
  mkdir("QM/data", 0755);
  mkdir("Scripts", 0755);
  mkdir("Scripts/a", 0755);
  mkdir("Scripts/b", 0755);
  write_file("QM/content.xml",
             "<content>\n"
             "  <spawnscreen id=\"0\" camx=\"1.0\" camy=\"1.0\" camz=\"1.0\" camlookx=\"0.0\" camlooky=\"0.0\" "
             "camlookz=\"0.0\" plrx=\"1.0\" plry=\"1.0\" plrz=\"1.0\" angle=\"0.0\" />\n"
             "  <class team=\"0\" skin=\"1\" colour=\"0\" x=\"1.0\" y=\"1.0\" z=\"1.0\" angle=\"0.0\" sscreen=\"0\" />\n"
             "  <vehicle model=\"90\" x=\"5.0\" y=\"5.0\" z=\"5.0\" angle=\"0\" col1=\"-1\" col2=\"-1\" />\n"
             "  <script folder=\"a\" />\n"
             "</content>\n");
  write_file("Scripts/a/Script.xml", "<script>\n  <server file=\"main.nut\" />\n</script>\n");
  write_file("Scripts/a/main.nut", MAIN_NUT);
  write_file("Scripts/b/Script.xml", "<script>\n  <server file=\"main.nut\" />\n</script>\n");
  write_file("Scripts/b/main.nut", B_NUT);
}

void start_server() {
  static bool started = false;
  if (started) return;
  set_up_server_folder();
  world_state_init();
  if (!net_host_create(0)) abort();
  if (!script_vm_start()) abort();
  world_setup_load();
  script_folders_load_all();
  script_snapshot_world_defaults();
  started = true;
}

struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  std::vector<uint8_t> bytes(size_t n) {
    if (n > left) n = left;
    std::vector<uint8_t> out(p, p + n);
    p += n;
    left -= n;
    return out;
  }
};

ENetPeer* peer_at(int k) { return &net_host_get()->peers[k]; }

void peer_connect(int k) {
  ENetPeer* peer = peer_at(k);
  if (peer->state == ENET_PEER_STATE_CONNECTED) return;
  enet_peer_reset(peer);
  peer->state = ENET_PEER_STATE_CONNECTED;
  peer->address.host = ENET_HOST_TO_NET_32(0x7F000001u + static_cast<uint32_t>(k % 3));
  peer->address.port = 9;
  net_on_connect(peer);
}

void peer_disconnect(int k, uint32_t data) {
  ENetPeer* peer = peer_at(k);
  if (peer->state != ENET_PEER_STATE_CONNECTED) return;
  net_on_disconnect(peer, data);
  enet_peer_reset(peer);
}

void peer_send(int k, uint8_t id, const std::vector<uint8_t>& payload) {
  ENetPeer* peer = peer_at(k);
  if (peer->state != ENET_PEER_STATE_CONNECTED) return;
  std::vector<uint8_t> message;
  message.push_back(id);
  message.insert(message.end(), payload.begin(), payload.end());
  net_on_receive(peer, net_peer_slot(peer), 0, message.data(), message.size());
}

std::vector<uint8_t> movement(Input& in, int kind) {
  uint8_t record[NET_ONFOOT_RECORD_SIZE] = {};
  size_t length = kind == NET_MOVE_ONFOOT ? NET_ONFOOT_RECORD_SIZE : NET_INCAR_RECORD_SIZE;
  std::vector<uint8_t> fields = in.bytes(in.byte() % 48);
  // Scatter the input over the fields the handlers read most.
  for (size_t i = 0; i < fields.size(); ++i) record[(200 + i * 7) % length] = fields[i];
  if (kind == NET_MOVE_INCAR) net_move_set_i32(record, NET_INCAR_VEHICLE_ID, in.byte() % 4);
  uint8_t out[NET_MOVE_BUFFER_SIZE];
  int n = net_move_encode(record, length, kind, in.byte(), out);
  if (n <= 0) return {};
  return std::vector<uint8_t>(out, out + n);
}

void reset_connections() {
  for (int k = 0; k < FUZZ_PEERS; ++k) peer_disconnect(k, 0);
  net_host_flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start_server();
  Input in{data, size};
  static uint32_t now = 100000;
  int steps = 0;
  while (in.left && steps++ < 200) {
    uint8_t op = in.byte();
    int k = (op >> 4) % FUZZ_PEERS;
    switch ((op & 0x0F) % 12) {
      case 0:
        peer_connect(k);
        break;
      case 1: {
        uint8_t id = in.byte();
        peer_send(k, id, in.bytes(in.byte()));
        break;
      }
      case 2: {
        JoinFields fields;
        fields.protocol = (in.byte() & 1) ? 10 : 11;
        fields.name = "P" + std::to_string(in.byte() % 5);
        fields.identity = "machine" + std::to_string(k);
        peer_send(k, ID_JOIN_REQUEST, join_request_build(fields));
        break;
      }
      case 3:
        peer_send(k, ID_ITEM_SYNC_DONE, {});
        break;
      case 4:
        peer_send(k, ID_SPAWN_REQUEST, in.bytes(8));
        break;
      case 5:
        peer_send(k, ID_ONFOOT_SYNC, movement(in, NET_MOVE_ONFOOT));
        break;
      case 6: {
        static const char* const commands[] = {"/v", "/o", "/m hi", "/r", "/l", "/u", "/x", "/t boom", "hello",
                                               "odd"};
        std::string text = commands[in.byte() % 10];
        peer_send(k, ID_CHAT, std::vector<uint8_t>(text.begin(), text.end()));
        break;
      }
      case 7:
        now += 1 + in.byte() * 40u;
        net_periodic_early(now);
        net_periodic_late(now);
        break;
      case 8:
        script_tick();
        break;
      case 9:
        net_sync_relay_flush();
        net_host_flush();
        break;
      case 10:
        peer_disconnect(k, in.byte() % 4);
        break;
      default: {
        // The in-car form through the in-car message id.
        std::vector<uint8_t> record = movement(in, NET_MOVE_INCAR);
        peer_send(k, (in.byte() & 1) ? ID_INCAR_SYNC : ID_ONFOOT_SYNC, record);
        break;
      }
    }
  }
  reset_connections();
  // A reload requested by a command runs at the next tick; leave none
  // pending for the next input.
  script_tick();
  return 0;
}
