// os_logon_probe_main.cpp - vtr_pam_probe: one PAM check of the operating-system logon, for
// the tests that run it under pam_wrapper. Usage: vtr_pam_probe <service> <user>; the
// password is the first line of standard input. Prints the stack's texts as "note <text>"
// lines, then "rc=<code> user=<final user> why=<text>"; exits 0 when the check passed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/os_logon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vtr_pam_probe <service> <user>\n");
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  std::string user, why;
  int rc = vtr::plat_PamCheck(argv[1], argv[2], password.c_str(), &user, &why,
                              [](const char* text) { std::printf("note %s\n", text); });
  explicit_bzero(password.data(), password.size());
  std::printf("rc=%d user=%s why=%s\n", rc, user.c_str(), why.c_str());
  return rc == 0 ? 0 : 1;
}
