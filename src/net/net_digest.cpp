// CRC-32 and the machine digest: standard algorithms, taken from zlib and
// libcrypto.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "net/net_encode.h"

namespace {

constexpr size_t SHA1_SIZE = 20;
constexpr char NOID_PREFIX[] = "noid:";
constexpr size_t DOTTED_IP_MAX = 15;  // "255.255.255.255"

}  // namespace

uint32_t net_crc32(const void* data, size_t len) {
  return static_cast<uint32_t>(crc32_z(0L, static_cast<const Bytef*>(data), len));
}

bool net_machine_digest(const void* data, size_t len, char out[NET_DIGEST_TEXT_SIZE]) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  // Emptied first, so a failed digest leaves an empty text.
  out[0] = '\0';
  if (!EVP_Digest(data, len, md, &md_len, EVP_sha1(), nullptr) || md_len != SHA1_SIZE) return false;
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < SHA1_SIZE; i++) {
    // The high half of the byte comes first: 0xA7 becomes "a7".
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 0x0F];
  }
  out[2 * SHA1_SIZE] = '\0';
  return true;
}

bool net_machine_digest_noid(const char* dotted_ip, char out[NET_DIGEST_TEXT_SIZE]) {
  // sizeof counts the prefix's closing zero, so 6 + 15 = 21 bytes hold the prefix, the longest
  // address and the terminator. The precision in the format cuts longer input to 15 characters.
  char text[sizeof NOID_PREFIX + DOTTED_IP_MAX];
  int n = snprintf(text, sizeof text, "%s%.*s", NOID_PREFIX, static_cast<int>(DOTTED_IP_MAX), dotted_ip);
  if (n < 0) {
    out[0] = '\0';
    return false;
  }
  // strlen leaves the closing zero out of the digest.
  return net_machine_digest(text, strlen(text), out);
}
