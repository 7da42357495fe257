// logon_fixture.h - test fixture of the operating-system logon: a folder with a PAM
// service of pam_matrix lines and its password file, and passwd and group files, used by
// a program started under pam_wrapper and nss_wrapper (preloaded) with Apply's settings.
//
// Header only; the tests that include it get the wrapper paths from CMake
// (VTR_WRAPPER_DEFINITIONS).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "util/env.h"

namespace vtr {
namespace testing_logon {

class LogonFiles {
 public:
  // `dir` must exist; the files go there (pam.d/, passdb, passwd, group).
  explicit LogonFiles(std::string dir) : dir_(std::move(dir)) {
    ::mkdir((dir_ + "/pam.d").c_str(), 0755);
    passwd_ = "root:x:0:0:root:/root:/bin/sh\n";
    group_ = "root:x:0:\nsudo:x:27:\n";
  }

  // A user; a password empty stays out of the password file (no logon possible).
  void AddUser(const std::string& name, uid_t uid, gid_t gid, const std::string& password,
               const std::string& service) {
    passwd_ += name + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) + ":" + name +
               ":/nonexistent:/bin/false\n";
    if (!password.empty()) passdb_ += name + ":" + password + ":" + service + "\n";
  }
  void AddGroup(const std::string& name, gid_t gid, const std::string& members = "") {
    group_ += name + ":x:" + std::to_string(gid) + ":" + members + "\n";
  }
  // The same lines for every test: pam_matrix with the password file of the program's own
  // environment (PAM_MATRIX_PASSWD, set by Apply). pam_wrapper copies each program's
  // service folder into one of a few shared temporary folders, and two programs that start
  // at the same moment can end up with one folder, each reading the service file that the
  // other copied last; a service text that never differs between tests cannot mix them.
  static std::string SharedMatrixStack() {
    return "auth required " VTR_PAM_MATRIX_MODULE "\naccount required " VTR_PAM_MATRIX_MODULE
           "\n";
  }
  // The lines of pam_matrix for the auth and account steps.
  std::string MatrixAuth() const { return "auth required " VTR_PAM_MATRIX_MODULE " passdb=" + PassDb() + "\n"; }
  std::string MatrixAccount() const {
    return "account required " VTR_PAM_MATRIX_MODULE " passdb=" + PassDb() + "\n";
  }
  // A service of its own lines; Service(name) alone: pam_matrix for both steps.
  void Service(const std::string& name, const std::string& lines = "") {
    services_.emplace_back(name, lines.empty() ? MatrixAuth() + MatrixAccount() : lines);
  }
  void Write() const {
    WriteText(PassDb(), passdb_);
    WriteText(dir_ + "/passwd", passwd_);
    WriteText(dir_ + "/group", group_);
    // What PAM falls back to for a service without a file: nothing passes.
    WriteText(dir_ + "/pam.d/other", "auth required " VTR_PAM_MODULE_DIR "/pam_deny.so\n"
                                     "account required " VTR_PAM_MODULE_DIR "/pam_deny.so\n");
    for (const auto& [name, lines] : services_) WriteText(dir_ + "/pam.d/" + name, lines);
    // The responses the conversation hands over are the module's to free; the test modules
    // of pam_wrapper keep them, which is no leak of ours.
    WriteText(dir_ + "/lsan.supp", "leak:plat_PamConversation\n");
  }
  // The settings of a program that runs under the wrappers with these files.
  void Apply(std::vector<std::string>& env, bool withNss = true) const {
    std::string preload = VTR_PAM_WRAPPER_LIB;
    if (withNss) preload += std::string(":") + VTR_NSS_WRAPPER_LIB;
    ut_EnvSet(env, "LD_PRELOAD", preload.c_str());
    ut_EnvSet(env, "PAM_WRAPPER", "1");
    ut_EnvSet(env, "PAM_WRAPPER_SERVICE_DIR", (dir_ + "/pam.d").c_str());
    ut_EnvSet(env, "PAM_MATRIX_PASSWD", PassDb().c_str());  // for SharedMatrixStack
    if (withNss) {
      ut_EnvSet(env, "NSS_WRAPPER_PASSWD", (dir_ + "/passwd").c_str());
      ut_EnvSet(env, "NSS_WRAPPER_GROUP", (dir_ + "/group").c_str());
    }
    // The wrappers load the real libraries with RTLD_DEEPBIND, which the sanitizer's runtime
    // cannot serve; their switches load them plainly (the variable pam_wrapper reads is
    // named after uid_wrapper's).
    ut_EnvSet(env, "UID_WRAPPER_DISABLE_DEEPBIND", "1");
    ut_EnvSet(env, "PAM_WRAPPER_DISABLE_DEEPBIND", "1");
    ut_EnvSet(env, "NSS_WRAPPER_DISABLE_DEEPBIND", "1");
    // A preloaded library comes before the sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan && *asan ? asan : "detect_leaks=1") +
                                ":verify_asan_link_order=0";
    ut_EnvSet(env, "ASAN_OPTIONS", options.c_str());
    ut_EnvSet(env, "LSAN_OPTIONS", ("suppressions=" + dir_ + "/lsan.supp").c_str());
  }
  std::string PassDb() const { return dir_ + "/passdb"; }

 private:
  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
  }
  std::string dir_;
  std::string passdb_, passwd_, group_;
  std::vector<std::pair<std::string, std::string>> services_;
};

}  // namespace testing_logon
}  // namespace vtr
