#pragma once
#include <QDateTime>
#include <QWidget>
#include <functional>

#include "console/Sheets/MetricsSource.h"
#include "console/Sheets/MetricsTick.h"
#include "console/Sheets/SheetHost.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QTimer;
class QDateTimeAxis;
class QValueAxis;

// The automation metrics window: the engine's alarm rates with their
// peaks, queue counts and open sockets every 2 s, a chart of five series
// with one point a minute, five points a page, and three test switches
// (alarm logging; the listeners and the automation server, for an
// administrator only). The main window shows the one instance from the
// Tools menu; closing hides it and stops the chart and the logging.
// `host` and `source` must outlive it; `now` gives the chart's times.
class TfrmAutoMetrics final : public QWidget {
 public:
  TfrmAutoMetrics(SheetHost& host, MetricsSource& source,
                  std::function<QDateTime()> now = &QDateTime::currentDateTime,
                  QWidget* parent = nullptr);

  // One tick of the 2 s timer.
  void Tick();
  void StartGraph();
  void StopGraph();
  // One tick of the chart's minute timer.
  void AddChartPoints();
  void SetAlarmLogging(bool on);
  void ClearStats();
  bool GraphRunning() const;
  const ChartPager& Pager() const { return pager_; }

  QLabel* lblCurrentAlarmCountPerSec;
  QLabel* lblMaxCurrentAlarmRate;
  QLabel* lblTotalSupervisionsRate;
  QLabel* lblMaxSupervisionsRate;
  QLabel* lblAutoAckedAlarmsCntPerSec;
  QLabel* lblMaxACKRate;
  QLabel* lblSavedAlarmsCntPerSec;
  QLabel* lblMaxSavedRate;
  QLabel* lblClientRequestsCntPerSec;
  QLabel* lblDeletedAlarmsCnt;
  QLabel* lblAutoRetryAlarmsCnt;
  QLabel* lblNewAlarmCount;
  QLabel* lblAlarmQueueTotal;
  QLabel* lblUnsavedAlarmsCount;
  QLabel* lblNeedsDeleteCount;
  QLabel* lblOpenSocketsCnt;
  QLabel* lblProcessingTimePerAlarmHiRes;
  QLabel* lblProcessingTimePerSupervisionHiRes;
  QLabel* lblLoggingNotification;
  QPushButton* btnLogFile;
  QPushButton* btnClearStats;
  QPushButton* btnIn;
  QPushButton* btnOut;
  QPushButton* btnGraph;
  QPushButton* btnFirst;
  QPushButton* btnPrev;
  QPushButton* btnNext;
  QPushButton* btnLast;
  QChartView* ChartAutoStats;
  QLineSeries* series[5];  // Total, Client Requests, Auto ACKed, Deleted, Saved

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ShowSwitches();
  void ShowPage();
  void AddPoint(QLineSeries* s, double value);

  SheetHost& host_;
  MetricsSource& source_;
  std::function<QDateTime()> now_;
  MetricsTick tick_;
  MetricsRates rates_;
  ChartPager pager_;
  QTimer* timerAutoMetrics_;
  QTimer* timerCharting_;
  QDateTimeAxis* axisX_;
  QValueAxis* axisY_;
};
