#include <gtest/gtest.h>
#include <sys/stat.h>

#include "setup/ScriptText.h"
#include "tests/support/TempHome.h"

namespace {

// A script folder of its own, each file written with mode 0644.
struct ScriptFolder {
  testsupport::TempHome home;
  std::string Put(const std::string& name, const std::string& text) {
    const std::string path = home.Home() + name;
    testsupport::WriteFile(path, text);
    ::chmod(path.c_str(), 0644);
    return path;
  }
};

// Includes relative to the including file are read in their place, nested
// ones too; every other line stands as it is.
TEST(ScriptTextTest, IncludesAreReadInTheirPlace) {
  ScriptFolder folder;
  ::mkdir((folder.home.Home() + "sub").c_str(), 0755);
  folder.Put("sub/inner.sql", "SELECT 'inner';\n");
  folder.Put("tables.sql", "CREATE TABLE t ();\n  \\ir sub/inner.sql  \n");
  const std::string top = folder.Put(
      "setup.sql", "\\set ON_ERROR_STOP on\n\\ir tables.sql\n\\include_relative tables.sql\n"
                   "SELECT ':\\irx';\n\\if :x\n\\endif\nlast without a line break");
  std::string text, error;
  ASSERT_TRUE(ReadScriptText(top, text, error)) << error;
  EXPECT_EQ(text,
            "\\set ON_ERROR_STOP on\n"
            "CREATE TABLE t ();\nSELECT 'inner';\n"
            "CREATE TABLE t ();\nSELECT 'inner';\n"
            "SELECT ':\\irx';\n\\if :x\n\\endif\nlast without a line break\n");
}

// A file that is missing, that others may change, or includes that never
// end refuse the whole script, naming the file.
TEST(ScriptTextTest, UnusableFilesRefuseTheScript) {
  struct Case {
    const char* name;
    void (*arrange)(ScriptFolder&);
    const char* named;
  } cases[] = {
      {"missing include", [](ScriptFolder& f) { f.Put("setup.sql", "\\ir gone.sql\n"); }, "gone.sql"},
      {"include others may write",
       [](ScriptFolder& f) {
         f.Put("setup.sql", "\\ir open.sql\n");
         ::chmod(f.Put("open.sql", "SELECT 1;\n").c_str(), 0666);
       },
       "open.sql"},
      {"script others may write",
       [](ScriptFolder& f) { ::chmod(f.Put("setup.sql", "SELECT 1;\n").c_str(), 0646); },
       "setup.sql"},
      {"includes without end", [](ScriptFolder& f) { f.Put("setup.sql", "\\ir setup.sql\n"); },
       "nested deeper than 8"},
  };
  for (const Case& c : cases) {
    ScriptFolder folder;
    c.arrange(folder);
    std::string text = "old", error;
    EXPECT_FALSE(ReadScriptText(folder.home.Home() + "setup.sql", text, error)) << c.name;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
