// attrlist_test.cpp - connect-string lists: the brace rule, the unbraced '=' rule, order
// and replacement, the piece limit, and formatting that parses back to the same pairs.
#include "odbcshell/attrlist.h"

#include <gtest/gtest.h>

namespace vtr {
namespace {

struct ParseCase {
  const char* text;
  const char* key;
  const char* value;  // null: the pair must have no value; "<absent>": no such pair
};

TEST(AttrListTest, ParsesValuesByTheBraceAndEqualsRules) {
  const ParseCase cases[] = {
      {"DSN=a;UID=u;PWD=p", "PWD", "p"},
      {"PWD={a;b=c}", "PWD", "a;b=c"},     // braced: ; and = kept
      {"PWD={x}}y};UID=u", "PWD", "x}y"},  // "}}" is one brace
      {"PWD={x}}y};UID=u", "UID", "u"},
      {"Options=a=b;UID=u", "Options", "a"},     // unbraced: cut at the next '='
      {";;DSN=a;;", "DSN", "a"},                 // empty pieces skipped
      {"Flag;DSN=a", "Flag", nullptr},           // a piece without '='
      {"dsn=a;DSN=b", "DSN", "b"},               // the later piece wins, names ignore case
      {" DSN = a ;UID=u", "DSN", " a "},         // names trimmed, values kept whole
      {"PWD={open;UID=u", "PWD", "open;UID=u"},  // an unclosed brace runs to the end
      {"PWD={a}junk;UID=u", "UID", "u"},         // text after a closing brace dropped
      {"=v;DSN=a", "", "<absent>"},              // no name: dropped
  };
  for (const ParseCase& c : cases) {
    AttrList list;
    AttrList_Parse(&list, c.text);
    const AttrPair* p = AttrList_Find(list, c.key);
    if (c.value && std::string(c.value) == "<absent>") {
      EXPECT_EQ(p, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.text;
    if (!c.value) {
      EXPECT_FALSE(p->value.has_value()) << c.text;
    } else {
      ASSERT_TRUE(p->value.has_value()) << c.text;
      EXPECT_EQ(*p->value, c.value) << c.text;
    }
  }
}

TEST(AttrListTest, SetReplacesInPlaceAndAppendsNewNames) {
  AttrList list;
  AttrList_Parse(&list, "DSN=a;UID=u;Driver=d");
  EXPECT_EQ(AttrList_Set(&list, "uid", std::string_view("v")), 1u);
  EXPECT_EQ(AttrList_Set(&list, "Host", std::string_view("h")), 3u);
  AttrList_Remove(&list, "driver");
  EXPECT_EQ(AttrList_Format(list), "DSN=a;UID=v;Host=h");
  EXPECT_FALSE(AttrList_Get(list, "Driver").has_value());
}

TEST(AttrListTest, KeepsAtMostTheFirstHundredPieces) {
  std::string text;
  for (int i = 0; i < 120; ++i) text += "K" + std::to_string(i) + "=v;";
  AttrList list;
  AttrList_Parse(&list, text);
  EXPECT_EQ(list.pairs().size(), kAttrListMaxPieces);
  EXPECT_TRUE(AttrList_Find(list, "K99"));
  EXPECT_FALSE(AttrList_Find(list, "K100"));
}

TEST(AttrListTest, FormattedValuesParseBackWhole) {
  const char* values[] = {"plain", "a;b", "x=y", "{braced}", "}", "a}}b", " edge "};
  for (const char* v : values) {
    AttrList list;
    AttrList_Set(&list, "PWD", std::string_view(v));
    AttrList_Set(&list, "UID", std::string_view("u"));
    AttrList back;
    AttrList_Parse(&back, AttrList_Format(list));
    ASSERT_EQ(back.pairs().size(), 2u) << v << " -> " << AttrList_Format(list);
    EXPECT_EQ(AttrList_Get(back, "PWD").value_or("<none>"), v) << AttrList_Format(list);
    EXPECT_EQ(AttrList_Get(back, "UID").value_or("<none>"), "u");
  }
}

TEST(AttrListTest, TraceFormLeavesPasswordsOut) {
  AttrList list;
  AttrList_Parse(&list, "DSN=a;PWD={s;e=cret};UID=u;Password=other");
  std::string traced = AttrList_FormatForTrace(list);
  EXPECT_EQ(traced, "DSN=a;UID=u");
  EXPECT_EQ(traced.find("cret"), std::string::npos);
}

}  // namespace
}  // namespace vtr
