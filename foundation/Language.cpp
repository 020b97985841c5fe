/*
 * Holds the current language id and the loaded string table, and answers string lookups with a
 * built-in default when there is no table or no entry. The table lives in a shared_ptr that is
 * swapped under a mutex. Lookups copy the pointer, so a table replaced by another thread stays
 * alive until that copy is dropped. ChangeLanguage sets the id, loads its table file, falls back
 * to the default language if needed, checks the locale, and then either saves the id or restores
 * the previous id and table.
 */
#include "foundation/Language.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/LanguageTable.h"
#include "foundation/Locales.h"
#include "foundation/MessageHelpers.h"
#include "foundation/Utf16.h"
#include "platform/Paths.h"

std::atomic<int> LanguageId{kDefaultLanguageId};

namespace {

// One less than the buffer size, leaving room for the terminator that LoadLangString writes.
constexpr std::size_t kLangStringChars = kLangStringSize - 1;
constexpr std::size_t kLanguageNameChars = 49;

std::mutex gLanguageTableMutex;  // guards gLanguageTable
std::shared_ptr<const LanguageTable> gLanguageTable;

std::shared_ptr<const LanguageTable> CurrentTable() {
  std::lock_guard lock(gLanguageTableMutex);
  return gLanguageTable;
}

// The previous table is freed after the lock is released, so the mutex is never held while a table
// is destroyed.
void SetTable(std::shared_ptr<const LanguageTable> table) {
  std::shared_ptr<const LanguageTable> old;
  {
    std::lock_guard lock(gLanguageTableMutex);
    old = std::move(gLanguageTable);
    gLanguageTable = std::move(table);
  }
  // `old` is released here, outside the lock.
}

// Only regular files count; a directory at the path is treated as missing.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The returned view points into the table kept alive by `hold`, or into `def`. Callers must keep
// `hold` alive while they use the view. A null `def` gives an empty default.
std::u16string_view LookUp(int id, const char16_t* def, std::shared_ptr<const LanguageTable>& hold) {
  hold = CurrentTable();
  if (hold != nullptr) {
    if (const std::u16string* text = hold->Find(id)) return CutUtf16(*text, kLangStringChars);
  }
  return CutUtf16(def != nullptr ? std::u16string_view(def) : std::u16string_view(),
                  kLangStringChars);
}

void ShowLanguageMessage(const std::u16string& caption, const std::u16string& text) {
  DisplayTimedMessageW(caption.c_str(), text.c_str());
}

// The locale check of ChangeLanguage for the current id; shows the message
// of a failure and returns false.
bool CheckLocale(const std::u16string& caption) {
  const LocaleEntry* entry = FindLocale(LanguageId.load());
  if (entry == nullptr) {
    // An unsupported id has no name.
    ShowLanguageMessage(caption, u"  " + LoadLangString(328, u"This language is not supported by the system."));
    return false;
  }
  const LocaleHandle locale(*entry);
  // A zero handle means the locale for this entry could not be created.
  if (locale.Get() == static_cast<locale_t>(0)) {
    const std::u16string name(CutUtf16(ToUtf16(entry->name), kLanguageNameChars));
    ShowLanguageMessage(caption, name + u" " +
                                     LoadLangString(329, u"This language is not installed on the system.") +
                                     u" " +
                                     LoadLangString(330, u"Use Control Panel -> Regional Settings to install."));
    return false;
  }
  return true;
}

}  // namespace

std::string LanguageFileName(int languageId) {
  char name[64];
  // The id is masked to 16 bits and written as four uppercase hex digits: 1033 gives
  // "..._0409.txt", and -1 gives "..._FFFF.txt".
  std::snprintf(name, sizeof name, "Resources/PCZarnRes/PCZarnRes_%04X.txt",
                static_cast<unsigned>(languageId) & 0xFFFFu);
  return name;
}

bool LoadLanguageDll() {
  // The table is freed first, so on false no table remains and every lookup returns its default.
  FreeLanguageDll();
  const std::string path = platform::DataFilePath(LanguageFileName(LanguageId.load()));
  if (!FileExists(path)) return false;
  SetTable(LanguageTable::Load(path));
  return true;
}

void FreeLanguageDll() { SetTable(nullptr); }

bool LanguageDllLoaded() { return CurrentTable() != nullptr; }

void LoadLangString(int id, char16_t (&out)[kLangStringSize], const char16_t* def) {
  std::shared_ptr<const LanguageTable> hold;
  const std::u16string_view text = LookUp(id, def, hold);
  // Copies at most kLangStringChars units, then the terminator.
  text.copy(out, text.size());
  out[text.size()] = u'\0';
}

std::u16string LoadLangString(int id, const char16_t* def) {
  std::shared_ptr<const LanguageTable> hold;
  return std::u16string(LookUp(id, def, hold));
}

// Only text that is a whole, optionally signed decimal number is treated as an id, with the text
// itself as the default. "42" looks up 42, "+7" looks up 7 and "-3" looks up -3, while "12a", "+",
// "" and out-of-range numbers come back unchanged.
std::u16string TranslateText(std::u16string_view text) {
  std::size_t start = (!text.empty() && (text[0] == u'-' || text[0] == u'+')) ? 1 : 0;
  if (start == text.size()) return std::u16string(text);
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (i >= start && (c < u'0' || c > u'9')) return std::u16string(text);
    digits += static_cast<char>(c);
  }
  // from_chars rejects a leading '+', so it is removed; a '-' is kept and parsed.
  if (digits[0] == '+') digits.erase(0, 1);
  int id = 0;
  const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || ptr != digits.data() + digits.size()) return std::u16string(text);
  const std::u16string def(text);
  return LoadLangString(id, def.c_str());
}

int LoadLocaleId() { return ConfigFile().ReadInteger(kKeyLocaleId, kDefaultLocaleId); }

void SaveLocaleId(int id) { ConfigFile().WriteInteger(kKeyLocaleId, id); }

bool ChangeLanguage(int oldId, int newId) {
  if (oldId == newId) return true;
  const std::u16string caption = LoadLangString(327, u"Change Language Error");
  LanguageId.store(newId);
  bool loaded = LoadLanguageDll();
  if (!loaded) {
    ShowLanguageMessage(caption, LoadLangString(326, u"Language Dll could not be loaded. Using default."));
    LanguageId.store(kDefaultLanguageId);
    loaded = LoadLanguageDll();
  }
  // The result is true even when only the fallback default language loaded; that default id is
  // then the one saved.
  const bool changed = loaded && CheckLocale(caption);
  if (changed) {
    SaveLocaleId(LanguageId.load());
  } else if (LanguageId.load() != oldId) {
    LanguageId.store(oldId);
    LoadLanguageDll();
  }
  return changed;
}
