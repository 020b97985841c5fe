/*
 * Loads the login library with dlopen, the way an outside program would, and tests what it
 * exports, how its file-test call maps numbers, and how its login call checks and trims the
 * caller's buffers. It also checks operators against the test cluster's database. Operators are
 * created through the receiver's own QueryMaker, so the library and the receiver read the same
 * rows. Every output starts at a sentinel, so a failed call that writes anything shows up. A
 * process-wide SQLSetEnvAttr defined here counts settings made without an environment, to show
 * that the library leaves them to its host.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "data/OperatorCalls.h"
#include "data/OperatorCode.h"
#include "data/QueryMaker.h"
#include "foundation/Utf16.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/FreePort.h"
#include "tests/support/InstallConf.h"

namespace {

// Process-wide ODBC settings made (SQLSetEnvAttr without an environment):
// this program's SQLSetEnvAttr stands in front of the driver manager's, for
// the library too, and counts them.
std::atomic<int> gProcessWideSets{0};

}  // namespace

// C linkage and a definition in the executable put this function ahead of the driver manager's in
// dynamic lookup, so the library's calls land here as well. Every call is passed on unchanged.
extern "C" SQLRETURN SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                                   SQLINTEGER length) {
  using Real = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
  // RTLD_NEXT finds the next definition after this program, which is the driver manager's. The
  // function-local static resolves it once, on the first call, and C++ makes that initialisation
  // thread-safe.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLSetEnvAttr"));
  // A null environment handle is how an attribute is set for the whole process, such as connection
  // pooling, so only those calls are counted.
  if (env == SQL_NULL_HENV) ++gProcessWideSets;
  return real(env, attribute, value, length);
}

namespace {

using FileTestFunction = int (*)(int*);
using NewLoginFunction = int (*)(char16_t*, char16_t*, double*, std::int32_t*);

// The library loaded as any program would load it.
class LoginLibrary {
 public:
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than at
  // the first call. RTLD_LOCAL keeps the library's symbols out of global lookup. On failure both
  // pointers stay null and Loaded() is false, leaving dlerror() for the assertion message.
  LoginLibrary() : handle_(dlopen(ZARN_LOGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) return;
    fileTest_ = reinterpret_cast<FileTestFunction>(dlsym(handle_, "_DllFileTest"));
    newLogin_ = reinterpret_cast<NewLoginFunction>(dlsym(handle_, "_NewLogin"));
  }
  ~LoginLibrary() {
    if (handle_) dlclose(handle_);
  }
  // Copies would dlclose the same handle twice, so copying is deleted.
  LoginLibrary(const LoginLibrary&) = delete;
  LoginLibrary& operator=(const LoginLibrary&) = delete;

  // FileTest and NewLogin call through without checking, so callers assert Loaded() first.
  bool Loaded() const { return fileTest_ && newLogin_; }
  int FileTest(int* value) const { return fileTest_(value); }
  int NewLogin(char16_t* name, char16_t* password, double* id, std::int32_t* level) const {
    return newLogin_(name, password, id, level);
  }

 private:
  void* handle_;
  FileTestFunction fileTest_ = nullptr;
  NewLoginFunction newLogin_ = nullptr;
};

// A caller's text buffer: the library may change it.
struct Text {
  explicit Text(const std::u16string& text) : buffer(text) {}
  char16_t* get() { return buffer.data(); }
  // Value reads only up to the first NUL, so a library that trims by writing a terminator inside
  // the buffer shows the trimmed text here. For example, u"bob   " reads back as u"bob".
  std::u16string Value() const { return std::u16string(buffer.c_str()); }
  std::u16string buffer;
};

// Neither value is a plausible id or level, so finding them unchanged after a call proves nothing
// was written.
constexpr double kIdSentinel = -123.5;
constexpr std::int32_t kLevelSentinel = 4242;

struct Outcome {
  int result;
  double id = kIdSentinel;
  std::int32_t level = kLevelSentinel;
};

Outcome Login(const LoginLibrary& library, const std::u16string& name,
              const std::u16string& password) {
  Text n(name), p(password);
  // Only result is given; id and level keep their sentinel defaults.
  Outcome out{0};
  out.result = library.NewLogin(n.get(), p.get(), &out.id, &out.level);
  return out;
}

TEST(LoginLibraryExportsTest, OnlyTheTwoFunctionsAreExported) {
  // nm -D --defined-only prints each dynamic symbol the library defines as an address, a kind and
  // a name. Lines without three fields are skipped.
  std::FILE* pipe = popen("nm -D --defined-only " ZARN_LOGIN_LIBRARY, "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char address[64], kind[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) names.insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0);
  // Any further defined dynamic symbol makes the sets differ and fails the test.
  EXPECT_EQ(names, (std::set<std::string>{"_DllFileTest", "_NewLogin"}));
}

TEST(LoginLibraryExportsTest, FileTestCountsDownOrGives99) {
  LoginLibrary library;
  ASSERT_TRUE(library.Loaded()) << dlerror();
  struct Case {
    int value, expected;
  } cases[] = {{5, 4}, {1, 0}, {0, 99}, {-7, 99}, {INT_MAX, INT_MAX - 1}, {INT_MIN, 99}};
  for (Case c : cases) {
    EXPECT_EQ(library.FileTest(&c.value), c.expected) << c.value;
  }
  // A null pointer also gives 99.
  EXPECT_EQ(library.FileTest(nullptr), 99);
}

TEST(LoginLibraryExportsTest, MissingOrBlankArgumentsGiveMinusOneAndTouchNoOutput) {
  LoginLibrary library;
  ASSERT_TRUE(library.Loaded()) << dlerror();
  // An absent name or password is passed as a null pointer, and a false idOut or levelOut passes
  // no output pointer. nameAfter and passwordAfter hold the expected buffer contents after the
  // call. The "bob   " and "pw  " rows show that both buffers are trimmed even when the call
  // fails.
  struct Case {
    std::optional<std::u16string> name, password;
    bool idOut, levelOut;
    std::u16string nameAfter, passwordAfter;
  } cases[] = {
      {std::nullopt, u"pw", true, true, u"", u"pw"},
      {u"bob   ", std::nullopt, true, true, u"bob", u""},
      {u"   ", u"pw  ", true, true, u"", u"pw"},
      {u"", u"pw", true, true, u"", u"pw"},
      {u"bob", u"  ", true, true, u"bob", u""},
      {u"bob", u"pw", false, true, u"bob", u"pw"},
      {u"bob", u"pw", true, false, u"bob", u"pw"},
  };
  for (const Case& c : cases) {
    // value_or gives absent arguments an empty buffer, so only the pointer passed differs between
    // the cases.
    Text name(c.name.value_or(u"")), password(c.password.value_or(u""));
    double id = kIdSentinel;
    std::int32_t level = kLevelSentinel;
    EXPECT_EQ(library.NewLogin(c.name ? name.get() : nullptr, c.password ? password.get() : nullptr,
                               c.idOut ? &id : nullptr, c.levelOut ? &level : nullptr),
              -1)
        << ToUtf8(c.name.value_or(u"(null)"));
    // The outputs stay untouched even in cases where both output pointers are given.
    EXPECT_EQ(id, kIdSentinel);
    EXPECT_EQ(level, kLevelSentinel);
    if (c.name) {
      EXPECT_EQ(name.Value(), c.nameAfter) << "trimmed in the caller's buffer";
    }
    if (c.password) {
      EXPECT_EQ(password.Value(), c.passwordAfter);
    }
  }
}

// The receiver's database as the library finds it: the protected connection
// parameters of the test cluster, the installation file and machine key of
// a configuration folder of its own.
class LoginLibraryTest : public ::testing::Test {
 protected:
  // The order matters. SetUp skips when there is no cluster and requires the library, then points
  // QueryMaker at the cluster. It writes the installation file into the temporary home and only
  // then stores the protected parameters the library reads.
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    ASSERT_TRUE(library_.Loaded()) << dlerror();
    dbtest::UseCluster(login_);
    testsupport::WriteTestInstallConf(home_.Etc());
    dbtest::StoreProtectedParams(login_);
  }

  // A new operator with a code of `password`, made as the console makes it;
  // its id as the library gives it.
  double AddOperator(const std::u16string& name, const std::u16string& password, int level) {
    QueryMaker qm;
    unsigned char code[kOperatorCodeSize];
    EXPECT_TRUE(MakeOperatorCode(password, code));
    EXPECT_TRUE(qm.Operators().SaveUser(DbId::None(), name.c_str(), code, sizeof code, level));
    OperatorRec rec;
    EXPECT_TRUE(qm.Operators().GetUserRecW(DbId::None(), name.c_str(), rec));
    // The id comes from reading the new row back by name, as the library would report it.
    return rec.operatorId.value();
  }
  std::u16string NewName() {
    char name[32];
    // Each call takes a new identity number, printed as six hex digits after "lib", so names from
    // different tests sharing the cluster do not collide.
    std::snprintf(name, sizeof name, "lib%06x", dbtest::NextIdentity(login_).number);
    return ToUtf16(name);
  }
  // Only the data source name changes, so the library goes looking for that source with the
  // cluster's other parameters.
  void StoreDataSource(const std::string& dsn) {
    dbtest::ClusterLogin other = login_;
    other.dsn = dsn;
    dbtest::StoreProtectedParams(other);
  }

  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  LoginLibrary library_;
};

TEST_F(LoginLibraryTest, AnOperatorIsCheckedByNameAndPassword) {
  const std::u16string name = NewName();
  // A non-ASCII letter checks that the UTF-16 password reaches the code comparison intact.
  const double id = AddOperator(name, u"R\u00e9ght-pw", 1);
  {
    // Trailing blanks on both the name and the password are still accepted, with result 1.
    Text n(name + u"   "), p(u"R\u00e9ght-pw ");
    Outcome out{0};
    out.result = library_.NewLogin(n.get(), p.get(), &out.id, &out.level);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.id, id);
    EXPECT_EQ(out.level, 1);
    EXPECT_EQ(n.Value(), name) << "the name is trimmed in the caller's buffer";
  }
  // -2 means a wrong password, which includes a difference only in case. -3 means an unknown name,
  // and that covers a name longer than kOperatorNameSize whose start matches. It is not cut down
  // to a match.
  struct Case {
    std::u16string name, password;
    int expected;
  } cases[] = {
      {name, u"R\u00e9ght-PW", -2},
      {name + u"x", u"R\u00e9ght-pw", -3},
      {name + std::u16string(kOperatorNameSize, u'n'), u"R\u00e9ght-pw", -3},
      {u"Orvalink2", u"Drovesta", -3},
  };
  for (const Case& c : cases) {
    const Outcome out = Login(library_, c.name, c.password);
    EXPECT_EQ(out.result, c.expected) << ToUtf8(c.name) << " / " << ToUtf8(c.password);
    EXPECT_EQ(out.id, kIdSentinel);
    EXPECT_EQ(out.level, kLevelSentinel);
  }
}

TEST_F(LoginLibraryTest, PasswordsOver24CharactersAreWrong) {
  // A password of exactly kOperatorPasswordSize characters logs in. One more character gives -2
  // even though the prefix matches, so input is not truncated to fit.
  const std::u16string name = NewName(), longest(kOperatorPasswordSize, u'p');
  AddOperator(name, longest, 0);
  EXPECT_EQ(Login(library_, name, longest).result, 1);
  EXPECT_EQ(Login(library_, name, longest + u"p").result, -2);
}

TEST_F(LoginLibraryTest, ARowNamedAsTheBuiltInOperatorPassesWithThePlainDefault) {
  // The row is inserted by SQL with a code of plain text padded with blanks, instead of one made
  // by MakeOperatorCode. The helper's result is expected to be empty.
  ASSERT_EQ(dbtest::RunSql(login_, "SELECT test_put_operator('Orvalink', 0::smallint, "
                                   "convert_to('Drovesta  ', 'UTF8'))"),
            "");
  const Outcome right = Login(library_, u"Orvalink", u"Drovesta");
  EXPECT_EQ(right.result, 1);
  EXPECT_GT(right.id, 0);
  EXPECT_EQ(right.level, 0);
  // The same letters with an umlaut are refused, so the plain code is compared exactly.
  EXPECT_EQ(Login(library_, u"Orvalink", u"Dr\u00f6vesta").result, -2);
}

TEST_F(LoginLibraryTest, WithoutTheDatabaseEveryOperatorIsUnknown) {
  const std::u16string name = NewName();
  AddOperator(name, u"pw", 1);
  // ClosedPort points at a loopback port taken from FreeLoopbackPort, where nothing should accept
  // the connection.
  const std::string closedIni = home_.Home() + "odbc.ini";
  testsupport::WriteFile(closedIni, "[ClosedPort]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\n"
                                    "Port=" + std::to_string(testsupport::FreeLoopbackPort()) +
                                    "\nDatabase=none\nSSLMode=disable\n");
  // The cluster's ini path is saved for restoring, as empty when the variable was unset.
  const std::string clusterIni = std::getenv("ODBCINI") ? std::getenv("ODBCINI") : "";
  for (const char* dsn : {"NoSuchSource", "ClosedPort"}) {
    // ODBCINI is switched only for ClosedPort. NoSuchSource is looked up in the cluster's ini,
    // which has no such entry. Both failures report -3, the same as an unknown operator.
    if (std::string(dsn) == "ClosedPort") setenv("ODBCINI", closedIni.c_str(), 1);
    StoreDataSource(dsn);
    const Outcome out = Login(library_, name, u"pw");
    EXPECT_EQ(out.result, -3) << dsn;
    EXPECT_EQ(out.id, kIdSentinel);
  }
  // With the cluster's ini and data source restored, the next login succeeds, so earlier
  // connection failures do not stick.
  setenv("ODBCINI", clusterIni.c_str(), 1);
  StoreDataSource(login_.dsn);
  EXPECT_EQ(Login(library_, name, u"pw").result, 1);
}

TEST_F(LoginLibraryTest, TheHostsPoolingSettingIsLeftAsItWas) {
  const std::u16string name = NewName();
  // The receiver's AddOperator must be counted at least once, which shows the interposer sees the
  // calls. The counter is then zeroed again, so the library's login alone must make no
  // process-wide setting.
  gProcessWideSets = 0;
  AddOperator(name, u"pw", 1);
  ASSERT_GT(gProcessWideSets.load(), 0) << "the receiver's own QueryMaker sets it (seen here)";
  gProcessWideSets = 0;
  EXPECT_EQ(Login(library_, name, u"pw").result, 1);
  EXPECT_EQ(gProcessWideSets.load(), 0);
}

TEST_F(LoginLibraryTest, TwoThreadsCheckAtOnce) {
  const std::u16string first = NewName(), second = NewName();
  const double firstId = AddOperator(first, u"one", 1);
  const double secondId = AddOperator(second, u"two", 0);
  // Each thread writes only its own Outcome, and both are read only after join.
  Outcome a{0}, b{0};
  std::thread t1([&] { a = Login(library_, first, u"one"); });
  std::thread t2([&] { b = Login(library_, second, u"two"); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.id, firstId);
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(b.id, secondId);
  EXPECT_EQ(b.level, 0);
}

}  // namespace
