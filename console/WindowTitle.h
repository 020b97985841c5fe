#pragma once
#include <cstdint>
#include <string>

// The pieces of the main window's caption.
struct TitleInputs {
  std::u16string product;  // empty: "Zarn-PC"
  int enterpriseMode = 0;
  int directMode = 0;
  bool supervisor = false;
  bool monitor = false;
  bool hasLink = false;    // the network-service link object exists
  std::uint16_t city = 0;
  std::uint16_t csid = 0;
  std::uint16_t account = 0;
};

// Product, " Beta" (enterprise mode 2), the identity (city as 2 hex
// digits, CSID as 3 hex digits in direct mode and 2 otherwise, account as
// 4 hex digits; empty without the link), " Enterprise" / " Ten Digit",
// " Supervisor" / " Supv." and " Monitor".
std::u16string BuildWindowTitle(const TitleInputs& in);
