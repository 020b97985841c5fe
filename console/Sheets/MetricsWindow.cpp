/*
 * Builds the automation metrics window: a grid of rate and count labels, the switch buttons, a
 * five-series chart and its page buttons. A 2 s timer runs Tick, which passes the source's
 * snapshot through MetricsTick into rates_ and the labels. A one-minute timer appends rates_ from
 * the latest tick to every series, and ChartPager chooses which points the axes frame. showEvent
 * and closeEvent start and stop the tick timer; closing also stops the chart and the logging.
 */
#include "console/Sheets/MetricsWindow.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "console/Sheets/SheetTexts.h"

namespace {

// Must agree with MetricsTick's default two-second interval, since tick_ is default-constructed
// and divides its deltas by that.
constexpr int kTickMs = 2000;
// Both the chart timer's interval and one minute of x-axis in milliseconds, used for the tick
// count and the minimum span.
constexpr int kChartMs = 60000;

// QTime(hour, minute) has zero seconds and milliseconds, so 10:41:37.250 becomes 10:41:00.000 and
// points land on whole minutes.
QDateTime ToMinute(const QDateTime& t) {
  QDateTime m = t;
  m.setTime(QTime(t.time().hour(), t.time().minute()));
  return m;
}

}  // namespace

TfrmAutoMetrics::TfrmAutoMetrics(SheetHost& host, MetricsSource& source,
                                 std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), host_(host), source_(source), now_(std::move(now)) {
  setWindowTitle(QStringLiteral("Automation Metrics"));
  auto* layout = new QVBoxLayout(this);
  auto* stats = new QGroupBox(Tr(240, u"Automation Statistics"), this);
  auto* grid = new QGridLayout(stats);
  grid->addWidget(new QLabel(QStringLiteral("Rate Per Sec:"), stats), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Peak Rate:"), stats), 0, 2);
  int row = 1;
  // Places the caption in column 0, the rate in column 1 and, when peak is non-null, the peak in
  // column 2. The label pointers are passed by reference so the member fields themselves get
  // assigned. row is captured by reference and advances with each call.
  auto addRow = [&](const QString& caption, QLabel*& rate, QLabel** peak) {
    grid->addWidget(new QLabel(caption, stats), row, 0);
    rate = new QLabel(QStringLiteral("0"), stats);
    grid->addWidget(rate, row, 1);
    if (peak) {
      *peak = new QLabel(QStringLiteral("0"), stats);
      grid->addWidget(*peak, row, 2);
    }
    ++row;
  };
  addRow(Tr(270, u"Alarms Processed:"), lblCurrentAlarmCountPerSec, &lblMaxCurrentAlarmRate);
  addRow(QStringLiteral("Total Supervisions:"), lblTotalSupervisionsRate, &lblMaxSupervisionsRate);
  addRow(Tr(691, u"Auto Acked Alarms:"), lblAutoAckedAlarmsCntPerSec, &lblMaxACKRate);
  addRow(QStringLiteral("Saved Alarms:"), lblSavedAlarmsCntPerSec, &lblMaxSavedRate);
  addRow(QStringLiteral("Client Requests:"), lblClientRequestsCntPerSec, nullptr);
  addRow(QStringLiteral("Deleted Alarms:"), lblDeletedAlarmsCnt, nullptr);
  addRow(QStringLiteral("Auto Retry Alarms:"), lblAutoRetryAlarmsCnt, nullptr);
  addRow(QStringLiteral("Auto ACK Pending Alarms:"), lblNewAlarmCount, nullptr);
  addRow(Tr(642, u"Current Alarm Queue:"), lblAlarmQueueTotal, nullptr);
  addRow(QStringLiteral("Save Pending Alarms:"), lblUnsavedAlarmsCount, nullptr);
  addRow(QStringLiteral("To Be Deleted"), lblNeedsDeleteCount, nullptr);
  addRow(QStringLiteral("Current Open sockets"), lblOpenSocketsCnt, nullptr);
  addRow(QStringLiteral("Alarm Processing Time (sec):"), lblProcessingTimePerAlarmHiRes, nullptr);
  addRow(QStringLiteral("Super Processing Time (sec):"), lblProcessingTimePerSupervisionHiRes, nullptr);
  layout->addWidget(stats);

  auto* switches = new QHBoxLayout;
  switches->addWidget(new QLabel(QStringLiteral("Log Alarms to File"), this));
  btnLogFile = new QPushButton(QStringLiteral("Start"), this);
  lblLoggingNotification = new QLabel(QStringLiteral("Logging"), this);
  lblLoggingNotification->hide();
  btnClearStats = new QPushButton(Tr(692, u"Clear"), this);
  btnClearStats->setToolTip(Tr(693, u"Clear"));
  btnIn = new QPushButton(this);
  btnOut = new QPushButton(this);
  btnGraph = new QPushButton(Tr(223, u"Start Graph"), this);
  for (QWidget* w : std::initializer_list<QWidget*>{btnLogFile, lblLoggingNotification, btnClearStats, btnIn, btnOut, btnGraph})
    switches->addWidget(w);
  layout->addLayout(switches);

  auto* chart = new QChart;
  chart->legend()->setAlignment(Qt::AlignTop);
  axisX_ = new QDateTimeAxis(chart);
  axisX_->setFormat(QStringLiteral("hh:mm"));
  axisY_ = new QValueAxis(chart);
  axisY_->setLabelFormat(QStringLiteral("%i"));
  chart->addAxis(axisX_, Qt::AlignBottom);
  chart->addAxis(axisY_, Qt::AlignLeft);
  // The series order must match the indexes used by StartGraph and AddChartPoints: total, client
  // requests, auto ACKed, deleted, saved.
  const char* titles[5] = {"Total Alarms", "Client Requests", "Auto ACKed Alarms", "Deleted Alarms", "Saved Alarms"};
  const QColor colours[5] = {Qt::blue, Qt::magenta, QColor(0x00, 0xFF, 0x00), Qt::yellow, Qt::red};
  for (int i = 0; i < 5; ++i) {
    series[i] = new QLineSeries(chart);
    series[i]->setName(QString::fromLatin1(titles[i]));
    series[i]->setColor(colours[i]);
    series[i]->setPointsVisible(true);
    chart->addSeries(series[i]);
    series[i]->attachAxis(axisX_);
    series[i]->attachAxis(axisY_);
  }
  ChartAutoStats = new QChartView(chart, this);
  ChartAutoStats->setRenderHint(QPainter::Antialiasing);
  // Wide enough for the legend to name every series in full.
  const QFontMetrics legendMetrics(chart->legend()->font());
  int legendWidth = 0;
  // Per series: its name's width plus about two line heights for the marker and 12 pixels of
  // spacing. The minimum is 480 wide with 80 spare.
  for (QLineSeries* s : series) legendWidth += legendMetrics.horizontalAdvance(s->name()) + 2 * legendMetrics.height() + 12;
  ChartAutoStats->setMinimumSize(std::max(480, legendWidth + 80), 280);
  layout->addWidget(ChartAutoStats, 1);
  auto* pages = new QHBoxLayout;
  btnFirst = new QPushButton(QStringLiteral("First"), this);
  btnPrev = new QPushButton(QStringLiteral("Prev"), this);
  btnNext = new QPushButton(QStringLiteral("Next"), this);
  btnLast = new QPushButton(QStringLiteral("Last"), this);
  for (QPushButton* b : {btnFirst, btnPrev, btnNext, btnLast}) pages->addWidget(b);
  layout->addLayout(pages);

  timerAutoMetrics_ = new QTimer(this);
  timerAutoMetrics_->setInterval(kTickMs);
  timerCharting_ = new QTimer(this);
  timerCharting_->setInterval(kChartMs);
  connect(timerAutoMetrics_, &QTimer::timeout, this, &TfrmAutoMetrics::Tick);
  connect(timerCharting_, &QTimer::timeout, this, &TfrmAutoMetrics::AddChartPoints);
  connect(btnGraph, &QPushButton::clicked, this, [this] {
    // Whether the graph runs is read from the chart timer's state, so the button always toggles
    // the actual state.
    if (GraphRunning()) StopGraph();
    else StartGraph();
  });
  // Toggles from the source's current flag rather than from the button text.
  connect(btnLogFile, &QPushButton::clicked, this, [this] { SetAlarmLogging(!source_.LogAlarms()); });
  connect(btnClearStats, &QPushButton::clicked, this, &TfrmAutoMetrics::ClearStats);
  connect(btnIn, &QPushButton::clicked, this, [this] {
    // Stopping the listeners is an administrator's test.
    if (!host_.AdministratorLoggedIn()) return;
    source_.SetListenersRunning(!source_.ListenersRunning());
    ShowSwitches();
  });
  connect(btnOut, &QPushButton::clicked, this, [this] {
    if (!host_.AdministratorLoggedIn()) return;
    source_.SetAutomationServerRunning(!source_.AutomationServerRunning());
    ShowSwitches();
  });
  // Takes a pointer to a ChartPager member that moves the page, then redraws the axes for the new
  // page.
  auto page = [this](void (ChartPager::*move)()) {
    (pager_.*move)();
    ShowPage();
  };
  connect(btnFirst, &QPushButton::clicked, this, [page] { page(&ChartPager::First); });
  connect(btnPrev, &QPushButton::clicked, this, [page] { page(&ChartPager::Prev); });
  connect(btnNext, &QPushButton::clicked, this, [page] { page(&ChartPager::Next); });
  connect(btnLast, &QPushButton::clicked, this, [page] { page(&ChartPager::Last); });

  // Zeroing the engine counters before the first tick keeps the first deltas, taken from
  // MetricsTick's zeroed last snapshot, from spanning everything counted so far. StopGraph then
  // hides the chart and page buttons until the graph is started.
  ClearStats();
  ShowSwitches();
  timerAutoMetrics_->start();
  StopGraph();
}

bool TfrmAutoMetrics::GraphRunning() const { return timerCharting_->isActive(); }

void TfrmAutoMetrics::ShowSwitches() {
  const bool admin = host_.AdministratorLoggedIn();
  btnIn->setText(source_.ListenersRunning() ? QStringLiteral("Stop Incoming") : QStringLiteral("Start Incoming"));
  btnOut->setText(source_.AutomationServerRunning() ? QStringLiteral("Stop Outgoing")
                                                    : QStringLiteral("Start OutGoing"));
  btnIn->setEnabled(admin);
  btnOut->setEnabled(admin);
  const bool logging = source_.LogAlarms();
  btnLogFile->setText(logging ? QStringLiteral("Stop") : QStringLiteral("Start"));
  lblLoggingNotification->setVisible(logging);
}

void TfrmAutoMetrics::Tick() {
  // Kept in rates_ so the chart timer plots the latest tick's values instead of reading the source
  // again.
  rates_ = tick_.Apply(source_.Read());
  const MetricsRates& r = rates_;
  lblCurrentAlarmCountPerSec->setText(QString::number(r.processed));
  lblMaxCurrentAlarmRate->setText(QString::number(r.processedPeak));
  lblTotalSupervisionsRate->setText(QString::number(r.supervisions));
  lblMaxSupervisionsRate->setText(QString::number(r.supervisionsPeak));
  // %f prints six decimals.
  lblProcessingTimePerAlarmHiRes->setText(QString::asprintf("%f", r.alarmProcessingTime));
  lblProcessingTimePerSupervisionHiRes->setText(QString::asprintf("%f", r.superProcessingTime));
  lblAutoAckedAlarmsCntPerSec->setText(QString::number(r.autoAcked));
  lblMaxACKRate->setText(QString::number(r.autoAckedPeak));
  lblDeletedAlarmsCnt->setText(QString::number(r.deleted));
  lblAutoRetryAlarmsCnt->setText(QString::number(r.resent));
  lblSavedAlarmsCntPerSec->setText(QString::number(r.saved));
  lblMaxSavedRate->setText(QString::number(r.savedPeak));
  lblNewAlarmCount->setText(QString::number(r.unsent));
  lblUnsavedAlarmsCount->setText(QString::number(r.unsaved));
  // At -1 (no alarm queue) the label keeps its previous text.
  if (r.queueSize >= 0) lblAlarmQueueTotal->setText(QString::number(r.queueSize));
  lblNeedsDeleteCount->setText(QString::number(r.toBeDeleted));
  lblOpenSocketsCnt->setText(QString::number(r.openSockets));
  lblClientRequestsCntPerSec->setText(QString::number(r.clientRequests));
  // Run every tick so the switch texts and the administrator-only enabling follow the engine and
  // the login.
  ShowSwitches();
}

void TfrmAutoMetrics::AddPoint(QLineSeries* s, double value) {
  // The x value is the minute-truncated time from now_, in milliseconds since the epoch.
  s->append(static_cast<qreal>(ToMinute(now_()).toMSecsSinceEpoch()), value);
}

void TfrmAutoMetrics::StartGraph() {
  btnGraph->setText(Tr(563, u"Stop Graph"));
  // Each start begins a fresh chart holding one point of the current rates, shown on the last
  // page.
  for (QLineSeries* s : series) s->clear();
  AddPoint(series[0], static_cast<double>(rates_.processed));
  AddPoint(series[1], static_cast<double>(rates_.clientRequests));
  AddPoint(series[2], static_cast<double>(rates_.autoAcked));
  AddPoint(series[3], static_cast<double>(rates_.deleted));
  AddPoint(series[4], static_cast<double>(rates_.saved));
  timerCharting_->start();
  ChartAutoStats->show();
  for (QPushButton* b : {btnFirst, btnPrev, btnNext, btnLast}) b->show();
  // series[0]'s count stands for all five, since every series gets exactly one point per call.
  pager_.SetPointCount(series[0]->count());
  pager_.Last();
  ShowPage();
}

void TfrmAutoMetrics::AddChartPoints() {
  AddPoint(series[0], static_cast<double>(rates_.processed));
  AddPoint(series[1], static_cast<double>(rates_.clientRequests));
  AddPoint(series[2], static_cast<double>(rates_.autoAcked));
  AddPoint(series[3], static_cast<double>(rates_.deleted));
  AddPoint(series[4], static_cast<double>(rates_.saved));
  pager_.SetPointCount(series[0]->count());
  pager_.Last();
  ShowPage();
}

void TfrmAutoMetrics::ShowPage() {
  const int first = pager_.FirstIndex(), last = pager_.LastIndex();
  // A FirstIndex of -1 means there are no points, so the axes are left as they are.
  if (first < 0) return;
  const qreal from = series[0]->at(first).x();
  // At least one minute wide, so a single point at 10:41 gets the range 10:41 to 10:42.
  const qreal to = std::max(series[0]->at(last).x(), from + kChartMs);
  // One labelled tick a minute.
  axisX_->setTickCount(static_cast<int>((to - from) / kChartMs) + 1);
  axisX_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(from)),
                   QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(to)));
  qreal top = 1;
  // The height comes from every point of every series, not only the current page, with a floor of
  // 1; a largest value of 7 gives the range 0 to 8.
  for (QLineSeries* s : series)
    for (const QPointF& p : s->points()) top = std::max(top, p.y());
  axisY_->setRange(0, top + 1);
}

void TfrmAutoMetrics::StopGraph() {
  // The points stay in the series; only the next StartGraph clears them.
  timerCharting_->stop();
  ChartAutoStats->hide();
  for (QPushButton* b : {btnFirst, btnPrev, btnNext, btnLast}) b->hide();
  btnGraph->setText(Tr(223, u"Start Graph"));
}

void TfrmAutoMetrics::SetAlarmLogging(bool on) {
  source_.SetLogAlarms(on);
  ShowSwitches();
}

// Only the engine's counters are cleared; the peaks held in tick_ stay.
void TfrmAutoMetrics::ClearStats() { source_.Clear(); }

void TfrmAutoMetrics::showEvent(QShowEvent* event) {
  // The timer is stopped by closeEvent, so showing the window again restarts it.
  if (!timerAutoMetrics_->isActive()) timerAutoMetrics_->start();
  ShowSwitches();
  QWidget::showEvent(event);
}

void TfrmAutoMetrics::closeEvent(QCloseEvent* event) {
  timerAutoMetrics_->stop();
  StopGraph();
  // Closing always turns alarm logging off.
  SetAlarmLogging(false);
  QWidget::closeEvent(event);
}
