// join_test.cpp - the join rule: which second connections may join the open database, that
// no password is kept in the clear, and that a refusal answers and posts 53.
#include "driver/join.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/log_capture.h"
#include "util/alloc.h"

namespace vtr {
namespace {

// Checks who may join an open shared login, and that the password shows up neither in the record
// nor in what is logged or posted. The first test opens a fresh SharedLogin with the same
// credentials for each row, then tries one joining connect; the second follows records through
// reopening, clearing and a failed allocation. Holds compares raw bytes at each offset, since a
// record is not one zero-terminated text that a string search could cover.
bool Holds(const void* object, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  const auto* p = static_cast<const char*>(object);
  // Written as i + n <= size so that a text longer than the object gives no passes; size - n would
  // wrap round, both being size_t.
  for (size_t i = 0; i + n <= size; ++i)
    if (std::memcmp(p + i, text, n) == 0) return true;
  return false;
}

TEST(JoinRule, SecondConnectionsAgainstTheFirst) {
  const struct {
    bool keepPassword;
    const char* database;
    const char* user;
    const char* password;
    ErrorCode expected;
  } cases[] = {
      {false, "stores", "scott", "tiger", ERR_SUCCESS},
      {false, "STORES", "scott", "other", ERR_SUCCESS},  // password not asked for
      {false, "stores", "SCOTT", "tiger", ERR_08004},    // the user exactly
      {false, "stores", "scott ", "tiger", ERR_08004},
      {false, "stores", "", "tiger", ERR_08004},
      {false, "stores", nullptr, "tiger", ERR_08004},
      {false, "other", "scott", "tiger", ERR_08004},
      {false, nullptr, "scott", "tiger", ERR_08004},
      {true, "stores", "scott", "tiger", ERR_SUCCESS},
      {true, "Stores", "scott", "tiger", ERR_SUCCESS},
      {true, "stores", "scott", "tigeR", ERR_08004},
      {true, "stores", "scott", "tige", ERR_08004},
      {true, "stores", "scott", "", ERR_08004},
      {true, "stores", "scott", nullptr, ERR_08004},
      {true, "stores", "adams", "tiger", ERR_08004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.user ? c.user : "(null)") << "/"
                                    << (c.password ? c.password : "(null)") << "@"
                                    << (c.database ? c.database : "(null)") << " keep "
                                    << c.keepPassword);
    SharedLogin login{};
    ASSERT_EQ(DRV_JoinOpen(&login, "stores", "scott", "tiger", c.keepPassword), ERR_SUCCESS);
    // The search covers the record's own bytes, digest included, and not the user and database
    // texts, which the record merely points to.
    EXPECT_FALSE(Holds(&login, sizeof login, "tiger")) << "no clear password in the record";
    ErrorList errors{};
    LogCapture log;
    EXPECT_EQ(DRV_JoinCheck(&login, c.database, c.user, c.password, &errors), c.expected);
    // A refusal posts one entry and a join none, so this also catches a check that goes on after
    // its first mismatch.
    EXPECT_EQ(ERR_Count(&errors), c.expected == ERR_SUCCESS ? 0u : 1u);
    if (errors.first) {
      EXPECT_STREQ(errors.first->sqlState, "08004");
      // The client learns why and what the agent section needs; never a password.
      const std::string text = errors.first->text;
      EXPECT_NE(text.find("the agent holds database stores open ("), std::string::npos) << text;
      EXPECT_NE(text.find("ReUse = ifsame database, ifsame user"), std::string::npos) << text;
      EXPECT_EQ(text.find("tiger"), std::string::npos) << text;
    }
    EXPECT_FALSE(log.Has("tiger")) << log.Text();
    // Rows with a null or empty password are left out: there is no text to look for, and an empty
    // one is part of any text.
    if (c.password && c.password[0]) {
      EXPECT_FALSE(log.Has(c.password)) << log.Text();
    }
    ERR_Clear(&errors);
    DRV_JoinClear(&login);
  }
}

TEST(JoinRule, SaltedPerOpeningAndClosedAfterClear) {
  SharedLogin a{}, b{};
  ASSERT_EQ(DRV_JoinOpen(&a, "db", "u", "secret", true), ERR_SUCCESS);
  ASSERT_EQ(DRV_JoinOpen(&b, "db", "u", "secret", true), ERR_SUCCESS);
  // The same password went into both records, so the difference between the digests has to come
  // from the salt.
  EXPECT_NE(std::memcmp(a.digest, b.digest, sizeof a.digest), 0) << "a salt per opening";
  // A null password is the empty one on both sides.
  ASSERT_EQ(DRV_JoinOpen(&b, "db", "u", nullptr, true), ERR_SUCCESS);
  EXPECT_EQ(DRV_JoinCheck(&b, "db", "u", "", nullptr), ERR_SUCCESS);
  EXPECT_EQ(DRV_JoinCheck(&b, "db", "u", "x", nullptr), ERR_08004);
  DRV_JoinClear(&a);
  // Clearing zeroed open, so the right credentials are refused as well; DRV_JoinCheck returns
  // before it would touch the freed texts.
  EXPECT_EQ(DRV_JoinCheck(&a, "db", "u", "secret", nullptr), ERR_08004) << "nothing open";
  EXPECT_EQ(DRV_JoinCheck(nullptr, "db", "u", "secret", nullptr), ERR_08004);
  DRV_JoinClear(&b);
  // The cleared record is opened again with allocation made to fail, which has to end in ERR_S1001
  // with the record cleared once more.
  ut_FailAllocAfter(1);
  EXPECT_EQ(DRV_JoinOpen(&a, "db", "u", "secret", true), ERR_S1001);
  ut_FailAllocAfter(0);
  EXPECT_EQ(a.open, 0);
  EXPECT_EQ(DRV_JoinCheck(&a, "db", "u", "secret", nullptr), ERR_08004);
  DRV_JoinClear(&a);
}

}  // namespace
}  // namespace vtr
