// digest_test.cpp - salted digests: made and checked, wrong secrets refused, a new salt each
// time, digests written earlier (and by other methods) still checked, texts that are no
// digest refused, and the comparison's answers.
#include "util/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vtr {
namespace {

std::string Make(const char* secret, UtDigestUse use = UtDigestUse::Stored) {
  char out[kUtDigestSize];
  EXPECT_TRUE(ut_MakeDigest(secret, out, sizeof out, use));
  return out;
}

TEST(SaltedDigest, MadeAndChecked) {
  const struct {
    const char* secret;
    const char* given;
    bool matches;
  } cases[] = {
      {"pw one", "pw one", true},
      {"pw one", "pw two", false},
      {"pw one", "PW ONE", false},
      {"pw one", "pw on", false},
      {"pw one", "pw one ", false},
      {"pw one", "", false},
      {"pw one", nullptr, false},
      {"", "", true},
      {nullptr, "", true},  // no secret is the empty one
      {"", "x", false},
      {"\xC3\xA4\xC3\xB6 long enough to pass any short-key path of the method",
       "\xC3\xA4\xC3\xB6 long enough to pass any short-key path of the method", true},
  };
  for (const auto& c : cases) {
    for (UtDigestUse use : {UtDigestUse::Stored, UtDigestUse::InMemory}) {
      SCOPED_TRACE(testing::Message() << (c.secret ? c.secret : "(null)") << " / "
                                      << (c.given ? c.given : "(null)") << " / "
                                      << (use == UtDigestUse::Stored ? "stored" : "in memory"));
      const std::string digest = Make(c.secret, use);
      ASSERT_TRUE(ut_IsDigest(digest.c_str())) << digest;
      if (c.secret && c.secret[0]) {
        EXPECT_EQ(digest.find(c.secret), std::string::npos) << "the secret is not in the text";
      }
      EXPECT_EQ(ut_DigestMatches(digest.c_str(), c.given), c.matches);
      EXPECT_FALSE(ut_DigestMatches(digest.c_str(), digest.c_str()))
          << "the digest is no password";
    }
  }
}

TEST(SaltedDigest, ANewSaltEachTime) {
  const std::string a = Make("same"), b = Make("same");
  EXPECT_NE(a, b);
  EXPECT_TRUE(ut_DigestMatches(a.c_str(), "same"));
  EXPECT_TRUE(ut_DigestMatches(b.c_str(), "same"));
}

TEST(SaltedDigest, DigestsWrittenEarlierStillCheck) {
  // Digests of "pw one" as stores wrote them before (the meeting store's yescrypt rows) and
  // as another current method of the library writes them.
  const char* const stored[] = {
      "$y$j9T$YzuvSJdmZalxZ0zkISpOu/$v2wEPJYXaJQbX713BrjNBj0fASefb9e9.YoNaA2Q2A7",
      "$6$JyyZA/saU4IbDU/d$DFZ625RbTf6ysak7.ugA0mfMe1AnZQuzduMevpFXAVWLlDv1jmN7hYWzAVnuE."
      "niA9Cx.Ky2.c3UVzn1r/Hpz0",
  };
  for (const char* digest : stored) {
    SCOPED_TRACE(digest);
    EXPECT_TRUE(ut_IsDigest(digest));
    EXPECT_TRUE(ut_DigestMatches(digest, "pw one"));
    EXPECT_FALSE(ut_DigestMatches(digest, "pw two"));
    // One changed character of the stored text: no longer the digest of the password.
    std::string changed = digest;
    changed.back() = changed.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(ut_DigestMatches(changed.c_str(), "pw one"));
  }
}

TEST(SaltedDigest, TextsThatAreNoDigest) {
  for (const char* text : {"", "plain", "$", "$zz$abc$def", "*0", "pw one", "ab"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ut_IsDigest(text));
    EXPECT_FALSE(ut_DigestMatches(text, text));
  }
  // A bare setting names a method but holds no digest: nothing matches it.
  for (const char* given : {"", "$y$", "pw one"}) EXPECT_FALSE(ut_DigestMatches("$y$", given));
  EXPECT_FALSE(ut_IsDigest(nullptr));
  EXPECT_FALSE(ut_DigestMatches(nullptr, ""));
  char small[8];
  EXPECT_FALSE(ut_MakeDigest("pw", small, sizeof small));
  EXPECT_STREQ(small, "") << "a refused digest leaves the buffer empty";
  EXPECT_FALSE(ut_MakeDigest("pw", nullptr, 0));
}

TEST(SameSecret, WholeLengthComparison) {
  using namespace std::string_literals;
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"xbc", "abc", false},
      {"ab", "abc", false},
      {"abc", "ab", false},
      {"a\0b"s, "a\0c"s, false},  // bytes past an embedded zero count
      {"a\0"s, "a"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ut_SameSecret(c.a, c.b), c.same) << c.a.size() << "/" << c.b.size();
  }
}

}  // namespace
}  // namespace vtr
