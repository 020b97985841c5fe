/*
 * Tests language text files: how they are found by id, parsed and looked up, and how
 * ChangeLanguage switches between them. Each test first points the configuration at the receiver
 * ini file and sets RunMode 0, so error messages arrive synchronously as service texts in `sink_`.
 * LanguageId is reset to the default before and after each test. A test writes a file into the
 * temporary program folder, sets LanguageId, then loads; TearDown frees whatever was loaded.
 */
#include "foundation/Language.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/Locales.h"
#include "foundation/ProcessRole.h"
#include "platform/Sinks.h"
#include "tests/support/LocalePath.h"
#include "tests/support/ProcessRoleGuard.h"
#include "tests/support/TempHome.h"

namespace {

constexpr int kGerman = 1031;       // a language without a shipped file
constexpr int kUnsupported = 0x7F00;  // an id outside the locale table


class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stored locale id checked through LoadLocaleId/SaveLocaleId is read from and written to
    // this ini configuration.
    ASSERT_TRUE(ConfigFile::SetIniFile(kIniNameReceiver));
    RunMode = 0;  // messages become service texts, delivered before the call returns
    platform::SetServiceTextSink(&sink_);
    LanguageId = kDefaultLanguageId;
  }
  void TearDown() override {
    // Freeing here keeps a loaded file from leaking into the next test, which expects nothing
    // loaded at start.
    FreeLanguageDll();
    LanguageId = kDefaultLanguageId;
    platform::SetServiceTextSink(nullptr);
  }

  // Writes a language file for `id` into the program folder, where it is
  // found before any shipped one.
  void WriteLanguageFile(int id, const std::string& content) {
    // The file name comes from LanguageFileName, so it includes the Resources subfolder, which
    // must be created first.
    const std::string path = home_.Home() + LanguageFileName(id);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::WriteFile(path, content);
  }

  testsupport::TempHome home_;
  platform::CaptureSink sink_;
  testsupport::ProcessRoleGuard role_;
};

}  // namespace

TEST_F(LanguageTest, FileNamesUseFourUpperCaseHexDigits) {
  // Ids are written as four upper-case hex digits: 1033 is 0x0409 and 3082 is 0x0C0A.
  EXPECT_EQ(LanguageFileName(1033), "Resources/PCZarnRes/PCZarnRes_0409.txt");
  EXPECT_EQ(LanguageFileName(2052), "Resources/PCZarnRes/PCZarnRes_0804.txt");
  EXPECT_EQ(LanguageFileName(3082), "Resources/PCZarnRes/PCZarnRes_0C0A.txt");
}

TEST_F(LanguageTest, StringsAreCutTo49Characters) {
  // The file starts with a UTF-8 BOM and mixes CRLF and LF. Lines without a tab or with a
  // non-numeric id are skipped, and an empty value counts as absent. UTF-8 text is decoded to
  // UTF-16, and when an id appears twice, the first copy wins.
  WriteLanguageFile(kGerman, "\xEF\xBB\xBF" "1234\tTranslated\r\n"
                             "500\t" + std::string(60, 'x') + "\n"
                             "501\t\n"
                             "bad line\n"
                             "12x\tnot a number\n"
                             "502\tUmlaut \xC3\xBC\n"
                             "1234\tsecond copy\n");
  LanguageId = kGerman;
  ASSERT_TRUE(LoadLanguageDll());
  ASSERT_TRUE(LanguageDllLoaded());

  // Whatever comes out, a file string or the default, is cut to 49 characters in this buffer.
  char16_t out[kLangStringSize];
  LoadLangString(500, out, u"default");
  EXPECT_EQ(std::u16string(out), std::u16string(49, u'x'));
  LoadLangString(999, out, std::u16string(50, u'd').c_str());  // missing: the default, cut
  EXPECT_EQ(std::u16string(out), std::u16string(49, u'd'));
  // A null default gives an empty string, not a crash.
  LoadLangString(999, out, nullptr);
  EXPECT_EQ(std::u16string(out), u"");
  LoadLangString(501, out, u"empty counts as missing");
  EXPECT_EQ(std::u16string(out), u"empty counts as missing");
  // The two-argument overload returns the string instead of filling a buffer.
  EXPECT_EQ(LoadLangString(502, u""), u"Umlaut \u00fc");
  EXPECT_EQ(LoadLangString(1234, u""), u"Translated");

  FreeLanguageDll();
  EXPECT_FALSE(LanguageDllLoaded());
  // Once the file is freed, every lookup falls back to the default given at the call.
  EXPECT_EQ(LoadLangString(1234, u"built in"), u"built in");
}

