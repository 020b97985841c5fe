#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The bytes of one status-link request or reply on the TCP stream: an
// 18-character header "<tag>:LEN=%3d," and LEN bytes of protected payload.
// A request carries the tag "CFGZarnPC", a reply "SVCZarnPC".

inline constexpr char kRequestTag[] = "CFGZarnPC";
inline constexpr char kReplyTag[] = "SVCZarnPC";
inline constexpr std::size_t kFrameHeaderSize = 18;
// LEN has three digits.
inline constexpr int kMaxFramePayload = 999;
// Every buffer of the link holds this many bytes; a whole frame fits.
inline constexpr std::size_t kLinkBufferSize = 1024;

// The header for `payloadLength` (1 to 999) under `tag` (9 characters):
// always 18 characters. Returns "" for a length outside 1 to 999.
std::string FormatFrameHeader(const char* tag, int payloadLength);

// The payload length a frame header announces, from the first `received`
// bytes of a frame: the first ":" must come before the 18th byte, with the
// text in front of it equal to `tag` exactly (any text when `tag` is null);
// the three characters that start five places after the ":" must lie within
// the first 18 bytes and have arrived, and read as a decimal number (leading blanks allowed, reading stops
// at the first non-digit). "LEN=" and "," are not compared. Returns 1 to 999,
// or 0 when there is no valid frame.
int ParseFrameHeader(std::string_view received, const char* tag);
