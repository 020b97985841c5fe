/*
 * Checks MakeScramVerifier against a separate SCRAM-SHA-256 computation built on OpenSSL.
 * Recompute reads the iteration count and salt back out of a produced verifier, derives StoredKey
 * and ServerKey from the password and rebuilds the text, so a match shows the verifier really
 * encodes that password. Base64 and Decode64 wrap EVP's block encoder and decoder for that
 * rebuild.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <string>

#include "setup/ScramVerifier.h"

namespace {

std::string Base64(const unsigned char* data, int size) {
  // EVP_EncodeBlock writes 4 characters for every 3 input bytes, rounded up, then a terminating
  // NUL, so 32 bytes need 4*11+1 = 45; the count it returns leaves out the NUL, which the resize
  // drops.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size);
  out.resize(n);
  return out;
}

std::string Decode64(const std::string& text) {
  // Decoded bytes never outnumber the input characters, so text.size() is enough room.
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the padding as bytes.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --n;
  // EVP_DecodeBlock returns -1 on malformed input, and subtracting padding can push the count
  // lower still; both clamp to an empty result.
  out.resize(n > 0 ? n : 0);
  return out;
}

// The verifier the server would keep for `password` with the verifier's own
// salt and iteration count, computed here from the SCRAM definition.
std::string Recompute(const std::string& verifier, const std::string& password) {
  // The layout read here is SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>; the first
  // ':' ends the count and the first '$' after it ends the salt.
  const std::size_t colon = verifier.find(':'), dollar = verifier.find('$', colon);
  // 14 is the length of "SCRAM-SHA-256$", so the count lies between it and the colon.
  const int iterations = std::stoi(verifier.substr(14, colon - 14));
  const std::string saltText = verifier.substr(colon + 1, dollar - colon - 1);
  const std::string salt = Decode64(saltText);
  unsigned char salted[32], clientKey[32], serverKey[32], storedKey[32];
  unsigned int n = 0;
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                    iterations, EVP_sha256(), 32, salted);
  // The labels are passed as 10 bytes without their NUL; StoredKey is then SHA-256 of ClientKey,
  // while ServerKey is kept as is.
  HMAC(EVP_sha256(), salted, 32, reinterpret_cast<const unsigned char*>("Client Key"), 10, clientKey, &n);
  HMAC(EVP_sha256(), salted, 32, reinterpret_cast<const unsigned char*>("Server Key"), 10, serverKey, &n);
  SHA256(clientKey, 32, storedKey);
  return "SCRAM-SHA-256$" + std::to_string(iterations) + ":" + saltText + "$" + Base64(storedKey, 32) +
         ":" + Base64(serverKey, 32);
}

TEST(ScramVerifierTest, VerifierMatchesThePasswordAndHidesIt) {
  // Passwords carrying separators, quotes, braces and a space.
  for (const std::string password : {"Quillor;Best", "p;w}d'\"x", "a b"}) {
    const std::string verifier = MakeScramVerifier(password, "OrvalinkApp");
    ASSERT_TRUE(verifier.starts_with("SCRAM-SHA-256$4096:")) << verifier;
    EXPECT_EQ(verifier.find(password), std::string::npos);
    EXPECT_EQ(verifier, Recompute(verifier, password));
    // Under the same salt and count, any other password must give a different verifier.
    EXPECT_NE(verifier, Recompute(verifier, password + "x"));
    // A fresh salt each time.
    EXPECT_NE(verifier, MakeScramVerifier(password, "OrvalinkApp"));
  }
}

}  // namespace
