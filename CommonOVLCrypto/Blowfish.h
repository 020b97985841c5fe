#pragma once
#include <cstddef>
#include <cstdint>

// Blowfish: 16 rounds, 64-bit blocks, the standard key schedule. The byte
// order of a block is this system's own: the left half is bytes 0 to 3 and
// the right half bytes 4 to 7, each read and written little-endian. Stored
// subscriber schedules, operator codes and the communicators depend on it.

constexpr int kBlowfishPWords = 18;
constexpr int kBlowfishBlock = 8;
constexpr std::size_t kBlowfishPArrayBytes = kBlowfishPWords * 4;  // 72
constexpr std::size_t kBlowfishSBoxBytes = 4 * 256 * 4;            // 4096

// The standard initial tables (the hexadecimal digits of pi).
extern const std::uint32_t kBlowfishInitialP[kBlowfishPWords];
extern const std::uint32_t kBlowfishInitialS[4][256];

// One key schedule: the P-array and the four S-boxes.
struct BlowfishContext {
  std::uint32_t pArray[kBlowfishPWords];
  std::uint32_t sBoxes[4][256];
};

// Computes the schedule of `key` (keyLength bytes, at least 1; the system
// uses 128, of which the first 72 take part): copies the initial tables,
// XORs the P-array with the key read as big-endian 32-bit words cycling
// through its bytes, then replaces P and S by repeated encryption of the
// zero block. Returns false, leaving ctx unchanged, for a keyLength below 1.
bool BlowfishInit(BlowfishContext& ctx, const unsigned char* key, int keyLength);

// One block as two 32-bit halves.
void BlowfishEncryptBlock(std::uint32_t& left, std::uint32_t& right, const BlowfishContext& ctx);
void BlowfishDecryptBlock(std::uint32_t& left, std::uint32_t& right, const BlowfishContext& ctx);

// ECB encryption of in[length]: the length is rounded up to a multiple of 8
// and updated; the bytes past the data in the last block are enciphered as
// zeros (in is never read past length). out must hold the rounded length;
// out may be in.
void BlowfishEncrypt(const unsigned char* in, unsigned char* out, int& length, const BlowfishContext& ctx);

// ECB decryption of in[length] (a multiple of 8) that drops the first `skip`
// plain bytes: out receives length - skip bytes; out may be in. Returns
// false, writing nothing, for a negative length or skip, a length that is
// not a multiple of 8 or a skip beyond the length.
bool BlowfishDecrypt(const unsigned char* in, unsigned char* out, int length, int skip,
                     const BlowfishContext& ctx);

// The stored form of a schedule (the database's S-box and P-array columns):
// each 32-bit word little-endian, S-box 0 to 3 in order, then the P-array.
void StoreBlowfishSchedule(const BlowfishContext& ctx, unsigned char sBoxes[kBlowfishSBoxBytes],
                           unsigned char pArray[kBlowfishPArrayBytes]);
void LoadBlowfishSchedule(BlowfishContext& ctx, const unsigned char sBoxes[kBlowfishSBoxBytes],
                          const unsigned char pArray[kBlowfishPArrayBytes]);
