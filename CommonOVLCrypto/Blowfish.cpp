/*
 * Implements the Blowfish block cipher, its key schedule, ECB over byte buffers and conversion of
 * a schedule to and from its stored byte form. `BlowfishInit` fills a `BlowfishContext`, which the
 * block functions then only read. The buffer functions cut the data into 8-byte blocks, read each
 * half with `ReadLE` and pass the halves through `BlowfishEncryptBlock` or `BlowfishDecryptBlock`.
 */
#include "CommonOVLCrypto/Blowfish.h"

#include <algorithm>
#include <cstring>

namespace {

// The round function takes the four bytes of x from most to least significant as indices into
// S-boxes 0 to 3.
std::uint32_t F(const BlowfishContext& ctx, std::uint32_t x) {
  return ((ctx.sBoxes[0][x >> 24] + ctx.sBoxes[1][(x >> 16) & 0xFF]) ^ ctx.sBoxes[2][(x >> 8) & 0xFF]) +
         ctx.sBoxes[3][x & 0xFF];
}

std::uint32_t ReadLE(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void WriteLE(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

void BlowfishEncryptBlock(std::uint32_t& left, std::uint32_t& right, const BlowfishContext& ctx) {
  std::uint32_t l = left, r = right;
  // Each pass does two rounds, so 8 passes give 16 rounds using P[0] to P[15]; the usual last swap
  // is folded into the final assignments with P[16] and P[17].
  for (int i = 0; i < 16; i += 2) {
    l ^= ctx.pArray[i];
    r ^= F(ctx, l);
    r ^= ctx.pArray[i + 1];
    l ^= F(ctx, r);
  }
  left = r ^ ctx.pArray[17];
  right = l ^ ctx.pArray[16];
}

void BlowfishDecryptBlock(std::uint32_t& left, std::uint32_t& right, const BlowfishContext& ctx) {
  std::uint32_t l = left, r = right;
  // Uses the P entries in reverse, from P[17] down to P[2], then P[0] and P[1] at the end, which
  // undoes the encryption.
  for (int i = 17; i > 1; i -= 2) {
    l ^= ctx.pArray[i];
    r ^= F(ctx, l);
    r ^= ctx.pArray[i - 1];
    l ^= F(ctx, r);
  }
  left = r ^ ctx.pArray[0];
  right = l ^ ctx.pArray[1];
}

bool BlowfishInit(BlowfishContext& ctx, const unsigned char* key, int keyLength) {
  if (key == nullptr || keyLength < 1) return false;
  std::memcpy(ctx.pArray, kBlowfishInitialP, sizeof ctx.pArray);
  std::memcpy(ctx.sBoxes, kBlowfishInitialS, sizeof ctx.sBoxes);
  // The index j wraps around the key. With a 3-byte key k0 k1 k2, the first word is k0 k1 k2 k0.
  // With 128 bytes only bytes 0 to 71 are read.
  int j = 0;
  for (std::uint32_t& p : ctx.pArray) {
    std::uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      word = word << 8 | key[j];
      j = (j + 1) % keyLength;
    }
    p ^= word;
  }
  // l and r carry over from one encryption to the next, first through the 9 P pairs and then
  // through all 512 S-box pairs. Each step therefore depends on every entry replaced before it.
  std::uint32_t l = 0, r = 0;
  for (int i = 0; i < kBlowfishPWords; i += 2) {
    BlowfishEncryptBlock(l, r, ctx);
    ctx.pArray[i] = l;
    ctx.pArray[i + 1] = r;
  }
  for (auto& box : ctx.sBoxes) {
    for (int i = 0; i < 256; i += 2) {
      BlowfishEncryptBlock(l, r, ctx);
      box[i] = l;
      box[i + 1] = r;
    }
  }
  return true;
}

void BlowfishEncrypt(const unsigned char* in, unsigned char* out, int& length, const BlowfishContext& ctx) {
  if (length < 0) length = 0;
  // Rounds up to whole blocks. For example, a length of 13 becomes 16, and the last block copies 5
  // data bytes and keeps 3 zeros.
  const int rounded = (length + kBlowfishBlock - 1) / kBlowfishBlock * kBlowfishBlock;
  for (int pos = 0; pos < rounded; pos += kBlowfishBlock) {
    unsigned char block[kBlowfishBlock] = {};
    std::memcpy(block, in + pos, static_cast<std::size_t>(std::min(kBlowfishBlock, length - pos)));
    std::uint32_t l = ReadLE(block), r = ReadLE(block + 4);
    BlowfishEncryptBlock(l, r, ctx);
    WriteLE(out + pos, l);
    WriteLE(out + pos + 4, r);
  }
  length = rounded;
}

bool BlowfishDecrypt(const unsigned char* in, unsigned char* out, int length, int skip,
                     const BlowfishContext& ctx) {
  if (length < 0 || skip < 0 || skip > length || length % kBlowfishBlock != 0) return false;
  for (int pos = 0; pos < length; pos += kBlowfishBlock) {
    std::uint32_t l = ReadLE(in + pos), r = ReadLE(in + pos + 4);
    BlowfishDecryptBlock(l, r, ctx);
    unsigned char block[kBlowfishBlock];
    WriteLE(block, l);
    WriteLE(block + 4, r);
    // Output trails input by `skip` bytes, so deciphering in place is safe.
    for (int k = 0; k < kBlowfishBlock; ++k) {
      // Plain bytes whose position lies below `skip` are dropped. With skip 3, bytes 3 to 7 of
      // block 0 land in out[0] to out[4].
      if (pos + k >= skip) out[pos + k - skip] = block[k];
    }
  }
  return true;
}

void StoreBlowfishSchedule(const BlowfishContext& ctx, unsigned char sBoxes[kBlowfishSBoxBytes],
                           unsigned char pArray[kBlowfishPArrayBytes]) {
  for (int b = 0; b < 4; ++b) {
    // S-box b word i is stored at byte (b*256+i)*4; for example, S-box 1 word 0 starts at byte
    // 1024.
    for (int i = 0; i < 256; ++i) WriteLE(sBoxes + (b * 256 + i) * 4, ctx.sBoxes[b][i]);
  }
  for (int i = 0; i < kBlowfishPWords; ++i) WriteLE(pArray + i * 4, ctx.pArray[i]);
}

void LoadBlowfishSchedule(BlowfishContext& ctx, const unsigned char sBoxes[kBlowfishSBoxBytes],
                          const unsigned char pArray[kBlowfishPArrayBytes]) {
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 256; ++i) ctx.sBoxes[b][i] = ReadLE(sBoxes + (b * 256 + i) * 4);
  }
  for (int i = 0; i < kBlowfishPWords; ++i) ctx.pArray[i] = ReadLE(pArray + i * 4);
}
