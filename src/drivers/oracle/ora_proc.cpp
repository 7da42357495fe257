// ora_proc.cpp - Oracle procedure calls (ora_PrepareCall, ora_ExecuteCall,
// ora_DescribeProcedure, ora_ProcParamDescriptor and the collection of output values).
//
// A call reaches this module as the rewriter leaves it: "[:1:= ]name[(args)]", markers
// numbered in text order. The arguments are learnt from SYS.DBMS_DESCRIBE.DESCRIBE_PROCEDURE,
// each marker is described as input ("*I"), output ("*O") or both ("*B") from the argument
// row of its position, and the call runs as an anonymous block. Counts kept in the StmtText
// while a call is prepared: paramCount inputs, selectCount outputs, extraCount input-outputs.
//
// Invariants:
// - The describe uses a cursor of its own on the caller's login, opened and closed around
//   each describe: no cursor outlives the login it was opened on.
// - Every marker's position has an argument row (else 68), so each description has a row.
// - skel.params are never written: input-output values are bound on the execute's own copy,
//   from which the outputs are collected (DATEs decoded at their own 7-byte stride).
// - A function's discarded result (":retval") gets elements as wide as the result can be.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "drivers/oracle/ora_internal.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

constexpr const char kDescribeBlock[] =
    "BEGIN\n SYS.DBMS_DESCRIBE.DESCRIBE_PROCEDURE (\n  :objnam, '', '', :ovrld, :pos, :level, "
    ":argnam, :dtype,\n  :defsup, :mode, :dtsiz, :prec, :scale, :radix, :spare);\nEND;";

// External types used here.
enum : int32_t { kExtVarchar2 = 1, kExtInteger = 3, kExtChar = 96, kExtDate = 12 };

constexpr uint32_t kRetvalDefault = 2000;  // a text result of unknown length
constexpr uint32_t kRetvalNumber = 41;     // NUMBER and DATE results as text
constexpr uint32_t kUnknownLength = 255;
constexpr uint32_t kLongArgWidth = 65500;

// A marker of the call text: its argument position (0 for the result marker).
struct CallMarker {
  int32_t position;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// True when the trimmed argument is ":" and digits only.
// True when the argument call[from, to) is, blanks aside, one of the rewriter's markers: it
// begins at a recorded marker offset (so a ":1" the client wrote itself is no marker) and is
// ":" and digits only.
bool IsMarkerArg(const StmtText* text, std::string_view call, size_t from, size_t to) {
  std::string_view a = call.substr(from, to - from);
  size_t b = 0, e = a.size();
  while (b < e && IsBlank(a[b])) ++b;
  while (e > b && IsBlank(a[e - 1])) --e;
  if (e - b < 2 || a[b] != ':' || !ESC_IsMarkerAt(text, from + b)) return false;
  for (size_t i = b + 1; i < e; ++i)
    if (!IsDigit(a[i])) return false;
  return true;
}

// A call this driver cannot handle: the DEBUG line and 43 ("S1C00") with its text.
ErrorCode Unsupported(OraCursor* c, const char* text) {
  LOGMSG(LOG_DEBUG, "%s", text);
  return ora_PostText(&c->prefix.messages, ERR_S1C00, text);
}

// The describe rows of one prepare (about 18 KiB: on the heap, not the stack).
struct ProcRows {
  std::unique_ptr<OraProcRows> rows{new (std::nothrow) OraProcRows{}};
};

void SetDesc(ColumnDescriptor* d, int32_t sqlType, uint32_t precision, uint16_t scale,
             uint32_t display, int32_t storage, uint32_t width, int32_t nullable) {
  RS_SetColumnType(d, sqlType, precision, scale, display, storage, width);
  d->nullable = nullable;
}

bool IsOutput(const ColumnDescriptor& d) {
  return d.name[0] == '*' && (d.name[1] == 'O' || d.name[1] == 'B');
}
bool IsInput(const ColumnDescriptor& d) {
  return d.name[0] == '*' && (d.name[1] == 'I' || d.name[1] == 'B');
}

}  // namespace

