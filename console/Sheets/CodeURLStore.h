#pragma once
#include <string>

// The stored software-update URLs ("GETCODEURL_"). The real one goes
// through the network helper; tests use fakes.
class CodeURLStore {
 public:
  virtual ~CodeURLStore() = default;
  virtual std::string GetCodeURL() const = 0;
  virtual void SetGetCodeURL(const std::string& text) = 0;
};

// Over the process's network helper (nothing without one).
class NetworkCodeURLs final : public CodeURLStore {
 public:
  std::string GetCodeURL() const override;
  void SetGetCodeURL(const std::string& text) override;
};
