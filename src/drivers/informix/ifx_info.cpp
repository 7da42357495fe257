// ifx_info.cpp - what the Informix driver answers about itself: information items, options
// (inf_GetInfo, inf_SetOption), its type information, conversion table and negotiable
// statement options.
//
// Answers that depend on the database (log, ANSI mode, OnLine or SE) come from the state the
// open left; those that depend on the build from its traits record. A text that does not fit
// the caller's buffer is cut and answers 19. Changing the current qualifier moves the whole
// agent's database; a failed change opens the one before it again (6), and when even that
// fails no database is open any more.
#include <array>
#include <cstring>

#include "driver/stmt_options.h"
#include "drivers/informix/ifx_internal.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

// StmtInfo compares these two ids whole, before it looks at the class, and answers them from the
// values kept in the cursor.
constexpr InfoId kLastRowid = 0x32030418;
constexpr InfoId kLastSerial = 0x32030419;


// Short names for an absent text and an absent number, so that each row of the table below stays
// on one line.
const char* const N = TI_NULL_TEXT;
constexpr int16_t X = TI_NULL;
// The position of a row is its identity: the lists and assignments below name rows by index,
// counted from 0. A row put in the middle shifts those behind it, and all four arrays must then be
// changed with it. The last three rows, VARCHAR, BYTE and TEXT (13 to 15), stand at the end so
// that the SE list can simply stop before them.
const TypeInfoRow kTypeRows[] = {
    {"CHAR", 1, 32767, "'", "'", "maxlength", 1, 1, 3, X, 0, 0, N, 0, 0},
    {"SMALLINT", 5, 5, N, N, N, 1, 0, 2, 0, 0, 0, N, 0, 0},
    {"INTEGER", 4, 10, N, N, N, 1, 0, 2, 0, 0, 0, N, 0, 0},
    {"SERIAL", 4, 10, N, N, N, 1, 0, 2, 0, 0, 1, N, 0, 0},
    {"MONEY", 3, 16, N, N, N, 1, 0, 2, 0, 1, 0, N, 0, 0},
    {"DECIMAL", 3, 38, N, N, "precision,scale", 1, 0, 2, 0, 0, 0, N, 0, 0},
    {"DECIMAL", 2, 38, N, N, "precision,scale", 1, 0, 2, 0, 0, 0, N, 0, 0},
    {"SMALLFLOAT", 7, 7, N, N, N, 1, 0, 2, 0, 0, 0, N, 0, 0},
    {"FLOAT", 8, 15, N, N, N, 1, 0, 2, 0, 0, 0, N, 0, 0},
    {"FLOAT", 6, 15, N, N, N, 1, 0, 2, 0, 0, 0, N, 0, 0},
    {"DATE", 9, 10, N, N, N, 1, 0, 3, 0, 0, 0, N, 0, 0},
    {"DATETIME HOUR TO SECOND", 11, 8, N, N, N, 1, 0, 2, 0, 0, 0, N, 0, 0},
    {"DATETIME YEAR TO FRACTION(5)", 11, 25, N, N, N, 1, 0, 2, 0, 0, 0, N, 0, 5},
    {"VARCHAR", 12, 255, "'", "'", "maxlength", 1, 1, 3, X, 0, 0, N, 0, 0},
    {"BYTE", -4, -1, N, N, N, 1, 0, 0, 0, 0, 0, N, 0, 0},
    {"TEXT", -1, -1, "'", "'", N, 1, 1, 0, X, 0, 0, N, 0, 0},
};
constexpr uint16_t kAllOnline[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Ends at 12, DATETIME YEAR TO FRACTION(5): against SE the types VARCHAR, BYTE and TEXT are not
// listed.
constexpr uint16_t kAllSe[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Each pair is an SQL type code and the index of the row that stands for it. Several codes may
// share a row: -2, -3 and -4 all lead to row 14, BYTE, and -5 leads to row 5, DECIMAL, although
// neither row lists all of those codes as its own type.
constexpr TypeRowAssign kByTypeOnline[] = {
    {1, 0},  {12, 13}, {-1, 15}, {-2, 14}, {-3, 14}, {-4, 14}, {2, 6},  {3, 5},  {-5, 5},
    {4, 2},  {5, 1},   {-6, 1},  {-7, 1},  {6, 9},   {7, 7},   {8, 8},  {9, 10}, {10, 11},
    {11, 12}};
// Differs from the OnLine assignments where a row is missing from kAllSe: 12 goes to row 0, CHAR,
// instead of row 13, and -1 to -4 have no entry. No index here may be above 12.
constexpr TypeRowAssign kByTypeSe[] = {
    {1, 0},  {12, 0}, {2, 6},  {3, 5}, {-5, 5}, {4, 2},  {5, 1},   {-6, 1},
    {-7, 1}, {6, 9},  {7, 7},  {8, 8}, {9, 10}, {10, 11}, {11, 12}};

// Takes the shared standard columns and changes just one of them; its three widths are set
// together so that they stay equal.
std::array<ColumnDescriptor, kTypeInfoColumns> TypeColumns() {
  std::array<ColumnDescriptor, kTypeInfoColumns> c = TI_StandardColumns(32, 2);
  c[12].precision = c[12].displaySize = c[12].storageWidth = 16;  // LOCAL_TYPE_NAME
  return c;
}
// Must stay above both type tables, the one below and kInfTypeInfo near the end: objects of one
// source file are initialised in the order of their definitions, and both tables are built from
// this one.
const std::array<ColumnDescriptor, kTypeInfoColumns> kTypeColumns = TypeColumns();
const TypeInfoTable kSeTypeInfo{kTypeRows, kAllSe, kByTypeSe, kTypeColumns};

constexpr OpTableEntry kOpRows[] = {
    {1, 32767, 2765292}, {5, 0, 2630124}, {4, 0, 2630124},  {7, 0, 2630124},
    {8, 0, 2630124},     {9, 0, 2630144}, {11, 0, 2631680}, {-2, 65533, 2764800},
};

// The defaults are answers in themselves: OdbcItem leaves them untouched for the items in
// kZeroItems, which so answer the number 0. IsTextItem replaces the default text with null to see
// whether an item sets it.
struct ItemAnswer {
  const char* text = "";
  int32_t number = 0;
};

// An item with the answer 0 has to be listed here. Left out of the lists and of the switch in
// OdbcItem, it would be answered ERR_IM001 instead.
constexpr uint16_t kZeroItems[] = {3,  4,  5,  22, 54, 55,  57,  66,  67,  69,  71,  76,
                                   78, 80, 83, 84, 85, 92,  93,  97,  99,  100, 101, 104,
                                   105, 106, 107, 108, 109, 110, 112, 114};
constexpr uint16_t kConversionItems[] = {53, 56, 58, 59, 60, 61, 62, 63, 64, 65, 68, 70};
constexpr uint16_t kYesItems[] = {19, 20, 21, 27, 36, 38, 87, 90, 113};
constexpr uint16_t kNoItems[] = {11, 37, 73, 103, 111};

template <size_t n>
bool In(const uint16_t (&items)[n], uint16_t item) {
  for (uint16_t i : items)
    if (i == item) return true;
  return false;
}

// Looks the item up in the four lists first and then in the switch, so a case for a listed item
// would never be reached. False means the driver does not know the item. A text item must set
// text, even to "", and a number item must leave it alone, since IsTextItem tells the two apart by
// that. Some texts point into the strings of the shared state, so the answer has to be used before
// these change.
bool OdbcItem(uint16_t item, const InfConn* conn, ItemAnswer* a) {
  const InfState& st = inf_State();
  const InfBuildTraits& b = inf_Build();
  if (In(kZeroItems, item)) return true;
  if (In(kConversionItems, item)) return a->number = 25599, true;
  if (In(kYesItems, item)) return a->text = "Y", true;
  if (In(kNoItems, item)) return a->text = "N", true;
  switch (item) {
    case 0: case 1: a->number = 16; return true;
    case 50: a->number = 0x10 | 0x40 | 0x1000; return true;  // LENGTH, LCASE, UCASE
    case 8: a->number = 191; return true;
    case 9: case 12: case 48: case 51: case 75: a->number = 1; return true;
    case 15: case 23: case 24: case 74: case 88: a->number = 2; return true;
    case 30: case 32: case 33: case 34: case 35: a->number = 18; return true;
    case 31: a->number = 32; return true;
    case 43: a->number = 9; return true;
    case 44: case 86: case 96: a->number = 3; return true;
    // Without the ceiling and floor bits (0x20, 0x200): the rewriter has no row for them
    // (see ifx_escape.cpp).
    case 49: a->number = 13757791; return true;
    case 52: a->number = 7983; return true;
    case 79: case 91: case 95: a->number = 31; return true;
    case 81: a->number = 15; return true;
    case 82: a->number = 74; return true;
    // The log is asked first: without one the answer is 1 whatever the ANSI mode. With a log it is
    // 4 in ANSI mode and 2 otherwise.
    case 26: case 72: a->number = !st.hasLog ? 1 : (st.ansiMode ? 4 : 2); return true;
    case 28: a->number = st.ansiMode ? 3 : 4; return true;
    case 46: a->number = st.hasLog ? 1 : 0; return true;
    case 98: a->number = st.onLine ? 16 : 8; return true;
    case 102: a->number = st.onLine ? 255 : 120; return true;
    case 2: case 29: a->text = " "; return true;
    case 6: a->text = b.driverName; return true;
    case 7: a->text = b.driverVersion; return true;
    case 10: a->text = "02.50.0000"; return true;
    case 13: a->text = st.onLine ? b.serverOnline : b.serverSe; return true;
    case 14: a->text = "\\"; return true;
    case 16: a->text = st.openDatabase.c_str(); return true;
    case 17: a->text = "INFORMIX"; return true;
    case 18: a->text = b.dbmsVersion; return true;
    case 25: a->text = conn->readOnly ? "Y" : "N"; return true;
    case 39: a->text = "Owner"; return true;
    case 40: a->text = "Stored Procedure"; return true;
    case 41: a->text = "."; return true;
    case 45: a->text = "Table"; return true;
    case 47: a->text = st.userName.c_str(); return true;
    case 77: a->text = "02.50"; return true;
    case 89: a->text = st.ansiMode ? "INT,REAL" : ""; return true;
    case 42: case 94: a->text = ""; return true;
    default: return false;
  }
}

// The kind coded in the id decides the form of the answer, not the item's own nature. When the two
// disagree the caller gets an empty text or the number 0, not an error; an id of neither kind
// answers ERR_IM001.
ErrorCode Answer(InfoId id, const ItemAnswer& a, bool isText, void* buffer, uint16_t length,
                 uint16_t* outLength, ErrorList* list) {
  if (INFO_Kind(id) == INFO_KIND_TEXT)
    return SKL_AnswerText(buffer, length, outLength, isText ? a.text : "", list);
  if (INFO_Kind(id) == INFO_KIND_INT)
    return SKL_AnswerInt(buffer, length, outLength, isText ? 0 : a.number);
  return ERR_IM001;
}

// Finds out by trial: OdbcItem runs on a null text, and an item that leaves it null is a number.
// An empty text, such as item 42, is not null and still counts as text. The zeroed connection is
// there because item 25 reads conn->readOnly; the answer itself is thrown away.
bool IsTextItem(uint16_t item) {
  ItemAnswer probe;
  probe.text = nullptr;
  InfConn none{};
  OdbcItem(item, &none, &probe);
  return probe.text != nullptr;
}

// Splits by the class in the id: fixed numbers for the agent class, the connection's own settings
// for options, and the item table for the ODBC class. Whatever is left over answers ERR_IM001.
ErrorCode ConnInfo(InfConn* conn, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  uint32_t cls = INFO_Class(id);
  if (cls == INFO_CLASS_AGENT) {
    int32_t value = 0;
    switch (INFO_Item(id)) {
      case 1: value = 146924; break;
      case 2: case 3: case 6: value = 1; break;
      case 4: value = 0; break;
      default: return ERR_IM001;
    }
    return SKL_AnswerInt(buffer, length, outLength, value);
  }
  if (cls == INFO_CLASS_OPTION) {
    if (INFO_Item(id) == 0) return SKL_AnswerInt(buffer, length, outLength, conn->autocommit ? 1 : 0);
    if (INFO_Item(id) == 1) return SKL_AnswerInt(buffer, length, outLength, conn->accessMode ? 1 : 0);
    return ERR_IM001;
  }
  // The bound is checked before the item is narrowed to 16 bits, as the cast alone would turn
  // 65542 into item 6.
  if (cls == INFO_CLASS_ODBC && INFO_Item(id) <= 114) {
    ItemAnswer a;
    uint16_t item = static_cast<uint16_t>(INFO_Item(id));
    if (!OdbcItem(item, conn, &a)) return ERR_IM001;
    return Answer(id, a, IsTextItem(item), buffer, length, outLength, &conn->messages);
  }
  return ERR_IM001;
}

// The row count, last rowid and last serial are matched by their whole id and must come before the
// class check. What remains has to be a statement option.
ErrorCode StmtInfo(InfCursor* c, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  if (id == INFO_ROW_COUNT)
    return SKL_AnswerInt(buffer, length, outLength, static_cast<int32_t>(c->rowCount));
  if (id == kLastRowid) return SKL_AnswerInt(buffer, length, outLength, c->lastRowid);
  if (id == kLastSerial) return SKL_AnswerInt(buffer, length, outLength, c->lastSerial);
  if (INFO_Class(id) != INFO_CLASS_OPTION) return ERR_IM001;
  int32_t v = 0;
  switch (INFO_Item(id)) {
    // Reports the limit that comes out of the agent's setting and the statement's own together,
    // not simply the number the client set.
    case kOptMaxRows: v = static_cast<int32_t>(OPT_RowLimit(inf_State().settings.maxRows, c->maxRows)); break;
    case kOptNoScan: v = c->noScan; break;
    case kOptMaxLength: v = static_cast<int32_t>(c->maxLength); break;
    default:
      // Options not named above are offered to the shared scroll settings; false from there means
      // nobody knows the option.
      if (!SKL_GetScrollOption(c->prefix.scroll, INFO_Item(id), &v)) return ERR_IM001;
      break;
  }
  return SKL_AnswerInt(buffer, length, outLength, v);
}

// Closes the open database before it tries the new one, so a failed change has to open the old one
// anew. The name before is a copy and outlasts both steps. ERR_IM006 is returned even when the old
// database is open again, because the change itself did not happen.
ErrorCode ChangeQualifier(InfConn* conn, const char* name) {
  InfState& st = inf_State();
  std::string before = st.openDatabase;
  inf_CloseDatabase();
  if (inf_OpenDatabase(name) != 0) {
    inf_PostError(&conn->messages, ERR_IM006);
    // With no database open before there is nothing to go back to, and the name in the state is
    // left empty.
    if (before.empty() || inf_OpenDatabase(before.c_str()) != 0) {
      LOGMSG(LOG_ERROR, "the database %s could not be opened again", before.c_str());
      st.openDatabase.clear();
    }
    return ERR_IM006;
  }
  // Two copies, because the connection and the shared login each free their own. They are made
  // before the old strings are freed, so a name that points into one of those is still readable
  // here.
  char* copy = ut_TryStrDup(name);
  char* login = ut_TryStrDup(name);
  if (copy == nullptr || login == nullptr) {
    ut_Free(copy);
    ut_Free(login);
    ERR_Post(&conn->messages, ERR_S1001);
    return ERR_S1001;
  }
  ut_Free(conn->database);
  conn->database = copy;
  ut_Free(st.login.database);
  st.login.database = login;
  return ERR_SUCCESS;
}

// The qualifier is handled first because its value is a text; for every other option the value is
// read as a number through INFO_GetInt. The null check therefore comes before both uses.
ErrorCode SetConnOption(InfConn* conn, InfoId id, const void* value) {
  if (id == INFO_CURRENT_QUALIFIER) {
    if (value == nullptr) return ERR_S1009;
    return ChangeQualifier(conn, static_cast<const char*>(value));
  }
  if (value == nullptr) return ERR_S1009;
  int32_t v = INFO_GetInt(value);
  if (id == INFO_OPT_AUTOCOMMIT) {
    if (v == 0 && !inf_State().hasLog) {
      // Without a log nothing can be rolled back: manual commit would promise what it
      // cannot keep, so the connection stays in autocommit.
      ERR_PostText(&conn->messages, ERR_S1C00, 0,
                   "the database has no log: its changes cannot be rolled back");
      return ERR_S1C00;
    }
    // Autocommit turned on ends the connection's own open work. The connections of the
    // process share one transaction: while another of them is in manual commit, a commit here
    // would end that one's work too (it used to, and an explicit autocommit-on of a joining
    // connection committed the first one's updates), so the work stays open for its owners'
    // commit or rollback, or for the next autocommitted change.
    const bool turnsOn = v != 0 && conn->autocommit == 0;
    ErrorCode rc = ERR_SUCCESS;
    // Setting manual commit calls inf_Txn with 2 each time. Setting autocommit calls it with 1
    // only when the connection was in manual commit and no other connection still is; when
    // autocommit was on already, nothing is called.
    if (v == 0 || (turnsOn && !inf_OtherInManualCommit(conn)))
      rc = inf_Txn(v != 0 ? 1 : 2, &conn->messages);
    conn->autocommit = v != 0 ? 1 : 0;
    return rc;
  }
  if (id == INFO_OPT_ACCESS_MODE) {
    conn->accessMode = v != 0;
    return ERR_SUCCESS;
  }
  ERR_Post(&conn->messages, ERR_S1C00);
  return ERR_S1C00;
}

ErrorCode SetStmtOption(InfCursor* c, InfoId id, int32_t v) {
  ErrorList* list = &c->prefix.messages;
  // Posts the code to the cursor's messages and hands the same code back, so the list and the
  // return value cannot differ.
  auto refuse = [list](ErrorCode rc) {
    ERR_Post(list, rc);
    return rc;
  };
  if (INFO_Class(id) != INFO_CLASS_OPTION) return refuse(ERR_S1C00);
  uint32_t option = INFO_Item(id);
  switch (option) {
    case kOptMaxRows: {
      c->maxRows = v < 0 ? 0 : static_cast<uint32_t>(v);
      int32_t agent = inf_State().settings.maxRows;
      // The value is stored above in any case; only the answer differs. With an agent limit of
      // 100, asking for 0 or for 500 answers ERR_01S02, and asking for 50 succeeds. With an agent
      // limit of 0 there is nothing to compare.
      return agent > 0 && (v == 0 || v > agent) ? refuse(ERR_01S02) : ERR_SUCCESS;
    }
    case kOptNoScan: c->noScan = v != 0; return ERR_SUCCESS;
    case kOptMaxLength: c->maxLength = v < 0 ? 0 : static_cast<uint32_t>(v); return ERR_SUCCESS;
    default: {
      // Separates an option the shared code does not know, refused here with ERR_S1C00, from one
      // it knows, whose own result is passed on. The list is handed in, so nothing more is posted
      // for a known option.
      bool handled = false;
      ErrorCode rc = SKL_SetScrollOption(c->prefix.scroll, kOptStandardMap, option, v,
                                         kMaxRowsetSize, list, &handled);
      return handled ? rc : refuse(ERR_S1C00);
    }
  }
}

}  // namespace

// The OnLine table, with all sixteen rows; inf_FetchTypeInfo takes the SE one instead when the
// open database is not on OnLine.
const TypeInfoTable kInfTypeInfo{kTypeRows, kAllOnline, kByTypeOnline, kTypeColumns};
const std::span<const OpTableEntry> kInfOpTable(kOpRows);
const std::span<const OptionValueMap> kInfOptionMap(kOptStandardMap);

// The table is chosen anew on each call from the state, while the position in it is kept in the
// cursor's typeInfo. The cursor's row count is replaced only when the rows were built, so a
// failure leaves the earlier count.
ErrorCode inf_FetchTypeInfo(InfCursor* c, uint16_t maximum, RowSet* rows) {
  const TypeInfoTable& table = inf_State().onLine ? kInfTypeInfo : kSeTypeInfo;
  ErrorCode rc = TI_BuildRowSet(table, &c->skel.typeInfo, maximum, rows);
  if (rc == ERR_SUCCESS) c->rowCount = rows->rowCount;
  return rc;
}

// The level in the id says what sort of handle h must be. A handle that is not found answers
// ERR_S1009, and only a found one gets as far as ERR_IM001 for an unknown item.
ErrorCode inf_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      // The environment has no items of its own, but the handle is still looked up, so that a bad
      // one is reported as such.
      return SKL_EnvRecord(inf_Traits(), h) != nullptr ? ERR_IM001 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      InfConn* conn = inf_LookupConn(h);
      if (conn == nullptr) return ERR_S1009;
      return ConnInfo(conn, id, buffer, length, outLength);
    }
    case INFO_LEVEL_STMT: {
      InfCursor* c = inf_LookupCursor(h);
      if (c == nullptr) return ERR_S1009;
      return StmtInfo(c, id, buffer, length, outLength);
    }
    default:
      return ERR_IM001;
  }
}

// Follows the same levels as inf_GetInfo. A null value is refused here for a statement, since
// INFO_GetInt reads through the pointer on the next line; for a connection SetConnOption makes
// that check itself.
ErrorCode inf_SetOption(Handle h, InfoId id, const void* value) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(inf_Traits(), h) != nullptr ? ERR_S1C00 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      InfConn* conn = inf_LookupConn(h);
      if (conn == nullptr) return ERR_S1009;
      return SetConnOption(conn, id, value);
    }
    case INFO_LEVEL_STMT: {
      InfCursor* c = inf_LookupCursor(h);
      if (c == nullptr || value == nullptr) return ERR_S1009;
      return SetStmtOption(c, id, INFO_GetInt(value));
    }
    default:
      return ERR_IM001;
  }
}

}  // namespace vtr
