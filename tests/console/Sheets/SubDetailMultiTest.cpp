/*
 * Tests the multi-subscriber command dialog TfrmSubDetailMulti against a host fake, recording
 * command ports and an in-memory URL store. Each test builds the dialog for a subscriber list and
 * a command kind, fills its widgets through Qt test input and calls ApplyCommand. It then checks
 * the recorded requests, the saved URL list and the host messages. As these tests show,
 * ApplyCommand returns 1 when every request is queued, 0 when the input is refused and 2 when a
 * request fails. A loopback HTTP server answers the URL test button, so its success and failure
 * reports can be checked without an outside network.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "console/Sheets/Ipv4PartsEdit.h"
#include "console/Sheets/SubDetailMulti.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"

namespace {

// Records each session request as type:value:text. The request whose 1-based count equals failAt
// fails; 0 never matches, so by default all succeed.
struct RecordingPorts final : SubscriberCommandPorts {
  DbResult<DbId> AddSessionRequest(DbId, const std::uint8_t*, int type, std::uint8_t value,
                                   const char* text) override {
    requests.push_back(std::to_string(type) + ":" + std::to_string(value) + ":" + (text ? text : ""));
    if (static_cast<int>(requests.size()) == failAt) return DbStatus::kFailed;
    return DbId(1);
  }
  bool UpdateSubscriberByMAC(const char*) override { return true; }
  bool UpdateSubscriberStatusByMAC(const char*, std::uint32_t) override { return true; }
  bool SubscriberStatusChange(const SubscriberStatusChangeRec&) override { return true; }
  std::vector<std::string> requests;
  int failAt = 0;
};

// Holds the stored URL list as one string and counts saves, so a test sees whether a new URL was
// written and how many times.
struct MemoryUrls final : CodeURLStore {
  std::string GetCodeURL() const override { return text; }
  void SetGetCodeURL(const std::string& t) override {
    text = t;
    ++saves;
  }
  std::string text;
  int saves = 0;
};

// Three subscribers with status 1 that share city 001F and CS 0023, with accounts 1234 to 1236.
// The dialog lists them as 1F-23-1234 and so on.
std::vector<CommandSubscriber> Three() {
  return {{DbId(1), 1, "02A4E7000001", "001F", "0023", "1234"},
          {DbId(2), 1, "02A4E7000002", "001F", "0023", "1235"},
          {DbId(3), 1, "02A4E7000003", "001F", "0023", "1236"}};
}

// The stored list is split on semicolons, so the combo shows the old URL without its trailing ';'.
// Applying a typed URL queues a type 5 request with that URL for each of the three. The URL is
// appended to the stored list with one save, and the count of processed subscribers is reported.
TEST(SubDetailMultiTest, NewUrlForThreeSubscribersIsStoredOnce) {
  FakeSheetHost host;
  RecordingPorts ports;
  MemoryUrls urls;
  urls.text = "https://old.example/a;";
  TfrmSubDetailMulti dialog(host, ports, urls, Three(), kCmdSoftwareUpdate, false, false);
  EXPECT_EQ(dialog.txtSubList->toPlainText(), "1F-23-1234\n1F-23-1235\n1F-23-1236");
  EXPECT_EQ(dialog.cmbGetCodeURL->currentText(), "https://old.example/a");
  dialog.cmbGetCodeURL->setEditText(QString());
  QTest::keyClicks(dialog.cmbGetCodeURL->lineEdit(), "https://new.example/b");
  EXPECT_EQ(dialog.ApplyCommand(), 1);
  EXPECT_EQ(urls.saves, 1);
  EXPECT_EQ(urls.text, "https://old.example/a;https://new.example/b;");
  ASSERT_EQ(ports.requests.size(), 3u);
  EXPECT_EQ(ports.requests[2], "5:0:https://new.example/b");
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0],
            "Commands|Software Update command queued up for It may take up to 90 seconds! 3 "
            "subscriber(s) processed.");
}

// Input is capped at 59 characters. An empty text, a non-web scheme and a URL containing ';' are
// each refused with result 0, so nothing is queued and nothing is saved.
TEST(SubDetailMultiTest, UrlsThatWouldBeCutOrAreNotWebAddressesAreRefused) {
  FakeSheetHost host;
  RecordingPorts ports;
  MemoryUrls urls;
  TfrmSubDetailMulti dialog(host, ports, urls, Three(), kCmdSoftwareUpdate, false, false);
  EXPECT_EQ(dialog.cmbGetCodeURL->lineEdit()->maxLength(), 59);
  for (const char* url : {"", "file:///etc/passwd", "https://a.example/x;y"}) {
    dialog.cmbGetCodeURL->setEditText(QString::fromLatin1(url));
    EXPECT_EQ(dialog.ApplyCommand(), 0) << url;
  }
  EXPECT_TRUE(ports.requests.empty());
  EXPECT_EQ(urls.saves, 0);
  EXPECT_TRUE(host.messages[0].endsWith("No URL specified."));
}

// The second request fails, so ApplyCommand returns 2 and stops after two type 4 requests,
// counting one subscriber. Index 2 of cmbTestAlarm gives the value 1 in each request.
TEST(SubDetailMultiTest, SecondFailureClosesWithCancelAndCountsOne) {
  FakeSheetHost host;
  RecordingPorts ports;
  ports.failAt = 2;
  MemoryUrls urls;
  TfrmSubDetailMulti dialog(host, ports, urls, Three(), kCmdTestAlarm, false, false);
  dialog.cmbTestAlarm->setCurrentIndex(2);
  EXPECT_EQ(dialog.ApplyCommand(), 2);
  EXPECT_EQ(ports.requests, (std::vector<std::string>{"4:1:", "4:1:"}));
  EXPECT_EQ(host.messages.back(),
            "|Test Alarm Can't service the request. Please try later! 1 subscriber(s) processed.");
}

// With one subscriber and the ten-digit flag, the list shows the ten-digit account and the account
// field takes ten characters. Port 0 is refused first, then an account starting with six zeros.
// The valid set then sends one type 6 request, in which the typed 1234567890 appears as
// 8012,3456,7890 and supervision index 2 as 001,00,00.
TEST(SubDetailMultiTest, ConfigurationFromTypedFields) {
  FakeSheetHost host;
  RecordingPorts ports;
  MemoryUrls urls;
  std::vector<CommandSubscriber> one = {{DbId(1), 1, "02A4E7000001", "8012", "3456", "7890"}};
  TfrmSubDetailMulti dialog(host, ports, urls, one, kCmdConfiguration, true, false);
  EXPECT_EQ(dialog.txtSubList->toPlainText(), "1234567890");
  EXPECT_EQ(dialog.txtSubID->maxLength(), 10);
  EXPECT_EQ(dialog.cmbAccountSupervision->count(), 10);
  dialog.show();
  // The dialog must be active for focusWidget to return the address part, so the typed keys go
  // where the focus is.
  QApplication::setActiveWindow(&dialog);
  dialog.txtIP->Part(0)->setFocus();
  // Typed where the focus is: the dots move on to the next part.
  for (char c : std::string("10.0.0.1")) QTest::keyClick(QApplication::focusWidget(), c);
  EXPECT_EQ(dialog.txtIP->Text(), "10.0.0.1");
  QTest::keyClicks(dialog.txtPort1, "0");
  EXPECT_EQ(dialog.ApplyCommand(), 0);  // port 0
  EXPECT_TRUE(host.messages.back().endsWith("Changes invalid."));
  dialog.txtPort1->setText("2000");
  QTest::keyClicks(dialog.txtSubID, "0000001234");
  EXPECT_EQ(dialog.ApplyCommand(), 0);
  EXPECT_TRUE(host.messages.back().endsWith("cannot start with 000000 for 10 digit account."));
  dialog.txtSubID->setText("1234567890");
  dialog.cmbAccountSupervision->setCurrentIndex(2);
  EXPECT_EQ(dialog.ApplyCommand(), 1);
  EXPECT_EQ(ports.requests, (std::vector<std::string>{"6:0:10.0.0.1,2000,-,-,8012,3456,7890,001,00,00"}));
}

// With several subscribers the account field is disabled and its warning label is shown.
TEST(SubDetailMultiTest, SeveralSubscribersCannotChangeTheAccount) {
  FakeSheetHost host;
  RecordingPorts ports;
  MemoryUrls urls;
  TfrmSubDetailMulti dialog(host, ports, urls, Three(), kCmdConfiguration, false, false);
  EXPECT_FALSE(dialog.txtSubID->isEnabled());
  EXPECT_FALSE(dialog.lblSubIdWarning->isHidden());
}

// A loopback server that answers each request with `reply` (empty: closes).
class OneShotHttp : public QObject {
 public:
  // Listens on a free loopback port chosen by the system. For each connection it reads what
  // arrives, writes the reply if there is one, and disconnects, so an empty reply gives the client
  // a closed connection with no response.
  explicit OneShotHttp(QByteArray reply) : reply_(std::move(reply)) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      QTcpSocket* socket = server_.nextPendingConnection();
      // Using the socket as the connection's context ties the slot's lifetime to that socket.
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        socket->readAll();
        if (!reply_.isEmpty()) socket->write(reply_);
        socket->disconnectFromHost();
      });
    });
  }
  // Builds the URL from the port picked when listen ran.
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/code.bin").arg(server_.serverPort()); }

 private:
  QTcpServer server_;
  QByteArray reply_;
};

// Clicking the test button disables it until urlTestDone carries the result. A 200 reply counts as
// success, while a 404 or a connection closed without a reply does not. The host message mentions
// success only in the first case.
TEST(SubDetailMultiTest, UrlTestIsAPlainRequest) {
  struct Case {
    QByteArray reply;
    bool success;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", true},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    OneShotHttp server(c.reply);
    FakeSheetHost host;
    RecordingPorts ports;
    MemoryUrls urls;
    TfrmSubDetailMulti dialog(host, ports, urls, Three(), kCmdSoftwareUpdate, false, false);
    dialog.cmbGetCodeURL->setEditText(server.Url());
    QSignalSpy done(&dialog, &TfrmSubDetailMulti::urlTestDone);
    dialog.btnTestGetCodeURL->click();
    EXPECT_FALSE(dialog.btnTestGetCodeURL->isEnabled());
    ASSERT_TRUE(done.wait(20000));
    EXPECT_EQ(done.at(0).at(0).toBool(), c.success) << c.reply.left(20).constData();
    EXPECT_TRUE(dialog.btnTestGetCodeURL->isEnabled());
    EXPECT_EQ(host.messages.back().contains("success"), c.success);
  }
}

}  // namespace
