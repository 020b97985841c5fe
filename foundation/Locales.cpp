/*
 * Holds the fixed table of supported language ids and their POSIX locale names, and wraps
 * newlocale and freelocale. FindLocale searches the table by id. LocaleHandle creates a locale
 * either from an entry's names in order, or from the environment with "C" as the fallback. It
 * frees the locale when destroyed and cannot be copied, so each created locale is freed once.
 */
#include "foundation/Locales.h"

namespace {

// Ids 1034 and 3082 name the same POSIX locale, so they format alike. Only 1033 has a second name
// to try; in every other entry the null second slot ends the list after one name.
constexpr LocaleEntry kLocales[] = {
    {1025, "Arabic (Saudi Arabia)", {"ar_SA.UTF-8", nullptr}},
    {1028, "Chinese (Taiwan)", {"zh_TW.UTF-8", nullptr}},
    {1029, "Czech (Czech Republic)", {"cs_CZ.UTF-8", nullptr}},
    {1030, "Danish (Denmark)", {"da_DK.UTF-8", nullptr}},
    {1031, "German (Germany)", {"de_DE.UTF-8", nullptr}},
    {1032, "Greek (Greece)", {"el_GR.UTF-8", nullptr}},
    {1033, "English (United States)", {"en_US.UTF-8", "C.UTF-8"}},
    {1034, "Spanish (Spain, Traditional Sort)", {"es_ES.UTF-8", nullptr}},
    {1035, "Finnish (Finland)", {"fi_FI.UTF-8", nullptr}},
    {1036, "French (France)", {"fr_FR.UTF-8", nullptr}},
    {1037, "Hebrew (Israel)", {"he_IL.UTF-8", nullptr}},
    {1038, "Hungarian (Hungary)", {"hu_HU.UTF-8", nullptr}},
    {1040, "Italian (Italy)", {"it_IT.UTF-8", nullptr}},
    {1041, "Japanese (Japan)", {"ja_JP.UTF-8", nullptr}},
    {1042, "Korean (Korea)", {"ko_KR.UTF-8", nullptr}},
    {1043, "Dutch (Netherlands)", {"nl_NL.UTF-8", nullptr}},
    {1044, "Norwegian, Bokmal (Norway)", {"nb_NO.UTF-8", nullptr}},
    {1045, "Polish (Poland)", {"pl_PL.UTF-8", nullptr}},
    {1046, "Portuguese (Brazil)", {"pt_BR.UTF-8", nullptr}},
    {1048, "Romanian (Romania)", {"ro_RO.UTF-8", nullptr}},
    {1049, "Russian (Russia)", {"ru_RU.UTF-8", nullptr}},
    {1050, "Croatian (Croatia)", {"hr_HR.UTF-8", nullptr}},
    {1051, "Slovak (Slovakia)", {"sk_SK.UTF-8", nullptr}},
    {1053, "Swedish (Sweden)", {"sv_SE.UTF-8", nullptr}},
    {1054, "Thai (Thailand)", {"th_TH.UTF-8", nullptr}},
    {1055, "Turkish (Turkey)", {"tr_TR.UTF-8", nullptr}},
    {1057, "Indonesian (Indonesia)", {"id_ID.UTF-8", nullptr}},
    {1058, "Ukrainian (Ukraine)", {"uk_UA.UTF-8", nullptr}},
    {1060, "Slovenian (Slovenia)", {"sl_SI.UTF-8", nullptr}},
    {1066, "Vietnamese (Vietnam)", {"vi_VN.UTF-8", nullptr}},
    {2052, "Chinese (People's Republic of China)", {"zh_CN.UTF-8", nullptr}},
    {2057, "English (United Kingdom)", {"en_GB.UTF-8", nullptr}},
    {2058, "Spanish (Mexico)", {"es_MX.UTF-8", nullptr}},
    {2070, "Portuguese (Portugal)", {"pt_PT.UTF-8", nullptr}},
    {3076, "Chinese (Hong Kong S.A.R.)", {"zh_HK.UTF-8", nullptr}},
    {3081, "English (Australia)", {"en_AU.UTF-8", nullptr}},
    {3082, "Spanish (Spain, International Sort)", {"es_ES.UTF-8", nullptr}},
    {3084, "French (Canada)", {"fr_CA.UTF-8", nullptr}},
    {4105, "English (Canada)", {"en_CA.UTF-8", nullptr}},
};

}  // namespace

// Linear scan that returns the first entry with that id. Each id appears once in the table.
const LocaleEntry* FindLocale(int lcid) {
  for (const LocaleEntry& entry : kLocales) {
    if (entry.lcid == lcid) return &entry;
  }
  return nullptr;
}

LocaleHandle::LocaleHandle(const LocaleEntry& entry) {
  // Stops at the first null name or at the first name newlocale accepts. If every name fails,
  // locale_ stays 0 and the handle is empty.
  for (const char* name : entry.posixNames) {
    if (name == nullptr) break;
    // With base 0 and LC_ALL_MASK, newlocale makes a new locale object for every category, leaving
    // the thread and global locales untouched. It returns 0 on failure.
    locale_ = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (locale_ != static_cast<locale_t>(0)) break;
  }
}

LocaleHandle::LocaleHandle() {
  // The empty name takes each category from the environment: LC_ALL first, then the category's own
  // variable, then LANG.
  locale_ = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (locale_ == static_cast<locale_t>(0)) {
    // POSIX requires the "C" locale to exist, so this constructor normally yields a usable handle.
    locale_ = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  }
}

LocaleHandle::~LocaleHandle() {
  // An empty handle never calls freelocale.
  if (locale_ != static_cast<locale_t>(0)) ::freelocale(locale_);
}