int32_t ora_DescribeProcedure(Lda_Def* lda, const char* name, size_t nameLength,
                              uint32_t maxRows, OraProcRows* out, uint32_t* rows) {
  *rows = 0;
  if (maxRows > kOraMaxProcArgs) maxRows = kOraMaxProcArgs;
  std::memset(out, 0, sizeof *out);
  Cda_Def cda{};
  lda->rc = 0;
  if (oopen(&cda, lda, nullptr, -1, -1, nullptr, -1) != 0) return lda->rc != 0 ? lda->rc : cda.rc;
  struct Closer {
    Cda_Def* cda;
    ~Closer() { oclose(cda); }
  } closer{&cda};
  if (oparse(&cda, kDescribeBlock, -1, 0, 1) != 0) return cda.rc;
  if (obndrv(&cda, ":objnam", -1, reinterpret_cast<ub1*>(const_cast<char*>(name)),
             static_cast<sword>(nameLength), kExtChar, 0, nullptr, nullptr, -1, -1) != 0)
    return cda.rc;
  ub4 count = 0;
  struct ArrayBind {
    const char* name;
    void* buffer;
    sword width;
    sword type;
    ub2* lengths;
  };
  const ArrayBind binds[] = {
      {":ovrld", out->ovrld, 2, kExtInteger, nullptr},
      {":pos", out->pos, 2, kExtInteger, nullptr},
      {":level", out->level, 2, kExtInteger, nullptr},
      {":argnam", out->argnam, static_cast<sword>(kOraArgNameWidth), kExtVarchar2,
       out->argnamLength},
      {":dtype", out->dtype, 2, kExtInteger, nullptr},
      {":defsup", out->defsup, 1, kExtInteger, nullptr},
      {":mode", out->mode, 1, kExtInteger, nullptr},
      {":dtsiz", out->dtsiz, 4, kExtInteger, nullptr},
      {":prec", out->prec, 2, kExtInteger, nullptr},
      {":scale", out->scale, 2, kExtInteger, nullptr},
      {":radix", out->radix, 1, kExtInteger, nullptr},
      {":spare", out->spare, 4, kExtInteger, nullptr},
  };
  for (const ArrayBind& b : binds) {
    if (obndra(&cda, b.name, -1, static_cast<ub1*>(b.buffer), b.width, b.type, -1, nullptr,
               b.lengths, nullptr, maxRows, &count, nullptr, -1, -1) != 0)
      return cda.rc;
  }
  if (oexec(&cda) != 0) return cda.rc;
  *rows = count > maxRows ? maxRows : count;
  return 0;
}

void ora_ProcParamDescriptor(ColumnDescriptor* d, int32_t position, int32_t mode,
                             int32_t datatype, int32_t precision, int32_t scale,
                             int32_t length) {
  const char* name = position == 0 || mode == 1 ? "*O" : (mode == 2 ? "*B" : "*I");
  RS_SetColumnName(d, name);
  d->nativeType = static_cast<int16_t>(datatype);
  uint32_t L = length > 0 ? static_cast<uint32_t>(length) : kUnknownLength;
  switch (datatype) {
    case 1:
      SetDesc(d, 12, L, 0, L, CT_VARCHAR2, L, 2);
      return;
    case 2: {
      int32_t p = precision, s = scale;
      if (p <= 0) {
        p = 15;
        s = 4;
      }
      uint32_t P = static_cast<uint32_t>(p);
      uint16_t S = static_cast<uint16_t>(s < 0 ? 0 : s);
      if (s == 0) {
        if (p <= 2)
          SetDesc(d, -6, P, 0, L, CT_TINYINT, 1, 2);
        else if (p <= 4)
          SetDesc(d, 5, P, 0, L, CT_SMALLINT, 2, 2);
        else if (p <= 9)
          SetDesc(d, 4, P, 0, L, CT_INTEGER, 4, 2);
        else if (p <= 15)
          SetDesc(d, 8, P, 0, L, CT_DOUBLE, 8, 2);
        else
          SetDesc(d, 3, P, 0, L, CT_VARCHAR2, L, 2);
      } else if (p <= 14) {
        SetDesc(d, 8, P, S, L, CT_DOUBLE, 8, 2);
      } else {
        SetDesc(d, 3, P, S, L, CT_VARCHAR2, L, 2);
      }
      return;
    }
    case 8:
      SetDesc(d, -1, kLongArgWidth, 0, kLongArgWidth, CT_VARCHAR2, kLongArgWidth, 1);
      return;
    case 11:
      SetDesc(d, 1, 18, 0, 18, CT_CHAR, 18, 0);
      return;
    case 12:
      SetDesc(d, 11, 16, 0, 19, CT_TIMESTAMP, 12, 2);
      return;
    case 23:
      SetDesc(d, -3, L, 0, L, CT_VARBIN2, L, 1);
      return;
    case 96:
    case 106:
      SetDesc(d, 1, L, 0, L, CT_CHAR, L, 2);
      return;
    default:
      SetDesc(d, -4, kLongArgWidth, 0, 2 * kLongArgWidth, CT_VARBIN2, kLongArgWidth, 1);
      return;
  }
}

