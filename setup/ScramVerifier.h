#pragma once
#include <string>

// The SCRAM-SHA-256 verifier of `password` for the login `user`, as the
// server stores it ("SCRAM-SHA-256$4096:salt$storedkey:serverkey"), made by
// libpq with a fresh random salt and no connection to any server. A role's
// password set from it can be checked but not read back. "" on failure.
std::string MakeScramVerifier(const std::string& password, const std::string& user);
