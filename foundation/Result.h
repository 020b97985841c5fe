#pragma once
#include <utility>

// The answer of a call between our own modules: what happened, as a named
// enum of the module (`Status`, whose kOk says the call did what it was
// asked), and, only then, the value it gives. A switch over status() warns
// on a case it misses, so no caller takes one failure for another.
//
//   Result<DbStatus, DbId> id = qm.SaveSessionRequest(rec, 0);
//   if (!id.Ok()) return id.status();
//   Use(id.Value());
template <typename Status, typename T>
class Result {
 public:
  // kOk with `value`.
  Result(T value) : status_(Status::kOk), value_(std::move(value)) {}
  // A failure: `status` is not kOk, and there is no value.
  Result(Status status) : status_(status) {}

  bool Ok() const { return status_ == Status::kOk; }
  Status status() const { return status_; }
  // The value; requires Ok() (a failure holds T's default).
  const T& Value() const { return value_; }

 private:
  Status status_;
  T value_{};
};