namespace {

// What a call text holds: its markers (a result marker first, at position 0) and where the
// whole call and the procedure's name lie.
struct ParsedCall {
  std::vector<CallMarker> markers;
  bool resultMarker = false;
  size_t whole = 0;  // the whole call text starts here
  size_t nameStart = 0;
  size_t nameEnd = 0;
  size_t cut = std::string::npos;  // a call without arguments is cut after the name
};

// The argument list from its "(" at *pos: a marker for each argument that is one, quoted
// texts and nested parentheses passed over; *pos ends on the closing ")". Posts what it
// answers.
ErrorCode ScanArguments(OraCursor* c, const std::string& call, size_t* pos, ParsedCall* p) {
  size_t i = *pos + 1;
  int depth = 0;
  size_t argStart = i;
  bool closed = false, any = false;
  uint32_t arguments = 0;
  auto endArgument = [&](size_t end) -> ErrorCode {
    std::string_view a(call.data() + argStart, end - argStart);
    bool blank = true;
    for (char ch : a) blank = blank && IsBlank(ch);
    if (blank && !any && call[end] == ')') return ERR_SUCCESS;  // "()"
    any = true;
    if (++arguments > kOraMaxProcArgs) return Unsupported(c, "Internal table overflow");
    if (IsMarkerArg(&c->prefix.text, call, argStart, end)) {
      if (p->markers.size() >= kOraMaxProcArgs) return Unsupported(c, "Internal table overflow");
      p->markers.push_back({static_cast<int32_t>(arguments)});
    }
    return ERR_SUCCESS;
  };
  for (; i < call.size(); ++i) {
    char ch = call[i];
    if (ch == '\'' || ch == '"') {
      size_t close = call.find(ch, i + 1);
      while (close != std::string::npos && close + 1 < call.size() && call[close + 1] == ch)
        close = call.find(ch, close + 2);
      if (close == std::string::npos) break;
      i = close;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')' && depth > 0) {
      --depth;
    } else if ((ch == ',' || ch == ')') && depth == 0) {
      ErrorCode rc = endArgument(i);
      if (rc != ERR_SUCCESS) return rc;
      argStart = i + 1;
      if (ch == ')') {
        closed = true;
        break;
      }
    }
  }
  if (!closed)
    return ora_PostText(&c->prefix.messages, ERR_37000,
                        "The stored procedure call's arguments do not end");
  if (!any) p->cut = p->nameEnd;
  *pos = i;
  return ERR_SUCCESS;
}

// Parses "[:m =] name [(arguments)]" with nothing after it. Posts what it answers.
ErrorCode ParseCall(OraCursor* c, const std::string& call, ParsedCall* p) {
  ErrorList* list = &c->prefix.messages;
  size_t i = 0;
  while (i < call.size() && IsBlank(call[i])) ++i;
  p->whole = i;
  if (i < call.size() && call[i] == ':' && ESC_IsMarkerAt(&c->prefix.text, i)) {
    size_t eq = call.find('=', i);
    if (eq == std::string::npos)
      return ora_PostText(list, ERR_37000, "The stored procedure call has no assignment");
    i = eq + 1;
    while (i < call.size() && IsBlank(call[i])) ++i;
    p->resultMarker = true;
    p->markers.push_back({0});
  }
  p->nameStart = i;
  while (i < call.size() && call[i] != '(' && !IsBlank(call[i])) ++i;
  p->nameEnd = i;
  if (p->nameEnd == p->nameStart)
    return ora_PostText(list, ERR_37000, "The stored procedure call names no procedure");
  while (i < call.size() && IsBlank(call[i])) ++i;
  if (i < call.size() && call[i] == '(') {
    ErrorCode rc = ScanArguments(c, call, &i, p);
    if (rc != ERR_SUCCESS) return rc;
    for (size_t k = i + 1; k < call.size(); ++k) {
      if (!IsBlank(call[k]))
        return ora_PostText(list, ERR_37000, "The stored procedure call does not end");
    }
  } else if (i < call.size()) {
    return ora_PostText(list, ERR_37000, "The stored procedure call does not end");
  }
  return ERR_SUCCESS;
}

// Refuses a procedure this driver cannot call: aggregate argument types, overloads, or
// argument positions with gaps.
ErrorCode CheckProcRows(OraCursor* c, const OraProcRows& rows, uint32_t rowCount) {
  for (uint32_t r = 0; r < rowCount; ++r) {
    if (rows.level[r] != 0)
      return Unsupported(c, "Unable to handle aggregate return types in stored procedure calls");
  }
  for (uint32_t r = 0; r < rowCount; ++r) {
    if (rows.ovrld[r] != 0)
      return Unsupported(c, "Unable to handle overloaded stored procedure calls");
  }
  for (uint32_t r = 1; r < rowCount; ++r) {
    if (rows.pos[r] != rows.pos[r - 1] + 1)
      return Unsupported(c, "The stored procedure call is too complex");
  }
  return ERR_SUCCESS;
}

// The argument row of each marker (-1 for a result marker of a procedure), and the counts of
// input, output and input-output markers set on the statement text.
ErrorCode MarkerRows(OraCursor* c, const ParsedCall& p, const OraProcRows& rows, uint32_t rowCount,
                     bool function, std::vector<int32_t>* rowOf) {
  rowOf->assign(p.markers.size(), -1);
  uint32_t in = 0, out = 0, inOut = 0;
  for (size_t k = 0; k < p.markers.size(); ++k) {
    for (uint32_t r = 0; r < rowCount; ++r) {
      if (rows.pos[r] != p.markers[k].position) continue;
      if ((*rowOf)[k] < 0) (*rowOf)[k] = static_cast<int32_t>(r);
      if (rows.mode[r] == 1 || rows.pos[r] == 0)
        ++out;
      else if (rows.mode[r] == 2)
        ++inOut;
      else
        ++in;
    }
    bool unbacked = k == 0 && p.resultMarker && !function;
    if (unbacked) {
      ++out;
    } else if ((*rowOf)[k] < 0) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "argument %d of the call has no parameter of the procedure",
                    p.markers[k].position);
      return ora_PostText(&c->prefix.messages, ERR_37000, msg);
    }
  }
  StmtText* text = &c->prefix.text;
  text->paramCount = in;
  text->selectCount = static_cast<int16_t>(out);
  text->extraCount = static_cast<uint16_t>(inOut);
  return ERR_SUCCESS;
}

