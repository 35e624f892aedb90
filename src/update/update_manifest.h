// The update manifest: a small text file on the update server that names the
// newest build. Lines are separated by LF (a CR before it is ignored); each
// line is up to five blank-separated fields, and these kinds count:
//   version <text>                                  at most 31 characters
//   build <decimal>
//   linux-x86_64 <path> <size> <crc32 hex> <signature hex>
//   windows <path> <size> <crc32 hex>               read, not used here
// Other lines are ignored; a later line of a kind replaces an earlier one.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t UPDATE_VERSION_MAX = 31;
constexpr size_t UPDATE_PATH_MAX = 255;
constexpr size_t UPDATE_SIGNATURE_BYTES = 64;  // Ed25519
constexpr size_t UPDATE_KEY_BYTES = 32;        // Ed25519 public key
constexpr const char* UPDATE_PLATFORM = "linux-x86_64";

struct UpdateBuildLine {
  bool present;
  char path[UPDATE_PATH_MAX + 1];
  uint64_t size;
  uint32_t crc;
  bool has_signature;  // a well-formed signature field was given
  uint8_t signature[UPDATE_SIGNATURE_BYTES];
};

struct UpdateManifest {
  bool has_version;
  char version[UPDATE_VERSION_MAX + 1];
  int32_t build;  // 1 when the manifest gives none
  UpdateBuildLine linux_build;
  UpdateBuildLine windows_build;
};

// Parses size bytes of manifest text. Malformed lines of a counted kind are
// ignored as a whole (an over-long path is not cut into another path).
void update_manifest_parse(const char* text, size_t size, UpdateManifest* out);

// Compares version texts: runs of digits compare as numbers, every other
// character byte by byte. <0, 0 or >0 like strcmp.
int update_version_compare(const char* a, const char* b);
// A manifest build replaces this server when its version is greater, or
// equal with a build above this server's build.
bool update_is_newer(const char* version, int32_t build, const char* own_version, int32_t own_build);

// Where the build is downloaded from: the path itself when it is an http or
// https address, otherwise the manifest address's scheme and host, a '/' and
// the path without its leading '/'. False when it does not fit or the
// manifest address has no scheme and host.
bool update_download_address(const char* manifest_url, const char* path, char* out, size_t out_size);

// Hex text of exactly size bytes (either letter case) into out.
bool update_hex_decode(const char* text, size_t text_len, uint8_t* out, size_t size);
