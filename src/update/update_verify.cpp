/*
 * Decides whether downloaded bytes are the build that a manifest line describes and that the key's
 * owner signed. update_build_verify runs the checks in order and returns the first failure, using
 * zlib for the CRC and OpenSSL for the signature. The key it takes is the binary form that
 * update_key_parse makes from text.
 */
#include "update/update_verify.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>

uint32_t update_crc32(const uint8_t* data, size_t size) {
  // The null call yields zlib's starting value, which is also the result for empty data. crc32_z
  // takes a size_t, so large sizes are not cut.
  uLong crc = crc32_z(0L, Z_NULL, 0);
  if (size > 0) crc = crc32_z(crc, data, size);
  return static_cast<uint32_t>(crc);
}

bool update_key_parse(const char* text, uint8_t key[UPDATE_KEY_BYTES]) {
  if (!text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  size_t len = strlen(text);
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\r')) --len;
  // Exactly 64 characters must remain after trimming. On failure key may be partly overwritten.
  return update_hex_decode(text, len, key, UPDATE_KEY_BYTES);
}

bool update_signature_valid(const uint8_t key[UPDATE_KEY_BYTES], const uint8_t signature[UPDATE_SIGNATURE_BYTES],
                            const uint8_t* data, size_t size) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, UPDATE_KEY_BYTES);
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool valid = false;
  // Ed25519 signs the message itself (no separate digest), in one call.
  if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1)
    valid = EVP_DigestVerify(ctx, signature, UPDATE_SIGNATURE_BYTES, data, size) == 1;
  // Both free functions accept null, so a failed context allocation needs no path of its own.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return valid;
}

UpdateVerdict update_build_verify(const UpdateBuildLine& line, const uint8_t key[UPDATE_KEY_BYTES],
                                  const uint8_t* data, size_t size) {
  // The size is compared first, so the CRC is computed only for data of the right length.
  if (static_cast<uint64_t>(size) != line.size || update_crc32(data, size) != line.crc)
    return UPDATE_BAD_SIZE_OR_CRC;
  if (!line.has_signature) return UPDATE_NO_SIGNATURE;
  if (!update_signature_valid(key, line.signature, data, size)) return UPDATE_BAD_SIGNATURE;
  return UPDATE_OK;
}