// The anonymous block that runs the call: a function's result goes to ":retval" when the
// call has no result marker; a procedure's result marker is dropped.
std::string CallBlock(const std::string& call, const ParsedCall& p, bool function) {
  std::string body = p.cut != std::string::npos ? call.substr(0, p.cut) : call;
  std::string block = "begin\n";
  if (p.resultMarker && !function) {
    block += body.substr(p.nameStart);
  } else {
    if (function && !p.resultMarker) block += ":retval := ";
    block += body.substr(p.whole);
  }
  block += ";\nend;";
  return block;
}

// The parameter descriptions of the markers from their argument rows; a procedure's result
// marker is an output text.
ErrorCode DescribeCallParams(OraCursor* c, const ParsedCall& p, const OraProcRows& rows,
                             const std::vector<int32_t>& rowOf, bool function) {
  if (p.markers.empty()) return ERR_SUCCESS;
  ColumnDescriptor* d = RS_AllocColDescs(static_cast<uint16_t>(p.markers.size()));
  if (d == nullptr) return ora_Post(&c->prefix.messages, ERR_S1001);
  for (size_t k = 0; k < p.markers.size(); ++k) {
    if (rowOf[k] < 0) continue;
    uint32_t r = static_cast<uint32_t>(rowOf[k]);
    ora_ProcParamDescriptor(&d[k], rows.pos[r], rows.mode[r], rows.dtype[r], rows.prec[r],
                            rows.scale[r], rows.dtsiz[r]);
  }
  if (p.resultMarker && !function) {
    RS_SetColumnName(&d[0], "*O");
    d[0].nativeType = 96;
    SetDesc(&d[0], 1, kUnknownLength, 0, kUnknownLength, CT_CHAR, kUnknownLength, 2);
  }
  c->skel.paramDescs = d;
  c->skel.paramDescCount = static_cast<uint16_t>(p.markers.size());
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode ora_PrepareCall(OraCursor* c) {
  StmtText* text = &c->prefix.text;
  ErrorList* list = &c->prefix.messages;
  std::string call = text->nativeText != nullptr ? text->nativeText : "";
  ParsedCall p;
  ErrorCode rc = ParseCall(c, call, &p);
  if (rc != ERR_SUCCESS) return rc;
  if (p.markers.size() != text->paramCount) {
    LOGMSG(LOG_NOTICE, "The stored procedure call is too complex");
    return ora_PostText(list, ERR_S1000, "The stored procedure call is too complex");
  }

  ProcRows holder;
  OraProcRows* rows = holder.rows.get();
  if (rows == nullptr) return ora_Post(list, ERR_S1001);
  uint32_t rowCount = 0;
  int32_t number = ora_DescribeProcedure(&c->conn->lda, call.data() + p.nameStart,
                                         p.nameEnd - p.nameStart, kOraMaxProcArgs, rows, &rowCount);
  if (number != 0) {
    ora_PostError(list, &c->conn->lda, number);
    return ERR_37000;
  }
  bool function = rowCount > 0 && rows->dtype[0] != 0 && rows->pos[0] == 0;
  rc = CheckProcRows(c, *rows, rowCount);
  if (rc != ERR_SUCCESS) return rc;
  std::vector<int32_t> rowOf;
  rc = MarkerRows(c, p, *rows, rowCount, function, &rowOf);
  if (rc != ERR_SUCCESS) return rc;

  std::string block = CallBlock(call, p, function);
  c->cda.rc = 0;
  if (oparse(&c->cda, block.c_str(), -1, 0, 1) != 0) {
    LOGMSG(LOG_DEBUG, "%s", block.c_str());
    ora_CursorFailure(c, ERR_37000);
    return ERR_37000;
  }

  rc = DescribeCallParams(c, p, *rows, rowOf, function);
  if (rc != ERR_SUCCESS) return rc;
  if (p.resultMarker && !function) c->flags |= ORA_CALL_NO_RESULT;
  if (function && !p.resultMarker) {
    c->flags |= ORA_CALL_FUNCTION;
    int16_t t = rows->dtype[0];
    c->callResultWidth = t == 2 || t == 12 ? kRetvalNumber
                         : rows->dtsiz[0] > 0 ? static_cast<uint32_t>(rows->dtsiz[0])
                                              : kRetvalDefault;
  }
  return ERR_SUCCESS;
}

namespace {

// An input-output value on the execute's own copy: bound there, collected from there.
struct InOutCopy {
  uint16_t valueColumn = 0;
  uint16_t outputColumn = 0;
  bool date = false;  // bound as 7-byte DATEs
  uint32_t width = 0;
  std::vector<uint8_t> data;
  std::vector<int16_t> indicators;
};

// One output column's binding.
struct OutBinding {
  uint16_t column;
  int32_t marker;
  int32_t type;
};

void DecodeDateCells(RowSetColumn& col, uint16_t rows) {
  for (uint16_t r = 0; r < rows; ++r) {
    if (col.indicators[r] == -1) continue;
    uint8_t* cell = col.data + size_t{r} * col.width;
    RsTimestamp ts = ora_DecodeDate(cell);
    std::memcpy(cell, &ts, sizeof ts);
  }
}

// The output row set: one column per "*O" or "*B" description, in description order; an
// input-output column takes its value column's form (a timestamp when bound as DATEs).
ErrorCode MakeOutputs(OraCursor* c, uint16_t rows, std::vector<InOutCopy>& copies,
                      RowSet** out) {
  const SkelCursor& s = c->skel;
  uint16_t count = 0;
  for (uint16_t d = 0; d < s.paramDescCount; ++d) count += IsOutput(s.paramDescs[d]) ? 1 : 0;
  RowSet* rs = RS_New();
  if (rs == nullptr || RS_Init(rs, count) != ERR_SUCCESS) {
    RS_Destroy(rs);
    return ERR_S1001;
  }
  uint16_t k = 0;
  size_t copy = 0;
  for (uint16_t d = 0; d < s.paramDescCount; ++d) {
    const ColumnDescriptor& desc = s.paramDescs[d];
    if (!IsOutput(desc)) continue;
    RowSetColumn& col = rs->columns[k];
    if (desc.name[1] == 'B') {
      InOutCopy& io = copies[copy++];
      io.outputColumn = k;
      const RowSetColumn& value = c->skel.params->columns[io.valueColumn];
      col.type = io.date ? CT_TIMESTAMP : value.type;
      col.width = io.date ? static_cast<uint32_t>(sizeof(RsTimestamp)) : value.width;
    } else {
      col.type = desc.storageType;
      if (!RS_CellWidth(desc.storageType, desc.storageWidth, &col.width)) {
        RS_Destroy(rs);
        return ERR_S1001;
      }
    }
    ++k;
  }
  rs->columnCount = count;
  if (RS_AllocRows(rs, rows) != ERR_SUCCESS) {
    RS_Destroy(rs);
    return ERR_S1001;
  }
  *out = rs;
  return ERR_SUCCESS;
}

// Copies the input-output values Oracle wrote into the execute's copies to the outputs.
void CollectOutput(RowSet* outputs, std::vector<InOutCopy>& copies, uint16_t rows) {
  for (InOutCopy& io : copies) {
    RowSetColumn& col = outputs->columns[io.outputColumn];
    for (uint16_t r = 0; r < rows; ++r) {
      col.indicators[r] = io.indicators[r];
      if (io.indicators[r] < 0) continue;
      uint8_t* cell = col.data + size_t{r} * col.width;
      const uint8_t* from = io.data.data() + size_t{r} * io.width;
      if (io.date) {
        RsTimestamp ts = ora_DecodeDate(from);
        std::memcpy(cell, &ts, sizeof ts);
      } else {
        std::memcpy(cell, from, io.width < col.width ? io.width : col.width);
      }
    }
  }
}

// One execute of a call: the bound inputs, the input-output copies, the place of a function
// result nobody asked for, and the outputs with their bindings.
struct CallExec {
  OraCursor* c;
  uint32_t n;     // value columns
  uint16_t rows;  // parameter rows
  std::vector<OraBound> bound;
  std::vector<int32_t> inMarker;
  std::vector<InOutCopy> copies;
  bool perRow = false;  // a LONG input: one execute per row
  std::vector<uint8_t> retval;
  std::vector<int16_t> retvalIndicators;
  RowSet* outputs = nullptr;
  std::vector<OutBinding> outBindings;

  ErrorCode BindInputs();
  ErrorCode PrepareOutputs();
  ErrorCode BindAll(uint16_t row, bool single);
  void FinishOutputs();
};

// Inputs: the k-th value column goes to the k-th "*I" or "*B" description's marker; an
// input-output one is bound on its own copy.
ErrorCode CallExec::BindInputs() {
  ErrorList* list = &c->prefix.messages;
  const SkelCursor& s = c->skel;
  RowSet* values = c->skel.params;
  bound.resize(n);
  inMarker.assign(n, 0);
  uint16_t d = 0;
  for (uint16_t k = 0; k < n; ++k) {
    while (d < s.paramDescCount && !IsInput(s.paramDescs[d])) ++d;
    if (d >= s.paramDescCount) return ora_Post(list, ERR_07001);
    inMarker[k] = d + 1;
    ErrorCode rc = ora_BindValue(c, k, &bound[k]);
    if (rc != ERR_SUCCESS) return rc;
    if (s.paramDescs[d].name[1] == 'B') {
      if (bound[k].perRow)
        return Unsupported(c, "Unable to handle LONG input-output arguments in stored procedure calls");
      InOutCopy& io = copies.emplace_back();
      const RowSetColumn& col = values->columns[k];
      io.valueColumn = k;
      io.date = !bound[k].scratch.empty();
      io.width = io.date ? 7 : col.width;
      if (io.date)
        io.data = bound[k].scratch;
      else
        io.data.assign(col.data, col.data + size_t{rows} * col.width);
      io.indicators.assign(col.indicators, col.indicators + rows);
      bound[k].buffer = io.data.data();
      bound[k].length = static_cast<int32_t>(io.width);
      bound[k].indicators = io.indicators.data();
    }
    perRow = perRow || bound[k].perRow;
    ++d;
  }
  return ERR_SUCCESS;
}

// The place of the function result nobody asked for, and the output row set (all NULL) with
// the bindings of its output markers. Posts what it answers.
ErrorCode CallExec::PrepareOutputs() {
  const StmtText& text = c->prefix.text;
  const SkelCursor& s = c->skel;
  if ((c->flags & ORA_CALL_FUNCTION) != 0) {
    retval.assign(size_t{rows} * c->callResultWidth, 0);
    retvalIndicators.assign(rows, 0);
  }
  if (text.selectCount + text.extraCount == 0) return ERR_SUCCESS;
  ErrorCode rc = MakeOutputs(c, rows, copies, &outputs);
  if (rc != ERR_SUCCESS) return ora_Post(&c->prefix.messages, rc);
  uint16_t k = 0;
  for (uint16_t i = 0; i < s.paramDescCount; ++i) {
    const ColumnDescriptor& desc = s.paramDescs[i];
    if (!IsOutput(desc)) continue;
    RowSetColumn& col = outputs->columns[k];
    for (uint16_t r = 0; r < rows; ++r) col.indicators[r] = -1;
    // The result marker of a procedure stands in no block text: it stays NULL.
    bool unbacked = i == 0 && (c->flags & ORA_CALL_NO_RESULT) != 0;
    if (desc.name[1] == 'O' && !unbacked)
      outBindings.push_back({k, i + 1, ora_ExternalType(col.type, true, false)});
    ++k;
  }
  return ERR_SUCCESS;
}

// Binds every value for the rows from row on (single: that row alone).
ErrorCode CallExec::BindAll(uint16_t row, bool single) {
  for (uint16_t k = 0; k < n; ++k) {
    ErrorCode rc = ora_BindMarker(c, k, inMarker[k], bound[k], row, single || bound[k].perRow);
    if (rc != ERR_SUCCESS) return rc;
  }
  for (const OutBinding& o : outBindings) {
    RowSetColumn& col = outputs->columns[o.column];
    size_t at = single ? row : 0;
    c->cda.rc = 0;
    if (obndrn(&c->cda, o.marker, col.data + at * col.width, static_cast<sword>(col.width), o.type,
               0, col.indicators + at, nullptr, -1, -1) != 0)
      return ora_CursorFailure(c, ERR_37000);
  }
  if (!retval.empty()) {
    size_t at = single ? row : 0;
    c->cda.rc = 0;
    if (obndrv(&c->cda, ":retval", -1, retval.data() + at * c->callResultWidth,
               static_cast<sword>(c->callResultWidth), kExtChar, 0, retvalIndicators.data() + at,
               nullptr, -1, -1) != 0)
      return ora_CursorFailure(c, ERR_37000);
  }
  return ERR_SUCCESS;
}

// Runs the block over every row (one execute per row for a LONG input) and keeps the count
// of rows processed; a binding's failure answers -1 with *bindFailure set, else Oracle's code.
sword RunCall(CallExec* e, ErrorCode* bindFailure) {
  OraCursor* c = e->c;
  sword orc = 0;
  uint32_t processed = 0;
  c->cda.rc = 0;
  if (e->rows > 1 && e->perRow) {
    for (uint16_t r = 0; r < e->rows && orc == 0; ++r) {
      ErrorCode rc = e->BindAll(r, true);
      if (rc != ERR_SUCCESS) {
        *bindFailure = rc;
        return -1;
      }
      c->cda.rc = 0;
      orc = oexec(&c->cda);
      processed += c->cda.rpc;
    }
  } else {
    ErrorCode rc = e->BindAll(0, false);
    if (rc != ERR_SUCCESS) {
      *bindFailure = rc;
      return -1;
    }
    c->cda.rc = 0;
    orc = e->n != 0 && e->rows > 1 ? oexn(&c->cda, e->rows, 0) : oexec(&c->cda);
    processed = c->cda.rpc;
  }
  c->rowsLastFetch = processed;
  return orc;
}

// After a good execute: the outputs collected (the copies, then dates decoded and indicators
// made 0 or -1) and held for the client.
void CallExec::FinishOutputs() {
  if (outputs == nullptr) return;
  outputs->rowCount = rows;
  CollectOutput(outputs, copies, rows);
  for (uint16_t k = 0; k < outputs->columnCount; ++k) {
    RowSetColumn& col = outputs->columns[k];
    for (uint16_t r = 0; r < rows; ++r) col.indicators[r] = col.indicators[r] < 0 ? -1 : 0;
    bool collected = false;
    for (const InOutCopy& io : copies) collected = collected || io.outputColumn == k;
    if (col.type == CT_TIMESTAMP && !collected) DecodeDateCells(col, rows);
  }
  c->pendingOutput = outputs;
}

}  // namespace

ErrorCode ora_ExecuteCall(OraCursor* c) {
  ErrorList* list = &c->prefix.messages;
  const StmtText& text = c->prefix.text;
  const uint32_t n = text.paramCount + text.extraCount;
  RowSet* values = c->skel.params;
  if (n != 0 && (values == nullptr || values->columnCount != n || values->rowCount == 0)) {
    LOGMSG(LOG_WARNING, "execute without prior parameters set");
    return ora_Post(list, ERR_07001);
  }
  const uint16_t rows = n != 0 ? values->rowCount : 1;
  RS_Destroy(c->pendingOutput);
  c->pendingOutput = nullptr;

  CallExec e{c, n, rows};
  ErrorCode rc = e.BindInputs();
  if (rc != ERR_SUCCESS) return rc;
  rc = e.PrepareOutputs();
  if (rc != ERR_SUCCESS) return rc;
  ErrorCode bindFailure = ERR_SUCCESS;
  const sword orc = RunCall(&e, &bindFailure);
  if (bindFailure != ERR_SUCCESS) {
    RS_Destroy(e.outputs);
    return bindFailure;
  }
  if (orc != 0) {
    ora_CursorFailure(c, ERR_37000);
    RS_Destroy(e.outputs);
    return ERR_37000;
  }
  c->flags |= ORA_RESULT_OPEN | ORA_AT_END;
  e.FinishOutputs();
  return ERR_SUCCESS;
}

}  // namespace vtr
