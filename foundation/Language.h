#pragma once
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

// The language service: user-visible texts by string number from the
// language file of the current language id, with the caller's built-in
// English text as the fallback.
//
// The language file of id N is "Resources/PCZarnRes/PCZarnRes_XXXX.txt"
// (XXXX = N as four upper-case hex digits), found with
// platform::DataFilePath; its format is LanguageTable.h's. It is data only:
// nothing in it runs.
//
// Locks: the loaded table is held by one shared pointer guarded by the
// language-table mutex; a reader takes its own reference under the lock and
// reads without it, so a language change never frees a table that a reader
// still uses. LanguageId is atomic; ChangeLanguage and LoadLanguageDll are
// meant for one thread at a time (engine start or the console's menu).

// The current language and locale id (Windows LCID), 1033 by default; 0 when
// no language could be set up.
extern std::atomic<int> LanguageId;

constexpr int kDefaultLanguageId = 1033;
// LoadLangString's buffer: 49 characters and a terminator.
constexpr std::size_t kLangStringSize = 50;

// The relative file name of a language id's file (1033 gives
// "Resources/PCZarnRes/PCZarnRes_0409.txt").
std::string LanguageFileName(int languageId);

// Drops the current table, then loads the file of LanguageId. Returns false
// when the file does not exist; true otherwise, also when it exists but
// cannot be read (no table is loaded then, so every text is the caller's).
bool LoadLanguageDll();

// Drops the current table; readers holding it finish with their copy.
void FreeLanguageDll();

// True while a language table is loaded.
bool LanguageDllLoaded();

// Writes the text of string `id` into out: at most 49 characters (never
// half a surrogate pair) and a terminator. With no table loaded, or no such
// string in it, `def` is copied instead, cut the same way, or an empty text
// when `def` is null.
void LoadLangString(int id, char16_t (&out)[kLangStringSize], const char16_t* def);
// The same text as a string.
std::u16string LoadLangString(int id, const char16_t* def);

// When the whole text reads as a decimal integer (an optional sign and at
// least one digit), the string of that number with the text as its default;
// otherwise the text unchanged.
std::u16string TranslateText(std::u16string_view text);

// The value of "LOCALE_ID_" (1033 when missing), and writing it.
int LoadLocaleId();
void SaveLocaleId(int id);

// Switches the user interface to newId; nothing happens when the ids are
// equal. Loads newId's file, else shows text 326 and falls back to 1033.
// With a file loaded, an id outside the locale table (Locales.h) or one
// whose locale is not installed is a failure with its message (caption text
// 327); the C library's own thread locale is left alone, since it would also
// change how numbers are printed and parsed. On success LanguageId is stored
// in "LOCALE_ID_"; on failure LanguageId and the file return to oldId's.
// Messages go through DisplayTimedMessageW. Returns true on success (and
// for equal ids).
bool ChangeLanguage(int oldId, int newId);
