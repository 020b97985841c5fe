/*
 * Tests MetricsTick, which turns successive counter snapshots into per-tick rates and a processed
 * peak, ChartPager's page arithmetic, and TfrmAutoMetrics, the window that shows and charts those
 * rates. FakeMetrics serves as the MetricsSource and counts clears and listener switches. The
 * fixture's clock is read by the window through a lambda, so each chart point's timestamp is
 * whatever the test last set.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

#include "console/Sheets/MetricsTick.h"
#include "console/Sheets/MetricsWindow.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"

namespace {

// Sets only the five counters; every other snapshot field keeps its default.
MetricsSnapshot Counts(std::uint32_t queued, std::uint32_t sent, std::uint32_t saved,
                       std::uint32_t requests, std::uint32_t supervisions = 0) {
  MetricsSnapshot s;
  s.queued = queued;
  s.sent = sent;
  s.saved = saved;
  s.clientRequests = requests;
  s.supervisions = supervisions;
  return s;
}

// One MetricsTick keeps state between calls, so the rows must run in order. processedPeak stays at
// 3 through the rows where processed is 1 and rises to 10 only when exceeded. The all-zero row
// checks that falling counters never give a negative rate.
TEST(MetricsTickTest, TickTable) {
  struct Step {
    MetricsSnapshot counts;
    std::int64_t processed, autoAcked, saved, requests, supervisions;
    std::int64_t processedPeak;
  } steps[] = {
      {Counts(6, 3, 25, 1, 4), 3, 1, 2, 0, 2, 3},     // delta 3 -> 1, saved 25 -> 2, delta 1 -> 0
      {Counts(6, 3, 25, 1, 4), 3, 0, 0, 0, 2, 3},     // quiet: two rates keep their value
      {Counts(8, 3, 25, 5, 4), 1, 0, 0, 2, 2, 3},     // the peak rises only when exceeded
      {Counts(0, 0, 0, 0, 0), 1, 0, 0, 0, 2, 3},      // cleared: nothing negative
      {Counts(20, 4, 10, 2, 0), 10, 2, 1, 1, 2, 10},
  };
  MetricsTick tick;
  for (const Step& s : steps) {
    const MetricsRates r = tick.Apply(s.counts);
    EXPECT_EQ(r.processed, s.processed) << s.counts.queued;
    EXPECT_EQ(r.autoAcked, s.autoAcked) << s.counts.queued;
    EXPECT_EQ(r.saved, s.saved) << s.counts.queued;
    EXPECT_EQ(r.clientRequests, s.requests) << s.counts.queued;
    EXPECT_EQ(r.supervisions, s.supervisions) << s.counts.queued;
    EXPECT_EQ(r.processedPeak, s.processedPeak) << s.counts.queued;
  }
  // The expected 5 equals queueSize 10 minus unsent 3 minus unsaved 2.
  MetricsSnapshot queue;
  queue.queueSize = 10;
  queue.unsent = 3;
  queue.unsaved = 2;
  EXPECT_EQ(tick.Apply(queue).toBeDeleted, 5);
}

// Pages hold five points: 5 points fit one page (0 to 4), and 11 make three pages (0–4, 5–9, 10).
// No points still count as one page, with both indices -1. Next past the last page and Prev before
// the first stay put.
TEST(MetricsTickTest, PagerTable) {
  struct Case {
    int points, pages, firstOnLast, lastOnLast;
  } cases[] = {{0, 1, -1, -1}, {1, 1, 0, 0}, {5, 1, 0, 4}, {11, 3, 10, 10}};
  for (const Case& c : cases) {
    ChartPager p;
    p.SetPointCount(c.points);
    p.Last();
    EXPECT_EQ(p.PageCount(), c.pages) << c.points;
    EXPECT_EQ(p.FirstIndex(), c.firstOnLast) << c.points;
    EXPECT_EQ(p.LastIndex(), c.lastOnLast) << c.points;
    p.Next();
    EXPECT_EQ(p.Page(), c.pages);
    p.First();
    p.Prev();
    EXPECT_EQ(p.Page(), 1);
  }
}

// Logging is off, listeners are stopped and the automation server is running at the start, which
// sets the buttons' first texts.
struct FakeMetrics final : MetricsSource {
  MetricsSnapshot Read() override { return now; }
  void Clear() override { ++clears; }
  bool LogAlarms() const override { return logging; }
  void SetLogAlarms(bool on) override { logging = on; }
  bool ListenersRunning() const override { return listeners; }
  void SetListenersRunning(bool on) override { listeners = on; ++listenerSwitches; }
  bool AutomationServerRunning() const override { return server; }
  void SetAutomationServerRunning(bool on) override { server = on; }
  MetricsSnapshot now;
  bool logging = false, listeners = false, server = true;
  int clears = 0, listenerSwitches = 0;
};

struct MetricsWindowFixture : ::testing::Test {
  QDateTime clock = QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7));
  FakeSheetHost host;
  FakeMetrics source;
};

TEST_F(MetricsWindowFixture, GraphRestartsWithOnePointPerSeries) {
  // Constructing the window clears the source once.
  TfrmAutoMetrics window(host, source, [this] { return clock; });
  EXPECT_EQ(source.clears, 1);  // opening zeroes the statistics
  window.StartGraph();
  // Ten minutes of points after the starting point give 11 per series, which page as 5, 5 and 1,
  // so three pages.
  for (int i = 0; i < 10; ++i) {
    clock = clock.addSecs(60);
    window.AddChartPoints();
  }
  EXPECT_EQ(window.series[0]->count(), 11);
  // Every series, "Deleted Alarms" too, has a point a minute, so each
  // page of the chart shows all five.
  for (QLineSeries* s : window.series) EXPECT_EQ(s->count(), 11);
  EXPECT_EQ(window.Pager().PageCount(), 3);
  window.StopGraph();
  EXPECT_FALSE(window.GraphRunning());
  // Restarting leaves one point per series at the current clock, 9:05:07 plus ten minutes; the
  // expected 9:15:00 shows that seconds are dropped.
  window.StartGraph();
  for (QLineSeries* s : window.series) EXPECT_EQ(s->count(), 1);
  EXPECT_EQ(window.series[0]->at(0).x(), QDateTime(QDate(2026, 12, 15), QTime(9, 15)).toMSecsSinceEpoch());
}

// Button texts follow the source's real state. A non-administrator's click changes nothing, and
// only after a Tick does the button become enabled for an administrator.
TEST_F(MetricsWindowFixture, SwitchesShowTheRealStateAndNeedAnAdministrator) {
  host.administrator = false;
  TfrmAutoMetrics window(host, source, [this] { return clock; });
  EXPECT_EQ(window.btnIn->text(), "Start Incoming");  // the listeners are stopped
  EXPECT_EQ(window.btnOut->text(), "Stop Outgoing");
  EXPECT_FALSE(window.btnIn->isEnabled());
  window.btnIn->click();
  EXPECT_EQ(source.listenerSwitches, 0);
  host.administrator = true;
  // Enabled states are refreshed on Tick, not when the host flag changes.
  window.Tick();
  ASSERT_TRUE(window.btnIn->isEnabled());
  window.btnIn->click();
  EXPECT_TRUE(source.listeners);
  EXPECT_EQ(window.btnIn->text(), "Stop Incoming");
}

// Closing switches logging off and stops the graph; showing the window again brings back the Start
// text.
TEST_F(MetricsWindowFixture, ClosingTurnsLoggingOffAndStopsTheGraph) {
  TfrmAutoMetrics window(host, source, [this] { return clock; });
  window.show();
  window.btnLogFile->click();
  EXPECT_TRUE(source.logging);
  EXPECT_EQ(window.btnLogFile->text(), "Stop");
  window.StartGraph();
  window.close();
  EXPECT_FALSE(source.logging);
  EXPECT_FALSE(window.GraphRunning());
  window.show();
  EXPECT_EQ(window.btnLogFile->text(), "Start");
}

// The chart at the window's own size, saved for review: the legend names
// every series in full.
TEST_F(MetricsWindowFixture, ChartScreenshot) {
  TfrmAutoMetrics window(host, source, [this] { return clock; });
  window.show();
  // Counters are derived from each q. The first tick (q = 0) starts the graph; each later one adds
  // a point a minute apart.
  const std::uint32_t queued[] = {0, 40, 100, 130, 200, 260, 300};
  for (std::uint32_t q : queued) {
    source.now.queued = q;
    source.now.sent = q / 2;
    source.now.clientRequests = q * 2;
    source.now.saved = q * 3;
    window.Tick();
    if (q == 0) window.StartGraph();
    else {
      clock = clock.addSecs(60);
      window.AddChartPoints();
    }
  }
  EXPECT_EQ(window.lblCurrentAlarmCountPerSec->text(), "20");
  // Lets the chart lay out its legend before its scene items are read.
  QCoreApplication::processEvents();
  QStringList shown;
  // Collects every visible text item in the chart's scene, the legend labels among them, so each
  // series name must appear there in full.
  for (QGraphicsItem* item : window.ChartAutoStats->scene()->items()) {
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text != nullptr && text->isVisible())
      shown << text->toPlainText();
  }
  for (QLineSeries* s : window.series) EXPECT_TRUE(shown.contains(s->name())) << qPrintable(shown.join(u'|'));
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/metrics-window.png")));
}

}  // namespace
