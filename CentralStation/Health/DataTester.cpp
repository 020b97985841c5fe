#include "CentralStation/Health/DataTester.h"

#include <new>

#include "data/QueryMaker.h"
#include "foundation/Trace.h"
#include "platform/Sinks.h"

platform::InstanceSlot<DataTester> gpDataTester;

namespace {

// Each test connects anew: a server gone silent fails it within the login
// time-out (5 s a server of the data source), where a call on a kept
// connection would wait for the silent-peer bound and then connect anew.
class QueryMakerTestTarget final : public DatabaseTestTarget {
 public:
  bool TestConnect2(int& mirror) override {
    queryMaker_.DropIdleConnections();
    return queryMaker_.CheckMirrorStatus(mirror);
  }
  std::string LastFailure() const override { return queryMaker_.LastFailure(); }

 private:
  QueryMaker queryMaker_;
};

}  // namespace

std::shared_ptr<DatabaseTestTarget> MakeQueryMakerTestTarget() {
  try {
    return std::make_shared<QueryMakerTestTarget>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

DataTester::DataTester(const TesterTiming& timing, DatabaseTestTargetFactory factory)
    : factory_(std::move(factory)),
      runner_("DBTest", timing,
              TesterRunner::Hooks{[this](const TestRun& run) { HandleDatabaseThread(run); },
                                  [this] {
                                    connected_.store(0);
                                    mirror_.store(0);
                                    SetFailure("the database test did not end");
                                    target_.reset();
                                  },
                                  nullptr, nullptr}) {
  gpDataTester.Claim(this);
  StartPeriodicTesting();
}

DataTester::~DataTester() {
  StopPeriodicTesting();
  connected_.store(0);
  mirror_.store(0);
  gpDataTester.Release(this);
}

void DataTester::StopPeriodicTesting() {
  runner_.StopPeriodicTesting();
  runner_.WithRunLock([this] { target_.reset(); });
}

// Runs on the test thread; everything of the tester is touched only inside
// the run's commits, which are dropped once the run was abandoned.
void DataTester::HandleDatabaseThread(const TestRun& run) {
  std::shared_ptr<DatabaseTestTarget> target;
  DatabaseTestTargetFactory factory;
  if (!run.Commit([&] {
        target = target_;
        if (target == nullptr) factory = factory_;
      })) {
    return;
  }
  if (target == nullptr && factory) {
    target = factory();
    if (!run.Commit([&] { target_ = target; })) return;
  }
  int mirror = 0;
  const bool passed = target != nullptr && target->TestConnect2(mirror);
  const std::string failure =
      passed ? std::string() : target != nullptr ? target->LastFailure() : "no database access";
  run.Finish(
      [&] {
        SetFailure(failure);
        if (target != nullptr) QueryMaker::setDBValid(passed);
        connected_.store(passed ? 1 : 0);
        mirror_.store(passed ? mirror : 0);
        testsDone_.fetch_add(1);
      },
      !passed);
}

std::string DataTester::GetFailure() const {
  std::lock_guard lock(failureLock_);
  return failure_;
}

void DataTester::SetFailure(std::string failure) {
  {
    std::lock_guard lock(failureLock_);
    if (failure == failure_) return;
    failure_ = failure;
  }
  if (failure.empty()) return;
  // The reason is one line (QueryMaker::LastFailure), so that the journal
  // keeps it whole.
  const std::string line = "CenSta: Database error: " + failure;
  TracePrintf(0, "%s", line.c_str());
  platform::PostServiceText(line);
}
