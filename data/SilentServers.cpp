#include "data/SilentServers.h"

void SilentServers::NoteSilent(const std::string &name, Clock::time_point now) {
  std::lock_guard lock(lock_);
  std::erase_if(silentAt_, [now](const auto &entry) { return now - entry.second >= kWhile; });
  silentAt_[name] = now;
}

void SilentServers::NoteAnswered(const std::string &name) {
  std::lock_guard lock(lock_);
  silentAt_.erase(name);
}

std::vector<std::size_t> SilentServers::Order(const std::vector<std::string> &names,
                                              Clock::time_point now) const {
  std::vector<std::size_t> first, after;
  std::lock_guard lock(lock_);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto found = silentAt_.find(names[i]);
    const bool silent = found != silentAt_.end() && now - found->second < kWhile;
    (silent ? after : first).push_back(i);
  }
  first.insert(first.end(), after.begin(), after.end());
  return first;
}
