#pragma once
#include <string>

// Where the setup program finds what it runs and writes what it logs.
// Programs and scripts are looked up beside the setup program's own file,
// never in the current folder; logs go to the program folder of the system
// (platform::HomeDir()).

// The folder of the running program, with a trailing '/'.
std::string SetupProgramDir();
// SetupProgramDir() + "db/setup.sql" where the build put it, else the
// installed copy in platform::ShareDir() + "db/setup.sql".
std::string SetupScriptPath();
// SetupProgramDir() + "Keldrin".
std::string PatchProgramPath();
// HomeDir() + "PCZarnDatabaseResult.log": the package installations.
std::string PackageLogPath();
// HomeDir() + "PCZarnDBSetupResult.log": the script's output (rewritten by
// each run) and the patch program's result line (appended).
std::string ScriptLogPath();

// Whether `path` is a regular file this process may run or read as trusted
// code: owned by root or by this process's user, and writable by neither its
// group nor others. When the process runs as root the owner must be root.
bool TrustedFile(const std::string& path);

// Makes the program folder (mode 0750) when it is missing. True when it is
// there afterwards.
bool MakeProgramFolder();
