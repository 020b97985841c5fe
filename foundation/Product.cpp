/*
 * Builds the process's one Product from the build's generated texts, the home folder and the
 * running kernel's release text. It also holds the two text helpers the constructor relies on:
 * ShortVersionOf cuts a version at its third dot, and OsVersionOf reduces a kernel release to
 * major.minor.0.
 */
#include "foundation/Product.h"

#include <sys/utsname.h>

#include "foundation/ProductInfo.h"
#include "foundation/Utf16.h"
#include "platform/Paths.h"

platform::InstanceSlot<Product> gpProduct;

namespace {

// Reads a run of decimal digits at text[pos], advancing pos; -1 when none.
long ReadNumber(std::string_view text, std::size_t& pos) {
  long value = -1;
  // Digits stop being taken once the value reaches 100000, so long cannot overflow; "1234567"
  // reads 123456 and leaves pos at the '7'.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < 100000) {
    // The -1 meaning "no digit yet" is replaced by the first digit rather than multiplied.
    value = (value < 0 ? 0 : value * 10) + (text[pos] - '0');
    ++pos;
  }
  return value;
}

}  // namespace

Product::Product()
    : productName_(kGeneratedProductName),
      productVersion_(kGeneratedProductVersion),
      companyName_(kGeneratedCompanyName),
      legalCopyright_(kGeneratedLegalCopyright),
      shortVersion_(ShortVersionOf(productVersion_)),
      programFolder_(platform::HomeDir()) {
  utsname name{};
  // When uname fails, windowsVersion_ stays empty.
  if (::uname(&name) == 0) windowsVersion_ = OsVersionOf(name.release);
}

std::string GetAppFolder(const Product* product) {
  return product != nullptr ? product->ProgramFolder() : platform::HomeDir();
}

std::u16string ShortVersionOf(std::u16string_view version) {
  std::size_t dot = std::u16string_view::npos;
  std::size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    dot = version.find(u'.', from);
    if (dot == std::u16string_view::npos) return std::u16string(version);
    from = dot + 1;
  }
  return std::u16string(version.substr(0, dot));
}

std::u16string OsVersionOf(std::string_view release) {
  std::size_t pos = 0;
  const long major = ReadNumber(release, pos);
  if (major < 0) return u"";
  long minor = 0;
  // A release with no dot after the major number, such as "6", gives "6.0.0".
  if (pos < release.size() && release[pos] == '.') {
    ++pos;
    minor = ReadNumber(release, pos);
    if (minor < 0) minor = 0;
  }
  return ToUtf16(std::to_string(major) + "." + std::to_string(minor) + ".0");
}
