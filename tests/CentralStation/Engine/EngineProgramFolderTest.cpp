#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Engine/Engine.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/StartCodes.h"
#include "foundation/ConfigMgmt.h"
#include "foundation/ProcessRole.h"
#include "platform/Paths.h"
#include "platform/Sinks.h"
#include "tests/support/FileModesBind.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"

namespace {

class EngineProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SupervisorFlag = 0;
    RunMode = 0;
    testsupport::WriteTestInstallConf(home_.Etc());
  }
  void TearDown() override {
    platform::SetServiceTextSink(nullptr);
    DeleteEngine();
    ::chmod(home_.Home().c_str(), 0755);
  }

  testsupport::TempHome home_;
};

// A program folder the engine cannot keep its ini file, trace and logs in
// ends the start as a configuration failure before anything is built, with
// a fatal service text that names the folder and says what is wrong with it.
TEST_F(EngineProgramFolderTest, UnusableFolderIsAConfigurationFailureNamingIt) {
  const struct {
    const char* name;
    const char* folder;  // below the temporary home; "" for the home itself
    bool isFile;
    mode_t mode;
    const char* reason;
  } cases[] = {
      {"missing", "absent/", false, 0, " is missing"},
      {"a file", "plain", true, 0, " is not a folder"},
      {"unreadable", "", false, 0300, " cannot be read"},
      {"unwritable", "", false, 0500, " cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = home_.Home() + c.folder;
    if (c.isFile) testsupport::WriteFile(folder, "not a folder");
    ::setenv("ZARNPC_HOME", folder.c_str(), 1);
    if (c.mode != 0) {
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    }
    platform::CaptureSink sink;
    platform::SetServiceTextSink(&sink);
    {
      testsupport::FileModesBind modes;
      EXPECT_EQ(StartEngine(), kStartConfigFile);
    }
    platform::SetServiceTextSink(nullptr);
    EXPECT_EQ(gpConfigMgmt, nullptr);
    EXPECT_FALSE(gEngineStarted);
    EXPECT_EQ(sink.ServiceTexts(),
              std::vector<std::string>{"Program folder " + platform::HomeDir() + c.reason});
    DeleteEngine();
    ::chmod(folder.c_str(), 0755);
    ::setenv("ZARNPC_HOME", home_.Home().c_str(), 1);
  }
}

// An ini file that is there and cannot be read (the service's user may not
// open it) ends the start as a configuration failure naming the file,
// rather than letting the engine run on every default; a missing one gives
// the defaults and the start goes on.
TEST_F(EngineProgramFolderTest, UnreadableSettingsFileIsAConfigurationFailureNamingIt) {
  const std::string ini = home_.Home() + "ZarnPC.ini";
  const struct {
    const char* name;
    bool folder;  // a folder stands where the file should
    mode_t mode;  // 0: the file is missing
    const char* text;
  } cases[] = {
      {"unreadable", false, 0200, "cannot be read: Permission denied"},
      {"a folder", true, 0755, "is not a file"},
      {"missing", false, 0, nullptr},
      {"readable", false, 0640, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder) {
      ASSERT_EQ(::mkdir(ini.c_str(), c.mode), 0);
    } else if (c.mode != 0) {
      testsupport::WriteFile(ini, "[NETWORKCFG]\r\nOVLPACCOUNT_=1234\r\n");
      ASSERT_EQ(::chmod(ini.c_str(), c.mode), 0);
    }
    platform::CaptureSink sink;
    platform::SetServiceTextSink(&sink);
    int code = 0;
    {
      testsupport::FileModesBind modes;
      code = StartEngine();
    }
    platform::SetServiceTextSink(nullptr);
    if (c.text != nullptr) {
      EXPECT_EQ(code, kStartConfigFile);
      EXPECT_FALSE(gEngineStarted);
      EXPECT_EQ(sink.ServiceTexts(),
                std::vector<std::string>{"Settings file " + ini + " " + c.text});
    } else {
      EXPECT_NE(code, kStartConfigFile);
      for (const std::string& text : sink.ServiceTexts()) {
        EXPECT_EQ(text.find("Settings file"), std::string::npos) << text;
      }
    }
    DeleteEngine();
    ::rmdir(ini.c_str());
    ::unlink(ini.c_str());
  }
}

}  // namespace
