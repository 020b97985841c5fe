#pragma once
#include <string>
#include <string_view>

namespace platform {

// Replaces the file at `path` with `content`: writes a temporary file in the
// same folder, flushes it and renames it over the target, then flushes the
// folder, so a reader (also after a power loss) sees the old file or the new
// one, never a half-written one. The new file gets
// `mode` (subject to the umask). Returns false, leaving the target as it
// was, when any step fails.
bool WriteFileAtomic(const std::string& path, std::string_view content, unsigned mode = 0640);

// What CreateFileAtomic did.
enum class CreateResult { kCreated, kExists, kFailed };

// Creates `path` holding `content` with `mode` (exactly, whatever the umask)
// only when nothing is there yet: the content is written to a temporary file
// in the same folder and linked to `path`, so a reader never sees a partial
// file and a file made meanwhile by someone else is never replaced. Returns
// kExists, leaving the existing file alone, or kFailed when a step fails.
CreateResult CreateFileAtomic(const std::string& path, std::string_view content, unsigned mode);

// Reads a whole file. Returns false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content);

}  // namespace platform
