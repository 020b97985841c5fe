#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>

#include "platform/Clock.h"

// The trace file is renamed aside ("rotated") once it holds this many bytes.
inline constexpr off_t kTraceRotateSize = 2000000;
// How many rotated pieces of the trace are kept beside the live file.
inline constexpr std::size_t kTraceKeptPieces = 10;

// Rotates the trace file at `path` (".../<base><ext>") when it holds
// kTraceRotateSize bytes or more: it becomes the piece
// "<base>-MM-DD-YYYY-hh-mm<ext>" at time `now`; a later piece of that
// minute is "<base>-MM-DD-YYYY-hh-mm-ss<ext>", and a later piece of that
// second "<base>-MM-DD-YYYY-hh-mm-ss-N<ext>" (N = 1, 2, ...). A piece
// never replaces another, and each takes the first of these names that
// sorts after every piece made earlier in its minute, so the newest piece
// is the last by its name (unless the clock went back). Then the oldest
// pieces, by that order, are removed until kTraceKeptPieces remain; files
// of other names are left alone. A failed step leaves the files as they
// are. The caller serialises calls.
void RotateTrace(const std::string& path, const platform::LocalTime& now);
