#pragma once
#include <clocale>
#include <locale.h>

// The language ids (Windows LCIDs) the program knows, with the POSIX locale
// each stands for. An id is "supported" when it is in this table and
// "installed" when one of its locales can be created on this machine
// (newlocale; the locales package generates them). English (United States),
// the program's own language, falls back to "C.UTF-8", which every system
// has.
struct LocaleEntry {
  int lcid;
  const char* name;             // the language's English name
  const char* posixNames[2];    // tried in order; null ends the list
};

// The entry of `lcid`, or null when the id is not supported.
const LocaleEntry* FindLocale(int lcid);

// A created POSIX locale, freed with the object. Empty (Get() == 0) when
// none of the entry's locales is installed.
class LocaleHandle {
 public:
  explicit LocaleHandle(const LocaleEntry& entry);
  // The user's default locale (LC_ALL, LC_TIME and LANG of the environment),
  // "C" when that cannot be created.
  LocaleHandle();
  ~LocaleHandle();
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;

  locale_t Get() const { return locale_; }

 private:
  locale_t locale_ = static_cast<locale_t>(0);
};
