/*
 * Checks the product texts against fixed build values and the program folder of a temporary home.
 * It then checks the two text helpers those texts rest on: ShortVersionOf, which keeps at most
 * three dot-separated parts, and OsVersionOf, which turns a kernel release into a three-part
 * version.
 */
#include "foundation/Product.h"

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

TEST(ProductTest, TextsComeFromTheBuild) {
  // The temporary home is set up before the Product, and the product's folder and GetAppFolder,
  // with a product or with nullptr, must all resolve to it.
  testsupport::TempHome home;
  const Product product;
  EXPECT_EQ(product.ProductVersion(), u"3.2.6.15");
  EXPECT_EQ(product.ShortVersion(), u"3.2.6");
  EXPECT_EQ(product.ProductName(), u"ZarnPC");
  EXPECT_FALSE(product.CompanyName().empty());
  EXPECT_FALSE(product.LegalCopyright().empty());
  EXPECT_EQ(product.ProgramFolder(), home.Home());
  EXPECT_EQ(GetAppFolder(&product), home.Home());
  EXPECT_EQ(GetAppFolder(nullptr), home.Home());
  const std::u16string& os = product.WindowsVersion();
  // Five characters is the shortest form OsVersionOf gives, as in "7.0.0", and in every case below
  // the third part is 0.
  ASSERT_GE(os.size(), 5u);
  EXPECT_EQ(os.substr(os.size() - 2), u".0");
}

TEST(ProductTest, ShortVersionTable) {
  struct Case {
    const char16_t* version;
    const char16_t* shortVersion;
  };
  const Case cases[] = {
      {u"3.2.6.15", u"3.2.6"}, {u"10.20.30.40.50", u"10.20.30"}, {u"3.2.6", u"3.2.6"},
      {u"3.2", u"3.2"},        {u"3", u"3"},                     {u"", u""},
  };
  // Parts after the third are dropped, while shorter versions, down to the empty text, come back
  // unchanged.
  for (const Case& c : cases) EXPECT_EQ(ShortVersionOf(c.version), c.shortVersion);
}

TEST(ProductTest, OsVersionFromKernelRelease) {
  EXPECT_EQ(OsVersionOf("6.1.0-13-amd64"), u"6.1.0");
  EXPECT_EQ(OsVersionOf("5.15.133.1-microsoft-standard"), u"5.15.0");
  EXPECT_EQ(OsVersionOf("7"), u"7.0.0");
  EXPECT_EQ(OsVersionOf("unknown"), u"");
}
