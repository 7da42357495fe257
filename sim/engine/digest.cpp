// digest.cpp - password digests over libcrypt.
#include "engine/digest.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace vtr::sim {

namespace {

// crypt_r of text under setting; empty when the library refuses.
std::string Crypt(const std::string& text, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(text.c_str(), setting, data.get());
  std::string digest = out && out[0] != '*' ? out : "";
  explicit_bzero(data.get(), sizeof(crypt_data));  // the library's scratch of the password
  return digest;
}

}  // namespace

std::string MakeDigest(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt)) return {};
  return Crypt(password, salt);
}

void WipeString(std::string& s) {
  explicit_bzero(s.data(), s.capacity());
  s.clear();
}

namespace {

bool SameText(const std::string& a, const std::string& b) {  // constant time for one length
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The last check that matched: the user's digest, and the password's digest under a cheap
// method with a salt of this process. A program that logs in again with the same password
// (a driver opens a session per statement) is answered by that cheap digest instead of the
// user's costly one, which used to cost more than reading 100,000 rows for every statement.
// It holds no password, only digests, like the user table.
struct Verified {
  std::mutex lock;
  std::string setting;  // the cheap method's salt, made once
  std::string digest;   // the user's digest that matched
  std::string quick;    // the password under setting
};

Verified& LastVerified() {
  static Verified v;
  return v;
}

std::string QuickDigest(Verified& v, const std::string& password) {
  if (v.setting.empty()) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$5$", 1000, nullptr, 0, salt, sizeof salt)) return {};
    v.setting = salt;
  }
  return Crypt(password, v.setting.c_str());
}

}  // namespace

bool CheckDigest(const std::string& password, const std::string& digest) {
  if (digest.empty() || digest[0] == '*') return false;
  Verified& v = LastVerified();
  std::lock_guard<std::mutex> hold(v.lock);
  const std::string quick = QuickDigest(v, password);
  if (!quick.empty() && SameText(digest, v.digest) && SameText(quick, v.quick)) return true;
  const std::string out = Crypt(password, digest.c_str());
  if (out.empty() || !SameText(out, digest)) return false;
  v.digest = digest;
  v.quick = quick;
  return true;
}

}  // namespace vtr::sim
