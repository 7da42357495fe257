// digest.h - salted password digests for the stand-in's user tables.
//
// Passwords are never stored: a user row keeps the system's crypt(3) digest with a fresh
// random salt (the library's preferred method), checked in constant time by crypt itself.
#pragma once
#include <string>

namespace vtr::sim {

// The digest of password with a new salt; empty when the library refuses.
std::string MakeDigest(const std::string& password);
// True when password matches digest.
bool CheckDigest(const std::string& password, const std::string& digest);
// Zeroes a string's whole buffer and empties it: a password's copy once its login is done.
void WipeString(std::string& s);

}  // namespace vtr::sim
