/*
 * Runs four reader threads that look up string 700 by id and by its text while the main thread
 * reloads the German table 200 times and frees it on every third round. Any answer other than the
 * German text or the fallback counts as bad.
 */
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Language.h"
#include "tests/support/TempHome.h"

// Engine threads read strings while the console changes the language: a
// reader must never see a table freed under it.
TEST(LanguageReadersTest, ReadersKeepTheirTableWhileItIsReplaced) {
  testsupport::TempHome home;
  constexpr int kGerman = 1031;
  const std::string path = home.Home() + LanguageFileName(kGerman);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testsupport::WriteFile(path, "700\tGerman text\n");
  LanguageId = kGerman;
  ASSERT_TRUE(LoadLanguageDll());

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::u16string text = LoadLangString(700, u"default");
        // The fallback is accepted because a reader may look up while the table is freed.
        if (text != u"German text" && text != u"default") ++bad;
        const std::u16string translated = TranslateText(u"700");
        if (translated != u"German text" && translated != u"700") ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    LoadLanguageDll();
    if (i % 3 == 0) FreeLanguageDll();
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  FreeLanguageDll();
  // LanguageId is process-wide, so it is put back for later tests.
  LanguageId = kDefaultLanguageId;
}
