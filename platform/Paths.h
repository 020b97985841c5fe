#pragma once
#include <string>

namespace platform {

// The program folder: $ZARNPC_HOME, default "/var/lib/zarnpc", always with a
// trailing '/'. Holds the ini file, logs, trace, CSV files and dev/.
std::string HomeDir();

// The configuration folder: $ZARNPC_ETC, default "/etc/zarnpc", with a
// trailing '/'. Holds install.conf, machine.key and the registry store.
std::string EtcDir();

// Makes the configuration folder (mode 0750, in a folder that must exist)
// when it is missing. True when it is a folder afterwards.
bool MakeEtcDir();

// The installed share folder of the running program, found from where the
// program file lies ("/usr/bin/SVCZarn" gives "/usr/bin/../share/zarnpc/"),
// so that an installation under any prefix finds its own; "" when the
// program file cannot be read.
std::string ShareDir();

// The path of a shipped data file (such as "cid.pf" or
// "Resources/PCZarnRes/PCZarnRes_0409.txt"), looked up in the program folder,
// then the installed share folder (ShareDir), then the source tree's
// data-files/. Returns the program-folder path when the file is found
// nowhere.
std::string DataFilePath(const std::string& relativeName);

// The full path of the running program file, "" when it cannot be read.
std::string ProgramPath();

}  // namespace platform
