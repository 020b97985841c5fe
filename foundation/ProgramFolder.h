#pragma once
#include <string>

// Whether the program folder (platform::HomeDir()) can hold the ini file,
// the trace and the logs.
constexpr int kFolderUsable = 0;
constexpr int kFolderMissing = 1;     // nothing at the path, or a folder above it is a file
constexpr int kFolderNotAFolder = 2;  // the path names a file
constexpr int kFolderUnreadable = 3;  // it cannot be listed or entered, or cannot be reached
constexpr int kFolderUnwritable = 4;  // no file can be made in it (modes, read-only mount)

// Checks `folder` (a trailing '/' is allowed) with this process's effective
// ids and capabilities, as its own file opens will be checked. Returns
// kFolderUsable or the first failing code above.
int CheckProgramFolder(const std::string& folder);

// "Program folder <folder> is missing" and the like, for the start-failure
// text.
std::string ProgramFolderErrorText(int code, const std::string& folder);

// What keeps this process from reading the settings file at `path`, as a
// text naming it ("Settings file <path> cannot be read: Permission
// denied", or "... is not a file"); "" when it can be read or does not exist
// (every key then has its default).
std::string SettingsFileProblem(const std::string& path);
