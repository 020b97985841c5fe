#pragma once
#include <string>
#include <string_view>

#include "platform/InstanceSlot.h"

// The program's version texts, program folder and operating-system version,
// read once per process for the about boxes, the logs and the version
// check-in with the network service. The texts come from the project
// version and product settings of the build.
class Product {
 public:
  Product();
  Product(const Product&) = delete;
  Product& operator=(const Product&) = delete;

  const std::u16string& ProductName() const { return productName_; }
  const std::u16string& ProductVersion() const { return productVersion_; }
  const std::u16string& CompanyName() const { return companyName_; }
  const std::u16string& LegalCopyright() const { return legalCopyright_; }
  // The first three dot-separated parts of ProductVersion (3.2.6.15 gives 3.2.6).
  const std::u16string& ShortVersion() const { return shortVersion_; }
  // platform::HomeDir(), with its trailing '/'.
  const std::string& ProgramFolder() const { return programFolder_; }
  // The running kernel's major and minor version and ".0" ("6.1.0").
  const std::u16string& WindowsVersion() const { return windowsVersion_; }

 private:
  std::u16string productName_, productVersion_, companyName_, legalCopyright_;
  std::u16string shortVersion_, windowsVersion_;
  std::string programFolder_;
};

// The process's product information: created by whichever of engine start,
// the main window, the log-in window or the splash window runs first, and
// deleted by engine delete. Null until then.
extern platform::InstanceSlot<Product> gpProduct;

// The program folder of `product`, or platform::HomeDir() when it is null.
std::string GetAppFolder(const Product* product = gpProduct);

// The part of `version` before its third dot; the whole text when it has
// fewer than three dots ("3.2" stays "3.2").
std::u16string ShortVersionOf(std::u16string_view version);

// "major.minor.0" from a kernel release text ("6.1.0-13-amd64" gives
// "6.1.0"); a missing minor number reads 0, and an unreadable text gives "".
std::u16string OsVersionOf(std::string_view release);
