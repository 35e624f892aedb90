// Checks a downloaded build before it may replace the server: size and
// CRC-32 against the manifest (catches a broken transfer), then an Ed25519
// signature against the owner's public key (catches everything else: the
// manifest travels unauthenticated and its CRC proves nothing about who made
// the build).
#pragma once
#include <cstddef>
#include <cstdint>

#include "update/update_manifest.h"

enum UpdateVerdict {
  UPDATE_OK = 0,
  UPDATE_BAD_SIZE_OR_CRC,
  UPDATE_NO_SIGNATURE,
  UPDATE_BAD_SIGNATURE,
};

// CRC-32 (IEEE 802.3, as zlib computes it).
uint32_t update_crc32(const uint8_t* data, size_t size);
// The public key as 64 hex characters; blanks around it are ignored.
bool update_key_parse(const char* text, uint8_t key[UPDATE_KEY_BYTES]);
bool update_signature_valid(const uint8_t key[UPDATE_KEY_BYTES], const uint8_t signature[UPDATE_SIGNATURE_BYTES],
                            const uint8_t* data, size_t size);
UpdateVerdict update_build_verify(const UpdateBuildLine& line, const uint8_t key[UPDATE_KEY_BYTES],
                                  const uint8_t* data, size_t size);
