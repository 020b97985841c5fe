#pragma once
#include <sql.h>
#include <sqlext.h>

#include <utility>

// Owned ODBC handles. Each frees its handle with SQLFreeHandle when it goes;
// a connection is disconnected first, which hands it back to the driver
// manager's pool. Move-only.
template <SQLSMALLINT Kind>
class OdbcHandle {
 public:
  OdbcHandle() = default;
  ~OdbcHandle() { Reset(); }
  OdbcHandle(OdbcHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  // Frees any handle held, then allocates a new one below `parent`
  // (SQL_NULL_HANDLE for an environment). False, holding nothing, on failure.
  bool Allocate(SQLHANDLE parent) {
    Reset();
    SQLHANDLE h = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(Kind, parent, &h))) return false;
    handle_ = h;
    return true;
  }
  void Reset() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(Kind, std::exchange(handle_, nullptr));
  }
  SQLHANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

 private:
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

using OdbcEnvironment = OdbcHandle<SQL_HANDLE_ENV>;
using OdbcStatement = OdbcHandle<SQL_HANDLE_STMT>;

// A connection handle that remembers whether it is connected, so that it is
// disconnected (returned to the pool) before it is freed.
class OdbcConnection {
 public:
  OdbcConnection() = default;
  ~OdbcConnection() { Reset(); }
  OdbcConnection(OdbcConnection&& other) noexcept
      : handle_(std::move(other.handle_)), connected_(std::exchange(other.connected_, false)) {}
  OdbcConnection& operator=(OdbcConnection&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::move(other.handle_);
      connected_ = std::exchange(other.connected_, false);
    }
    return *this;
  }
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  bool Allocate(SQLHENV env) {
    Reset();
    return handle_.Allocate(env);
  }
  void SetConnected() { connected_ = true; }
  bool Connected() const { return connected_; }
  void Reset() {
    if (connected_) SQLDisconnect(handle_.get());
    connected_ = false;
    handle_.Reset();
  }
  SQLHDBC get() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  OdbcHandle<SQL_HANDLE_DBC> handle_;
  bool connected_ = false;
};