TEST_F(LanguageTest, TranslateTextOnlyTranslatesWholeNumbers) {
  WriteLanguageFile(kGerman, "1234\tTranslated\n");
  struct Case {
    const char16_t* text;
    const char16_t* withFile;
    const char16_t* withoutFile;
  };
  // Only a whole decimal number, with an optional '+', is looked up. A leading blank, a minus
  // sign, trailing letters or an 11-digit number too big for an id leave the text as given. With
  // no file loaded, every text comes back unchanged.
  const Case cases[] = {
      {u"1234", u"Translated", u"1234"}, {u"+1234", u"Translated", u"+1234"},
      {u"12a", u"12a", u"12a"},          {u"", u"", u""},
      {u"-5", u"-5", u"-5"},             {u" 1234", u" 1234", u" 1234"},
      {u"99999999999", u"99999999999", u"99999999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(TranslateText(c.text), c.withoutFile);
  LanguageId = kGerman;
  ASSERT_TRUE(LoadLanguageDll());
  for (const Case& c : cases) EXPECT_EQ(TranslateText(c.text), c.withFile);
}

TEST_F(LanguageTest, MissingFileLoadsNothing) {
  LanguageId = kUnsupported;
  // The unsupported id has no file in the program folder or among the shipped ones, so loading
  // fails.
  EXPECT_FALSE(LoadLanguageDll());
  EXPECT_FALSE(LanguageDllLoaded());
}

TEST_F(LanguageTest, ShippedEnglishFileHoldsTheDefaults) {
  // The default id from SetUp loads the shipped English file.
  ASSERT_TRUE(LoadLanguageDll());
  EXPECT_EQ(LoadLangString(326, u""), u"Language Dll could not be loaded. Using default.");
  EXPECT_EQ(LoadLangString(327, u""), u"Change Language Error");
  EXPECT_EQ(LoadLangString(378, u""), u" ** Supervision: ON **  ");  // blanks kept
  EXPECT_EQ(LoadLangString(330, u""), u"Use Control Panel -> Regional Settings to install");
  // A number whose call sites give different defaults is left out, so each
  // keeps its own.
  EXPECT_EQ(LoadLangString(624, u"Invalid Port."), u"Invalid Port.");
}

TEST_F(LanguageTest, MissingLibraryFallsBackToEnglishAndStoresIt) {
  // With no German file, English is loaded instead and becomes both LanguageId and the stored id.
  // One error is reported, built from string 327 as caption and 326 as text, and the call still
  // returns true.
  EXPECT_TRUE(ChangeLanguage(0, kGerman));
  EXPECT_EQ(LanguageId.load(), kDefaultLanguageId);
  EXPECT_TRUE(LanguageDllLoaded());
  EXPECT_EQ(LoadLocaleId(), kDefaultLanguageId);
  const auto texts = sink_.ServiceTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Change Language Error: Language Dll could not be loaded. Using default.");
}

TEST_F(LanguageTest, EqualIdsChangeNothing) {
  SaveLocaleId(2057);
  // Equal ids return true at once; nothing is loaded or stored, and no message is sent.
  EXPECT_TRUE(ChangeLanguage(1033, 1033));
  EXPECT_FALSE(LanguageDllLoaded());
  EXPECT_EQ(LoadLocaleId(), 2057);
  EXPECT_TRUE(sink_.ServiceTexts().empty());
}

TEST_F(LanguageTest, UnsupportedLanguageReturnsToTheOldOne) {
  ASSERT_TRUE(ChangeLanguage(0, kDefaultLanguageId));
  WriteLanguageFile(kUnsupported, "327\tCaption from the new file\n");
  // A file exists for the id, but the id is missing from the locale table, so the switch fails and
  // English stays loaded and stored.
  EXPECT_FALSE(ChangeLanguage(kDefaultLanguageId, kUnsupported));
  EXPECT_EQ(LanguageId.load(), kDefaultLanguageId);
  EXPECT_TRUE(LanguageDllLoaded());
  EXPECT_EQ(LoadLocaleId(), kDefaultLanguageId);
  const auto texts = sink_.ServiceTexts();
  ASSERT_EQ(texts.size(), 1u);
  // The caption is taken before the switch; an unsupported id has no name.
  EXPECT_EQ(texts[0], "Change Language Error:   This language is not supported by the system.");
}

TEST_F(LanguageTest, LanguageWhoseLocaleIsNotInstalledFails) {
  // newlocale looks only in this empty folder, not in the machine's locale
  // archive, so no locale but the built-in ones is installed.
  LocalePath none(home_.Home() + "locales");
  // German is in the locale table, so this failure comes from the locale not being installed, not
  // from an unsupported id.
  const LocaleEntry* german = FindLocale(kGerman);
  ASSERT_NE(german, nullptr);
  ASSERT_EQ(LocaleHandle(*german).Get(), static_cast<locale_t>(0));
  WriteLanguageFile(kGerman, "1\tx\n");
  // Unlike the case with no file, no English fallback is loaded here, and the call returns false.
  EXPECT_FALSE(ChangeLanguage(0, kGerman));
  EXPECT_EQ(LanguageId.load(), 0);  // at start: no language at all
  EXPECT_FALSE(LanguageDllLoaded());
  const auto texts = sink_.ServiceTexts();
  ASSERT_EQ(texts.size(), 1u);
  // The service text keeps 70 characters of the message.
  EXPECT_EQ(texts[0], "Change Language Error: German (Germany) This language is not installed on the "
                      "system. Use Con");
}
