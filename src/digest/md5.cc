/*
 * Computes the MD5 digest with OpenSSL's one-shot EVP_Digest and returns exactly as many bytes as
 * it reports.
 */
#include "digest/md5.h"

#include <openssl/evp.h>

namespace digest {

std::string md5(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace digest
