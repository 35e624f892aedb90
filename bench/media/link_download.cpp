// Downloads one catalogue file over the game link as a client would: joins,
// keeps a queue's worth of chunk requests outstanding, asks again for lost
// chunks, and prints the throughput. Used by bench/run_media_bench.sh.
//
//   qm_link_download <game port> <crc hex> <size>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/net_encode.h"
#include "testclient/join_client.h"

namespace {
// Fetches one file chunk by chunk over a joined game connection and checks it against the CRC
// given on the command line. A single loop tops up the outstanding requests, waits briefly for one
// chunk and stores it by index, so chunks may arrive in any order. Once each index has been asked
// for, the loop goes back for those still missing.
const uint8_t ID_CONTENT_CHUNK_REQUEST = 101;
const uint8_t ID_CONTENT_CHUNK = 102;
const int OUTSTANDING = 64;
const uint32_t CHUNK = 1280;
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <game port> <crc hex> <size>\n", argv[0]);
    return 2;
  }
  uint16_t port = static_cast<uint16_t>(atoi(argv[1]));
  uint32_t crc = static_cast<uint32_t>(strtoul(argv[2], nullptr, 16));
  uint32_t size = static_cast<uint32_t>(strtoul(argv[3], nullptr, 10));
  // Rounds up so that a short last chunk counts: 1281 bytes give 2 chunks, 1280 give 1 and 0 give
  // none, which skips the loop.
  uint32_t count = (size + CHUNK - 1) / CHUNK;

  JoinClient client("127.0.0.41");
  JoinFields fields;
  fields.name = "Downloader";
  if (!client.join(port, fields, 20000)) {
    fprintf(stderr, "join failed\n");
    return 1;
  }
  std::vector<std::string> chunks(count);
  std::vector<char> have(count, 0);
  std::vector<std::chrono::steady_clock::time_point> asked(count);
  uint32_t received = 0, next = 0, requests = 0;
  int outstanding = 0;
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(300);
  while (received < count && std::chrono::steady_clock::now() < deadline) {
    auto now = std::chrono::steady_clock::now();
    // Lost chunks (no answer within a second) are asked for again.
    if (next >= count && outstanding == 0) {
      // Finds the lowest overdue chunk and moves next back to it. The loop below then asks again
      // for every missing chunk from there on: with only 5 and 9 missing, it sends those two and
      // steps over the rest.
      for (uint32_t i = 0; i < count; ++i)
        if (!have[i] && now - asked[i] > std::chrono::seconds(1)) {
          next = i;
          break;
        }
    }
    while (outstanding < OUTSTANDING && next < count) {
      if (!have[next]) {
        uint8_t req[6];
        // The request is the CRC in bytes 0 to 3 and the chunk index in bytes 4 and 5, both in
        // host byte order.
        memcpy(req, &crc, 4);
        uint16_t c = static_cast<uint16_t>(next);
        memcpy(req + 4, &c, 2);
        client.send(ID_CONTENT_CHUNK_REQUEST, req, sizeof req);
        asked[next] = now;
        ++outstanding;
        ++requests;
      }
      ++next;
    }
    TestMessage m;
    if (!client.receive(ID_CONTENT_CHUNK, &m, 20)) {
      // A wait that ran nearly its full 20 ms means nothing is arriving, so the open requests are
      // written off. Otherwise lost replies would hold their slots and block further sending.
      if (std::chrono::steady_clock::now() - now > std::chrono::milliseconds(15)) outstanding = 0;
      continue;
    }
    const std::vector<uint8_t>& p = m.payload;
    // Data starts at byte 11, after the index at byte 4 and the compression flag at byte 10.
    if (p.size() < 11) continue;
    uint16_t index, length;
    memcpy(&index, p.data() + 4, 2);
    memcpy(&length, p.data() + 8, 2);
    // Any reply frees a slot, even a duplicate. The count may already be zero when a late reply
    // follows a write-off.
    if (outstanding > 0) --outstanding;
    // A chunk asked for twice can arrive twice, and counting it again would end the loop too
    // early.
    if (index >= count || have[index]) continue;
    if (p[10]) {
      uint8_t plain[NET_LZ_CHUNK_SIZE];
      size_t n = net_lz_decompress(p.data() + 11, p.size() - 11, plain, sizeof plain);
      chunks[index].assign(reinterpret_cast<char*>(plain), n);
    } else {
      chunks[index].assign(reinterpret_cast<const char*>(p.data() + 11), p.size() - 11);
    }
    have[index] = 1;
    ++received;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uLong check = crc32(0L, Z_NULL, 0);
  uint64_t bytes = 0;
  // Goes in index order, as the CRC depends on byte order. A missing chunk is an empty string and
  // adds nothing.
  for (const std::string& c : chunks) {
    check = crc32(check, reinterpret_cast<const Bytef*>(c.data()), static_cast<uInt>(c.size()));
    bytes += c.size();
  }
  printf("Game link: %u of %u chunks, %llu bytes in %.2f s = %.2f MiB/s, %u requests, CRC %s\n", received, count,
         static_cast<unsigned long long>(bytes), seconds, bytes / seconds / 1048576.0, requests,
         static_cast<uint32_t>(check) == crc ? "matches" : "DIFFERS");
  // Scripts can rely on the exit code: 0 only for a complete file with the right CRC, 1 for a
  // failed join or download, 2 for wrong usage.
  return received == count && static_cast<uint32_t>(check) == crc ? 0 : 1;
}
