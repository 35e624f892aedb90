// qm_update_sign: makes the key pair for signed updates and signs a build.
//
//   qm_update_sign keygen <private-key.pem>
//       writes a new Ed25519 private key (mode 0600, never over an existing
//       file) and prints the server.conf line "auto_update_key <hex>"
//   qm_update_sign pubkey <private-key.pem>
//       prints the "auto_update_key <hex>" line of an existing key
//   qm_update_sign sign <private-key.pem> <build> <download-path>
//       prints the manifest line for the build:
//       "linux-x86_64 <download-path> <size> <crc32> <signature>"
//
// The private key stays on the machine that makes the builds; servers only
// ever see the public key.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Raw Ed25519 sizes; in hex the public key prints as 64 digits and a signature as 128.
constexpr size_t KEY_BYTES = 32;
constexpr size_t SIGNATURE_BYTES = 64;

int usage() {
  fprintf(stderr,
          "usage: qm_update_sign keygen <private-key.pem>\n"
          "       qm_update_sign pubkey <private-key.pem>\n"
          "       qm_update_sign sign <private-key.pem> <build> <download-path>\n");
  // Wrong usage exits with 2, a failed operation with 1.
  return 2;
}

std::string hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // The high half comes first: byte 0x1f gives "1f".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The caller owns the returned key and must free it.
EVP_PKEY* key_load(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "qm_update_sign: cannot open %s\n", path);
    return nullptr;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  fclose(file);
  // Freeing a null key is allowed, so one branch handles both an unreadable file and a key of
  // another type.
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    fprintf(stderr, "qm_update_sign: %s is not an Ed25519 private key\n", path);
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

bool print_public(EVP_PKEY* key) {
  unsigned char raw[KEY_BYTES];
  // Goes in as the buffer size and comes back as the number of bytes written.
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != KEY_BYTES) return false;
  printf("auto_update_key %s\n", hex(raw, len).c_str());
  return true;
}

int keygen(const char* path) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    fprintf(stderr, "qm_update_sign: key generation failed\n");
    EVP_PKEY_CTX_free(ctx);
    return 1;
  }
  EVP_PKEY_CTX_free(ctx);
  // O_EXCL makes the existence check and the creation one step, and the mode applies from the
  // start, so the key is never in a file with wider permissions.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    fprintf(stderr, "qm_update_sign: cannot create %s (it must not exist yet)\n", path);
    // fdopen() takes over the descriptor only when it succeeds; otherwise it must be closed here.
    if (fd >= 0) close(fd);
    EVP_PKEY_free(key);
    return 1;
  }
  // With no cipher given the PEM is written unencrypted, so key_load() reads it without a
  // passphrase.
  bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose() comes first in the expression so that it runs even after a failed write. It also
  // flushes the buffer, so a full disk may only show here.
  ok = fclose(file) == 0 && ok;
  ok = ok && print_public(key);
  EVP_PKEY_free(key);
  if (!ok) fprintf(stderr, "qm_update_sign: cannot write %s\n", path);
  return ok ? 0 : 1;
}

int pubkey(const char* path) {
  EVP_PKEY* key = key_load(path);
  if (!key) return 1;
  bool ok = print_public(key);
  EVP_PKEY_free(key);
  return ok ? 0 : 1;
}

int sign(const char* key_path, const char* build_path, const char* download_path) {
  // The manifest line is split by blanks, so one inside the path would shift the fields after it.
  if (strchr(download_path, ' ') || strchr(download_path, '\t') || strchr(download_path, '\n') ||
      strlen(download_path) > 255 || download_path[0] == '\0') {
    fprintf(stderr, "qm_update_sign: the download path must be 1 to 255 characters without blanks\n");
    return 1;
  }
  std::ifstream in(build_path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "qm_update_sign: cannot read %s\n", build_path);
    return 1;
  }
  // The extra parentheses keep this from being parsed as a function declaration. The whole build
  // is held in memory because it is signed in one call.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EVP_PKEY* key = key_load(key_path);
  if (!key) return 1;
  unsigned char signature[SIGNATURE_BYTES];
  size_t signature_len = sizeof signature;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest must be null and OpenSSL accepts only the one-shot
  // call, not piecewise updates.
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, signature, &signature_len, bytes.data(), bytes.size()) == 1 &&
            signature_len == SIGNATURE_BYTES;
  // Both are released before the result is tested, so the failure path leaks nothing; a null
  // context is accepted.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) {
    fprintf(stderr, "qm_update_sign: signing failed\n");
    return 1;
  }
  // The inner call yields the starting value. crc32_z takes a size_t length, so large builds need
  // no splitting, and it covers the same bytes as the signature.
  uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size());
  // The checksum is padded to eight digits: 0x1a2b prints as 00001a2b.
  printf("linux-x86_64 %s %zu %08lx %s\n", download_path, bytes.size(), static_cast<unsigned long>(crc),
         hex(signature, signature_len).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1];
  // The argument counts must match exactly, so a surplus argument leads to the usage text instead
  // of being ignored.
  if (command == "keygen" && argc == 3) return keygen(argv[2]);
  if (command == "pubkey" && argc == 3) return pubkey(argv[2]);
  if (command == "sign" && argc == 5) return sign(argv[2], argv[3], argv[4]);
  return usage();
}
