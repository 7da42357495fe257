// secret_test.cpp - kept secrets: whole, in a mapping a core file leaves out, gone when dropped.
#include "util/secret.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace vtr {
namespace {

// The VmFlags of the mapping of /proc/self/smaps that holds `where`; "none" when no mapping
// holds it.
std::string FlagsOfMappingAt(const void* where) {
  const auto at = reinterpret_cast<uintptr_t>(where);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {  // a mapping's first line
      inside = at >= from && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
  }
  return "none";
}

TEST(SecretTest, AKeptTextIsWholeInAMappingLeftOutOfACoreAndGoneWhenDropped) {
  const std::string page(5000, 'p');  // longer than a page
  for (const std::string& text : {std::string(), std::string("saddle"), page}) {
    SCOPED_TRACE(text.size());
    char* kept = ut_SecretKeep(text.data(), text.size());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept), text);
    EXPECT_NE(FlagsOfMappingAt(kept).find(" dd "), std::string::npos) << FlagsOfMappingAt(kept);
    EXPECT_NE(FlagsOfMappingAt(kept + text.size()).find(" dd "), std::string::npos);
    ut_SecretDrop(kept);
    EXPECT_EQ(FlagsOfMappingAt(kept), "none");
  }
  // Two kept texts are two blocks: dropping one leaves the other.
  char* a = ut_SecretKeep("first", 5);
  char* b = ut_SecretKeep("second", 6);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ut_SecretDrop(a);
  EXPECT_STREQ(b, "second");
  ut_SecretDrop(b);
  ut_SecretDrop(nullptr);
  EXPECT_EQ(ut_SecretKeep(nullptr, 3), nullptr);
}

}  // namespace
}  // namespace vtr
