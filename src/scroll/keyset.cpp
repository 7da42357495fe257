// keyset.cpp - keysets: key columns from the catalog, the generated keyset, row-by-key and
// key-order texts, the keyset build with its spill to the cache, the key window and the
// parameter rows of key values (see keyset.h).
#include "scroll/keyset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "scroll/keyset_cache.h"
#include "scroll/scroll_internal.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/log.h"

namespace vtr {
namespace {

// Only ASCII letters may start a plain name, and digits, '_', '$' and '#' may follow, whatever the
// locale. So order_no passes, while 2nd, _id and the empty name do not and are quoted by
// KS_QuoteName.
bool IsPlainIdentifier(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  auto alpha = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alpha(static_cast<unsigned char>(name[0]))) return false;
  for (const char* p = name + 1; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$' && c != '#') return false;
  }
  return true;
}

// Lists the key columns in the order of keyColumns. scs_KeyConditions, KS_KeyBindings and the
// columns of the fetched key rows follow that same order, which is what lets key values meet their
// markers by position alone.
std::string KeyList(const Keyset* keyset) {
  std::string out;
  for (int32_t i = 0; i < keyset->keyColumns->count; ++i) {
    if (i > 0) out += ", ";
    out += KS_QualifiedColumn(keyset, SNL_At<ColumnEntry>(keyset->keyColumns, i));
  }
  return out;
}

bool HasKeys(const Keyset* keyset) {
  return keyset != nullptr && keyset->keyColumns != nullptr && keyset->keyColumns->count > 0;
}

// Splices piece at the marker of the last rebuild and makes the result the analysis' text.
ErrorCode Splice(SqlAnalysis* analysis, const std::string& piece) {
  // The new text is built in a local string, and the analysis is given it only once the splice
  // succeeded. String growth may throw std::bad_alloc, so the builders call this inside their try
  // blocks.
  std::string text;
  ErrorCode rc = SCR_SpliceMarker(analysis, piece, &text);
  if (rc != ERR_SUCCESS) return rc;
  return SCR_SetText(analysis, text);
}

// The text of a name cell: kinds 1 and 17 up to their width (or terminator), 18-20 by their
// length prefix; cut to kKsMaxColumnName. False for another kind or a NULL cell.
bool NameCell(const RowSet* rows, uint16_t r, uint16_t c, std::string* out) {
  if (c >= rows->columnCount || RS_IsNull(rows, r, c)) return false;
  const RowSetColumn& col = rows->columns[c];
  const uint8_t* cell = RS_Cell(rows, r, c);
  if (cell == nullptr) return false;
  size_t n = 0;
  const uint8_t* text = cell;
  switch (col.type) {
    case CT_CHAR:
    case CT_CSTRING:
      n = strnlen(reinterpret_cast<const char*>(cell), col.width);
      break;
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4: {
      uint32_t prefix = RS_PrefixBytes(col.type);
      // A column narrower than its prefix is refused first, as the subtraction on the next line is
      // unsigned and would wrap to a huge length.
      if (col.width < prefix) return false;
      // The stored length is clamped to the bytes behind the prefix, so a wrong prefix cannot lead
      // the read past the cell. The strnlen below then ends the name at an embedded NUL.
      n = std::min<size_t>(RS_ReadPrefix(cell, prefix), col.width - prefix);
      text = cell + prefix;
      n = strnlen(reinterpret_cast<const char*>(text), n);
      break;
    }
    default:
      return false;
  }
  if (n > kKsMaxColumnName) n = kKsMaxColumnName;
  out->assign(reinterpret_cast<const char*>(text), n);
  return true;
}

// Folds a failed read into 0, so callers cannot tell a missing number from a real zero. A catalog
// row without a precision simply gets precision 0.
int64_t IntCell(const RowSet* rows, uint16_t r, uint16_t c) {
  int64_t v = 0;
  return RS_GetInt(rows, r, c, &v) ? v : 0;
}

// ODBC type codes. The two long ones are what scs_CatalogEntries leaves out on request, and the
// two exact numerics are the types whose scale it keeps.
constexpr int16_t kSqlLongVarchar = -1, kSqlLongVarbinary = -4, kSqlNumeric = 2, kSqlDecimal = 3;

// The window rows: every row while the keyset is in memory, else at least kKsWindowRows.
uint16_t WindowRowsFor(int32_t m) {
  return static_cast<uint16_t>(std::max(kKsWindowRows, m));
}

// May be called repeatedly, because both pointers are nulled. KS_LoadWindow takes a null dataFile
// to mean that there is no cache to read from, so a closed file must not leave its pointer behind.
void CloseCache(Keyset* keyset) {
  if (keyset->dataFile) std::fclose(keyset->dataFile);
  if (keyset->indexFile) std::fclose(keyset->indexFile);
  keyset->dataFile = nullptr;
  keyset->indexFile = nullptr;
}

// Opens the cache files at the first spill.
bool OpenCache(Keyset* keyset) {
  keyset->dataFile = KC_OpenTempFile();
  keyset->indexFile = keyset->dataFile ? KC_OpenTempFile() : nullptr;
  // Both files or neither: if the second one cannot be opened, the first is closed again and the
  // keyset goes back to having no cache.
  if (keyset->indexFile == nullptr) {
    CloseCache(keyset);
    LOGMSG(LOG_ERROR, "Could not open temporary file for keyset cache: %m");
    return false;
  }
  return true;
}

// CompactRows and KS_KeyParams both ask this about the recorded kinds, so they agree on which
// columns were rewritten. The range test relies on the type codes from CT_VARCHAR1 to CT_VARBIN4
// being contiguous. CT_CHAR columns keep their form at any width.
bool Compactable(const KsColumnKind& kind) {
  if (kind.width <= kKsCompactWidth) return false;
  return kind.type == CT_CSTRING || (kind.type >= CT_VARCHAR1 && kind.type <= CT_VARBIN4);
}

bool TextKind(int32_t type) {
  return type == CT_CSTRING || (type >= CT_VARCHAR1 && type <= CT_VARCHAR4);
}

// Notes the kinds of the first block's columns.
ErrorCode RecordKinds(Keyset* keyset, const RowSet* rows) {
  // The first block decides, and later calls return here. It has to run before CompactRows, since
  // the recorded types and widths are the driver's own, which KS_KeyParams needs to turn the long
  // cells back.
  if (keyset->fetched != nullptr || rows->columnCount == 0) return ERR_SUCCESS;
  keyset->fetched =
      static_cast<KsColumnKind*>(ut_TryCalloc(rows->columnCount, sizeof(KsColumnKind)));
  if (keyset->fetched == nullptr) return ERR_S1001;
  for (uint16_t c = 0; c < rows->columnCount; ++c)
    keyset->fetched[c] = KsColumnKind{rows->columns[c].type, rows->columns[c].width};
  keyset->fetchedCount = rows->columnCount;
  return ERR_SUCCESS;
}

// Rewrites the wide text and byte columns of fetched key rows as long cells of their values'
// lengths. 0, 15 for rows of another shape, 16 (rows as they were).
ErrorCode CompactRows(const Keyset* keyset, RowSet* rows) {
  if (keyset->fetched == nullptr || rows->columnCount == 0) return ERR_SUCCESS;
  // Later blocks must have the shape of the first one. The count is checked here and type and
  // width per column below, because the lengths are computed from the recorded kind.
  if (rows->columnCount != keyset->fetchedCount) return ERR_S1000;
  for (uint16_t c = 0; c < rows->columnCount; ++c) {
    const KsColumnKind& kind = keyset->fetched[c];
    RowSetColumn& col = rows->columns[c];
    if (!Compactable(kind)) continue;
    if (col.type != kind.type || col.width != kind.width) return ERR_S1000;
    RowSetColumn out{};
    out.type = TextKind(kind.type) ? CT_LONGTEXT : CT_LONGBINARY;
    out.width = kLongCellWidth;
    // The replacement column is sized by the allocated rows, not the filled ones, so that it
    // matches its sibling columns and the row set's rowsAllocated stays true for all of them.
    const uint16_t held = rows->rowsAllocated;
    if (RS_AllocColumn(&out, held) != ERR_SUCCESS) return ERR_S1001;
    const uint32_t prefix = RS_PrefixBytes(kind.type);
    for (uint16_t r = 0; r < rows->rowCount; ++r) {
      out.indicators[r] = col.indicators[r];
      // A NULL carries over its indicator alone. An empty value differs from it by indicator 0
      // with length 0 and a null data pointer.
      if (col.indicators[r] != 0) continue;
      const uint8_t* cell = col.data + size_t{r} * col.width;
      uint32_t length = 0;
      if (kind.type == CT_CSTRING) {
        length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(cell), col.width));
      } else {
        length = std::min(RS_ReadPrefix(cell, prefix), col.width - prefix);
      }
      RsLongCell lc{length, nullptr};
      // Text gets one byte more than its length as a terminator, which the length does not count.
      // A three-character value behind a two-byte prefix gives length 3 and a block of 4 bytes,
      // while binary data of that size takes 3.
      size_t block = length + (out.type == CT_LONGTEXT ? 1 : 0);
      if (length > 0) {
        lc.data = static_cast<char*>(ut_TryCalloc(block, 1));
        if (lc.data == nullptr) {
          RS_FreeColumn(&out, held);
          return ERR_S1001;
        }
        std::memcpy(lc.data, cell + prefix, length);
      }
      std::memcpy(out.data + size_t{r} * out.width, &lc, sizeof lc);
    }
    // The old column is released only after all its rows were converted, as the loop above reads
    // from it until the end.
    RS_FreeColumn(&col, held);
    col = out;
  }
  return ERR_SUCCESS;
}

// Turns the keyset block option into a fetch size that fits 16 bits: 0 or a negative value gives
// 200, 500 stays 500 and 70000 is cut to 65535.
uint16_t FetchBlockRows(int32_t keysetBlock) {
  if (keysetBlock <= 0) return 200;
  return static_cast<uint16_t>(std::min<int32_t>(keysetBlock, UINT16_MAX));
}

}  // namespace

// Frees the strings but not the entry, which belongs to its list or its caller's stack. Zeroing it
// afterwards makes an entry that was already emptied harmless to hand in again.
void KS_FreeColumnEntry(void* entry) {
  auto* e = static_cast<ColumnEntry*>(entry);
  if (e == nullptr) return;
  ut_Free(e->column);
  ut_Free(e->table);
  ut_Free(e->correlation);
  ut_Free(e->owner);
  ut_Free(e->qualifier);
  *e = ColumnEntry{};
}

// A keyset comes with its window row set from the start, so a successful call means that both
// exist. On failure *keyset is null and nothing is left allocated.
ErrorCode KS_New(Keyset** keyset) {
  if (keyset == nullptr) return ERR_S1009;
  *keyset = static_cast<Keyset*>(ut_TryCalloc(1, sizeof(Keyset)));
  if (*keyset == nullptr) return ERR_S1001;
  (*keyset)->window = RS_New();
  if ((*keyset)->window == nullptr) {
    ut_Free(*keyset);
    *keyset = nullptr;
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

// Drops what one build produced: rows, statuses, cache files and recorded kinds. The key columns
// and the window object stay, so KS_Build can fill the keyset again without going back to the
// catalog. With statusCount 0, KS_LoadWindow refuses any row.
void KS_Reset(Keyset* keyset) {
  if (keyset == nullptr) return;
  RS_Free(keyset->window);
  ut_Free(keyset->statuses);
  keyset->statuses = nullptr;
  keyset->statusCount = 0;
  keyset->windowStart = 0;
  CloseCache(keyset);
  ut_Free(keyset->fetched);
  keyset->fetched = nullptr;
  keyset->fetchedCount = 0;
}

// Goes further than KS_Reset by giving up the key columns too, so KS_GetKeyColDescs has to run
// before the next build.
void KS_Clear(Keyset* keyset) {
  if (keyset == nullptr) return;
  KS_Reset(keyset);
  SNL_Free(keyset->keyColumns, KS_FreeColumnEntry);
  keyset->keyColumns = nullptr;
  keyset->tableCount = 0;
}

void KS_Free(Keyset** keyset) {
  if (keyset == nullptr || *keyset == nullptr) return;
  // The contents go first because KS_Reset still works on the window object, which is destroyed on
  // the next line.
  KS_Clear(*keyset);
  RS_Destroy((*keyset)->window);
  ut_Free(*keyset);
  *keyset = nullptr;
}

// ---- key columns ----

ErrorCode scs_CatalogEntries(ScrollCursor* sc, CursorHandle cursor, const TableEntry* entry,
                             CatalogShape shape, bool skipLong, const char* fetchFailed,
                             SqlNameList* list) {
  // Reads the whole catalog result before making entries, in blocks of 10. A block with fewer rows
  // ends it: 25 rows take three fetches (10, 10, 5), while 20 rows need a third fetch to learn
  // that there are no more. The guard bounds the loop should a driver keep returning full blocks.
  const DriverOps* ops = scs_Ops(sc);
  RowSet all{};
  ErrorCode rc = ERR_SUCCESS;
  for (int guard = 0; guard < 1000000; ++guard) {
    RowSet block{};
    rc = ops->Fetch(cursor, 10, &block);
    if (rc != ERR_SUCCESS) {
      RS_Free(&block);
      break;
    }
    uint16_t got = block.rowCount;
    rc = RS_AppendRows(&all, &block);
    RS_Free(&block);
    if (rc != ERR_SUCCESS || got < 10) break;
  }
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_ERROR, "%s", fetchFailed);
    RS_Free(&all);
    return rc;
  }
  // An empty result is reported as ERR_S1000, and KS_GetKeyColDescs relies on that code to go on
  // to the primary key.
  if (all.rowCount == 0) {
    RS_Free(&all);
    return ERR_S1000;
  }
  for (uint16_t r = 0; r < all.rowCount && rc == ERR_SUCCESS; ++r) {
    int16_t type = static_cast<int16_t>(IntCell(&all, r, shape.type));
    if (skipLong && (type == kSqlLongVarchar || type == kSqlLongVarbinary)) continue;
    std::string name;
    if (!NameCell(&all, r, shape.name, &name)) {
      rc = ERR_S1000;
      break;
    }
    // Each entry owns copies of its strings, with "" for a missing correlation, owner or
    // qualifier. A null pointer after this therefore means a failed allocation, which the check
    // below depends on.
    ColumnEntry e{};
    e.column = ut_TryStrDup(name.c_str());
    e.table = ut_TryStrDup(entry->table);
    e.correlation = ut_TryStrDup(entry->correlation ? entry->correlation : "");
    e.owner = ut_TryStrDup(entry->owner ? entry->owner : "");
    e.qualifier = ut_TryStrDup(entry->qualifier ? entry->qualifier : "");
    e.sqlType = type;
    e.precision = static_cast<int32_t>(IntCell(&all, r, shape.precision));
    e.scale = (type == kSqlNumeric || type == kSqlDecimal)
                  ? static_cast<int16_t>(IntCell(&all, r, shape.scale))
                  : int16_t{0};
    if (!e.column || !e.table || !e.correlation || !e.owner || !e.qualifier) {
      rc = ERR_S1001;
    } else {
      rc = SNL_Append(list, &e);
    }
    // An appended entry's strings belong to the list. One that was not appended is still owned
    // here and must be freed. Entries appended before a failure stay in the list for its owner to
    // free.
    if (rc != ERR_SUCCESS) KS_FreeColumnEntry(&e);
  }
  RS_Free(&all);
  return rc;
}

namespace {

// Runs a catalog call of three table arguments (qualifier, owner, table of entry) on cursor.
template <typename Args, typename Call>
ErrorCode RunCatalog(ScrollCursor* sc, const TableEntry* entry, Args args, Call call) {
  // Builds the three names, folds them as the statement's own spelling requires, makes the call
  // and frees the names on each path. If a name could not be copied, the call is not made and the
  // result is ERR_S1001.
  const bool parts = scs_CatalogPart(entry->qualifier, &args.qualifier) &&
                     scs_CatalogPart(entry->ownerName, &args.owner);
  args.name = ut_NtsDup(entry->tableName, kNts);
  scs_FoldIdentifier(sc, entry->owner, args.owner);
  scs_FoldIdentifier(sc, entry->table, args.name);
  ErrorCode rc = parts && args.name ? call(&args) : ERR_S1001;
  ut_Free(args.qualifier);
  ut_Free(args.owner);
  ut_Free(args.name);
  return rc;
}

// The key of a table the driver names no best row identifier for: its primary key columns
// (DRV_DDPrimaryKeys, in key order) described by DRV_DDColumns, appended to list. 84 when the
// table has no primary key or a key column is not among its columns.
ErrorCode PrimaryKeyColumns(ScrollCursor* sc, const TableEntry* entry, SqlNameList* list) {
  const DriverOps* ops = scs_Ops(sc);
  if (ops->DDPrimaryKeys == nullptr || ops->DDColumns == nullptr) return ERR_IM909;
  ErrorCode rc = RunCatalog(sc, entry, CatalogArgs3{}, [&](CatalogArgs3* a) {
    return ops->DDPrimaryKeys(sc->updateCursor, a);
  });
  if (rc != ERR_SUCCESS) return rc;
  // The key names are collected in memory first, because the DDColumns call below runs on the same
  // updateCursor and replaces this result.
  std::vector<std::pair<int64_t, std::string>> keys;
  for (int guard = 0; guard < 10000; ++guard) {
    RowSet block{};
    rc = ops->Fetch(sc->updateCursor, 10, &block);
    for (uint16_t r = 0; rc == ERR_SUCCESS && r < block.rowCount; ++r) {
      std::string name;
      // Zero-based columns 3 and 4 of the ODBC primary-key result are the column name and its
      // sequence number within the key.
      if (NameCell(&block, r, 3, &name)) keys.emplace_back(IntCell(&block, r, 4), name);
    }
    const uint16_t got = block.rowCount;
    RS_Free(&block);
    if (rc != ERR_SUCCESS || got < 10) break;
  }
  if (rc != ERR_SUCCESS) return rc;
  if (keys.empty()) return ERR_IM909;
  // Pairs compare by sequence number first, so a key declared as (b, a) comes out as b, a even if
  // the driver returned its rows in another order.
  std::stable_sort(keys.begin(), keys.end());
  SqlNameList* columns = SNL_New(sizeof(ColumnEntry));
  if (columns == nullptr) return ERR_S1001;
  rc = RunCatalog(sc, entry, CatalogArgs4{}, [&](CatalogArgs4* a) {
    return ops->DDColumns(sc->updateCursor, a);  // no column pattern: every column
  });
  if (rc == ERR_SUCCESS) {
    // The shape gives the zero-based places of name, type, precision and scale in an ODBC column
    // listing. A best-row-identifier result has them at 1, 2, 4 and 6 instead.
    rc = scs_CatalogEntries(sc, sc->updateCursor, entry, CatalogShape{3, 4, 6, 8}, false,
                            "KS_GetKeyColDescs: Couldn't fetch column descriptors.", columns);
  }
  for (size_t k = 0; rc == ERR_SUCCESS && k < keys.size(); ++k) {
    ColumnEntry* found = nullptr;
    for (int32_t i = 0; i < columns->count && found == nullptr; ++i) {
      ColumnEntry* c = SNL_At<ColumnEntry>(columns, i);
      // The comparison is exact, case included, as both names come from the catalog and not from
      // the statement's text.
      if (c->column != nullptr && keys[k].second == c->column) found = c;
    }
    if (found == nullptr) {
      rc = ERR_IM909;
      break;
    }
    rc = SNL_Append(list, found);
    // The append handed the strings to list. Without blanking the source entry, SNL_Free on
    // columns would free the same strings a second time.
    if (rc == ERR_SUCCESS) *found = ColumnEntry{};  // the list's now
  }
  if (rc == ERR_S1000) rc = ERR_IM909;  // no columns described
  SNL_Free(columns, KS_FreeColumnEntry);
  return rc;
}

}  // namespace

ErrorCode KS_GetKeyColDescs(ScrollCursor* sc, SqlNameList* tables) {
  if (sc == nullptr || sc->keyset == nullptr || tables == nullptr || scs_Ops(sc) == nullptr) {
    return ERR_S1000;
  }
  Keyset* ks = sc->keyset;
  // Starts over with an empty list, so calling it again for another statement does not add to the
  // old keys. Keys are then appended table by table, and a join's key is the keys of all its
  // tables side by side.
  SNL_Free(ks->keyColumns, KS_FreeColumnEntry);
  ks->tableCount = 0;
  ks->keyColumns = SNL_New(sizeof(ColumnEntry));
  if (ks->keyColumns == nullptr) return ERR_S1001;
  const DriverOps* ops = scs_Ops(sc);
  for (int32_t t = 0; t < tables->count; ++t) {
    const TableEntry* entry = SNL_At<TableEntry>(tables, t);
    SpecialColumnsArgs args{};
    const bool parts = scs_CatalogPart(entry->qualifier, &args.qualifier) &&
                       scs_CatalogPart(entry->ownerName, &args.owner);
    args.table = ut_NtsDup(entry->tableName, kNts);
    scs_FoldIdentifier(sc, entry->owner, args.owner);
    scs_FoldIdentifier(sc, entry->table, args.table);
    args.identifierType = 1;  // best row identifier
    // In ODBC terms, scope 0 asks for an identifier valid at least while positioned on the row,
    // and nullable 0 for columns that cannot be NULL. The latter matters because the generated
    // "column = ?" conditions would not find a NULL key.
    args.scope = 0;
    args.nullable = 0;
    // This is the answer when a name could not be copied and the catalog call is skipped.
    ErrorCode rc = ERR_S1001;
    if (parts && args.table) {
      rc = ops->DDSpecialColumns(sc->updateCursor, &args);
      if (rc != ERR_SUCCESS) LOGMSG(LOG_ERROR, "KS_GetKeyColDescs: DRV_DDSpecialColumns failed.");
    }
    ut_Free(args.qualifier);
    ut_Free(args.owner);
    ut_Free(args.table);
    if (rc != ERR_SUCCESS) return rc;
    // The count taken here separates the two meanings of ERR_S1000 below. Only when no entry was
    // added for this table is the primary key tried, so a table's key is not pieced together from
    // both sources.
    int32_t before = ks->keyColumns->count;
    rc = scs_CatalogEntries(sc, sc->updateCursor, entry, CatalogShape{1, 2, 4, 6}, false,
                            "KS_GetKeyColDescs: Couldn't fetch column descriptors.",
                            ks->keyColumns);
    if (rc == ERR_S1000 && ks->keyColumns->count == before) {
      rc = PrimaryKeyColumns(sc, entry, ks->keyColumns);
    }
    if (rc != ERR_SUCCESS) return rc;
  }
  // Capped at 255 to fit its byte. KS_QualifiedColumn only asks whether it is above 1, so the cap
  // does not change any generated name.
  ks->tableCount = static_cast<uint8_t>(std::min<int32_t>(tables->count, UINT8_MAX));
  return ERR_SUCCESS;
}

// ---- names and generated texts ----

std::string KS_QuoteName(const char* name) {
  // Plain names stay bare, so the data source applies its usual case rules to them. Others are
  // wrapped in double quotes with inner quotes doubled: my"col becomes "my""col".
  if (name == nullptr) return "\"\"";
  if (IsPlainIdentifier(name)) return name;
  std::string out = "\"";
  for (const char* p = name; *p; ++p) {
    out += *p;
    if (*p == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string KS_QualifiedColumn(const Keyset* keyset, const ColumnEntry* entry) {
  std::string column = KS_QuoteName(entry->column);
  // One table needs no prefix. With several, the correlation name wins, as SQL hides a table's own
  // name once it has an alias: alias o and column id give o.id. Without an alias, owner dbo and
  // table t give dbo.t.id.
  if (keyset == nullptr || keyset->tableCount <= 1) return column;
  if (entry->correlation && entry->correlation[0]) return std::string(entry->correlation) + "." + column;
  std::string out;
  if (entry->owner && entry->owner[0]) out = std::string(entry->owner) + ".";
  return out + (entry->table ? entry->table : "") + "." + column;
}

// A keyset needs each result row to stand for identifiable table rows, which grouping, DISTINCT,
// set functions and unions do not give. The tests run in this order, so a statement with both an
// outer join and GROUP BY reports the outer join.
ErrorCode KS_CheckKeysetable(uint16_t flags) {
  if (flags & SCR_OUTER_JOIN) return ERR_IM912;
  if (flags & (SCR_HAS_GROUP_BY | SCR_DISTINCT | SCR_SET_FUNCTION)) return ERR_IM913;
  if (flags & SCR_HAS_UNION) return ERR_IM914;
  return ERR_SUCCESS;
}

ErrorCode KS_BuildKeySelect(SqlAnalysis* analysis, const Keyset* keyset) {
  if (analysis == nullptr || analysis->tree == nullptr || !HasKeys(keyset)) return ERR_S1000;
  ErrorCode rc = KS_CheckKeysetable(analysis->flags);
  if (rc != ERR_SUCCESS) return rc;
  // ORDER BY 2 or ORDER BY alias would name something else once the list is replaced.
  rc = SCR_ResolveOrderBy(analysis);
  // ReplaceSelectList leaves the marker at which Splice puts the key list, so nothing may rebuild
  // the text between the two.
  if (rc == ERR_SUCCESS) rc = SCR_ReplaceSelectList(analysis);
  if (rc != ERR_SUCCESS) return rc;
  try {
    return Splice(analysis, KeyList(keyset));
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
}

ErrorCode KS_BuildRowSelect(SqlAnalysis* analysis, const Keyset* keyset, int32_t rows) {
  if (analysis == nullptr || analysis->tree == nullptr || !HasKeys(keyset) || rows <= 0) {
    return ERR_S1000;
  }
  // Adds one group of key conditions per rowset row. For two rows and the single key k, a
  // statement without a WHERE gets " WHERE ( k = ? OR k = ? )". The outer parentheses keep the OR
  // chain together beside a condition the statement already has.
  ErrorCode rc = SCR_MarkWhere(analysis);
  if (rc != ERR_SUCCESS) return rc;
  try {
    std::string group = scs_KeyConditions(keyset);
    std::string piece = (analysis->flags & SCR_HAS_WHERE) ? "( " : " WHERE ( ";
    // Reserves the final size up front: each row takes its group plus 4 characters for " OR ", and
    // 2 more are for the closing " )".
    piece.reserve(piece.size() + static_cast<size_t>(rows) * (group.size() + 4) + 2);
    for (int32_t r = 0; r < rows; ++r) {
      if (r > 0) piece += " OR ";
      piece += group;
    }
    piece += " )";
    return Splice(analysis, piece);
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
}

ErrorCode KS_AddKeyOrder(SqlAnalysis* analysis, const Keyset* keyset) {
  if (analysis == nullptr || analysis->tree == nullptr || !HasKeys(keyset)) return ERR_S1000;
  // Appending the keys to the statement's own ORDER BY settles ties, so rows with equal sort
  // values come in the same order each time the text runs. ORDER BY b becomes ORDER BY b, k.
  bool ordered = (analysis->flags & SCR_HAS_ORDER_BY) != 0;
  ErrorCode rc = SCR_MarkOrderBy(analysis);
  if (rc != ERR_SUCCESS) return rc;
  try {
    return Splice(analysis, (ordered ? ", " : " ORDER BY ") + KeyList(keyset));
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
}

std::string scs_KeyConditions(const Keyset* keyset, const char* joiner) {
  std::string out;
  for (int32_t i = 0; i < keyset->keyColumns->count; ++i) {
    if (i > 0) out += joiner;
    out += KS_QualifiedColumn(keyset, SNL_At<ColumnEntry>(keyset->keyColumns, i));
    out += " = ?";
  }
  return out;
}

// ---- bindings ----

ErrorCode KS_KeyBindings(ScrollCursor* sc, int32_t copies, const ParamBinding* extra,
                         uint16_t extraCount) {
  const SqlNameList* keys = sc->keyset->keyColumns;
  // One binding per marker: 100 copies of a two-column key and 3 parameters of the statement make
  // 203. A total above 65535 does not fit the driver's 16-bit count and is refused. The key
  // bindings go first, like the key values in KS_ExtractKeys.
  size_t count = static_cast<size_t>(copies) * static_cast<size_t>(keys->count) + extraCount;
  if (count > UINT16_MAX) return ERR_S1000;
  ErrorCode rc = scs_ReserveBindings(sc, count);
  if (rc != ERR_SUCCESS) return rc;
  for (int32_t r = 0; r < copies; ++r) {
    for (int32_t k = 0; k < keys->count; ++k) {
      scs_AddBinding(sc, scs_BindingOf(*SNL_At<ColumnEntry>(keys, k)));
    }
  }
  for (uint16_t i = 0; i < extraCount; ++i) scs_AddBinding(sc, extra[i]);
  return ERR_SUCCESS;
}

// ---- the build ----

ErrorCode KS_Build(ScrollCursor* sc) {
  const DriverOps* ops = scs_Ops(sc);
  if (ops == nullptr || sc->keyset == nullptr || sc->analysis == nullptr ||
      sc->keysetAnalysis == nullptr || !HasKeys(sc->keyset)) {
    return ERR_S1000;
  }
  Keyset* ks = sc->keyset;
  ErrorCode rc = KS_CheckKeysetable(sc->analysis->flags);
  if (rc != ERR_SUCCESS) return rc;
  // Here sc->analysis holds the row-by-key SELECT of an earlier fetch, so the text is taken again
  // from savedSql. Both flags are cleared because the fresh text has no key order yet.
  if (sc->state & SC_STATE_ROW_SELECT) {
    sc->state &= static_cast<uint16_t>(~(SC_STATE_KEY_ORDER | SC_STATE_ROW_SELECT));
    rc = scs_Analyse(sc->analysis, sc->savedSql);
    if (rc != ERR_SUCCESS) return rc;
  }
  // The flag keeps the keys from being appended to ORDER BY a second time when the same prepared
  // statement executes again.
  if (!(sc->state & SC_STATE_KEY_ORDER)) {
    rc = KS_AddKeyOrder(sc->analysis, ks);
    if (rc != ERR_SUCCESS) return rc;
    sc->state |= SC_STATE_KEY_ORDER;
  }
  // The key SELECT is derived from the already ordered text in an analysis of its own. Keys thus
  // arrive in the statement's row order, and sc->analysis keeps the full select list for the row
  // fetches.
  rc = scs_Analyse(sc->keysetAnalysis, sc->analysis->text);
  if (rc == ERR_SUCCESS) rc = KS_BuildKeySelect(sc->keysetAnalysis, ks);
  if (rc != ERR_SUCCESS) return rc;

  rc = ops->Prepare(sc->updateCursor, sc->keysetAnalysis->text);
  if (rc == ERR_SUCCESS && (sc->state & SC_STATE_PARAMS) && sc->params != nullptr) {
    // The driver takes the row set it is given, and sc->params is needed again by later executes
    // and re-selects, so a copy is handed over.
    RowSet* copy = nullptr;
    rc = RS_Copy(&copy, sc->params);
    if (rc == ERR_SUCCESS) rc = ops->SetParams(sc->updateCursor, copy);  // the callee's now
  }
  if (rc == ERR_SUCCESS && sc->bindRequired && sc->userBindingCount > 0) {
    rc = ops->BindParams(sc->updateCursor, sc->userBindingCount, sc->userBindings);
  }
  if (rc == ERR_SUCCESS) rc = ops->Execute(sc->updateCursor);
  if (rc != ERR_SUCCESS) {
    scs_HandMessages(sc, sc->updateCursor, true);
    return rc;
  }

  // The old keyset is dropped only now, so a prepare or execute that failed above leaves its rows
  // and statuses in place.
  KS_Reset(ks);
  sc->rowCount = -1;
  scs_SetCurrentRow(sc, 0);  // a new result: before its first row, no rowset of the last one
  const uint16_t block = FetchBlockRows(sc->keysetBlock);
  int64_t total = 0;
  bool spilled = false;
  ErrorCode last = ERR_SUCCESS;
  std::string cacheFailure;
  for (;;) {
    RowSet scratch{};
    // An empty window receives the block directly. Otherwise the block goes to scratch and is
    // appended. Since the window is emptied after each write to the cache, blocks after the spill
    // take the direct way again.
    RowSet* into = ks->window->rowsAllocated == 0 && ks->window->columnCount == 0
                       ? ks->window
                       : &scratch;
    if (into == ks->window) RS_Free(ks->window);
    last = ops->Fetch(sc->updateCursor, block, into);
    // The order matters: the kinds are recorded from the block as the driver filled it, and only
    // then are its wide columns compacted.
    if (last == ERR_SUCCESS) last = RecordKinds(ks, into);
    if (last == ERR_SUCCESS) last = CompactRows(ks, into);
    uint16_t got = last == ERR_SUCCESS ? into->rowCount : 0;
    if (last == ERR_SUCCESS && into == &scratch) last = RS_AppendRows(ks->window, &scratch);
    RS_Free(&scratch);
    if (last != ERR_SUCCESS) break;
    // The sum is 64-bit, so the test itself cannot overflow. Row numbers and counts elsewhere are
    // int32_t, which sets the limit.
    if (total + got > INT32_MAX) {
      last = ERR_S1000;
      break;
    }
    total += got;
    // Up to kKsWindowRows rows stay in memory. The block that passes this writes the whole window
    // out as the start of the cache, and from then on each block is appended and released.
    if (spilled || ks->window->rowCount > kKsWindowRows) {
      int ok = 0;
      if (!spilled) {
        VTR_BOUND("keyset.window_spill");
        ok = OpenCache(ks) ? KC_Transfer(KC_WRITE, ks->dataFile, ks->indexFile, ks->window, 0, 0)
                           : 0;
        spilled = true;
      } else {
        ok = KC_Append(ks->dataFile, ks->indexFile, ks->window);
      }
      // Saved at once, because freeing rows, logging and closing files can all change errno before
      // the message is made.
      const int cause = errno;
      RS_Free(ks->window);
      // The bound is shown in whole MiB from 1 MiB upwards and in bytes below that: 3145728 reads
      // "3 MiB" and 4096 reads "4096 bytes".
      if (!ok) {
        // The client gets the reason too (a full disk, a cache past its bound), not a bare
        // general error; the files go at once.
        if (cause == EFBIG)
          cacheFailure = "Could not write the keyset cache: the keys pass its bound of " +
                         (KC_DataLimit() >= (uint64_t{1} << 20)
                              ? std::to_string(KC_DataLimit() >> 20) + " MiB"
                              : std::to_string(KC_DataLimit()) + " bytes") +
                         " (+keysetmb); a forward-only cursor reads the result";
        else
          cacheFailure = std::string("Could not write the keyset cache: ") +
                         (cause != 0 ? std::strerror(cause) : "unknown cause");
        LOGMSG(LOG_ERROR, "%s", cacheFailure.c_str());
        CloseCache(ks);
        last = ERR_S1000;
        break;
      }
    }
    // A short block is the end of the result: with blocks of 200, 450 keys come as 200, 200 and
    // 50.
    if (got < block) break;
  }
  if (last != ERR_SUCCESS) scs_HandMessages(sc, sc->updateCursor, true);
  if (!cacheFailure.empty()) scs_PostText(sc, ERR_S1000, cacheFailure.c_str());
  // -1 says that no row is loaded and the first KS_LoadWindow must read the cache. 0 says that the
  // window holds the keyset from its first row.
  ks->windowStart = spilled ? -1 : 0;
  ks->statusCount = 0;
  // At least one element is asked for, so that an empty keyset is not confused with a failed
  // allocation.
  ks->statuses = static_cast<int16_t*>(ut_TryCalloc(total > 0 ? static_cast<size_t>(total) : 1,
                                                    sizeof(int16_t)));
  // The rows count only with a status each: without them the keyset holds none.
  if (ks->statuses == nullptr) {
    KS_Reset(ks);
    return ERR_S1001;
  }
  ks->statusCount = static_cast<int32_t>(total);
  sc->rowCount = static_cast<int32_t>(total);
  return last;
}

// ---- the window ----

ErrorCode KS_LoadWindow(Keyset* keyset, int32_t i, int32_t m) {
  if (keyset == nullptr || keyset->window == nullptr || i < 0 || m <= 0 || m > UINT16_MAX) {
    return ERR_S1000;
  }
  int32_t rows = keyset->statusCount;
  if (i >= rows) return ERR_S1000;
  // Rows are zero-based here. The wanted range is cut at the keyset's end: i = 5 and m = 5 over 7
  // rows give last = 6, so a partial last rowset is not an error.
  int32_t last = static_cast<int32_t>(std::min<int64_t>(int64_t{i} + m, rows) - 1);
  int64_t held = keyset->windowStart < 0 ? 0 : int64_t{keyset->windowStart} + keyset->window->rowCount;
  if (keyset->windowStart >= 0 && i >= keyset->windowStart && last < held) return ERR_SUCCESS;
  if (keyset->dataFile == nullptr) return ERR_S1000;  // an in-memory keyset holds every row
  uint16_t windowRows = WindowRowsFor(m);
  // Places the wanted rows in the middle, so that scrolling a little either way needs no new read.
  // With a window of 100 rows, i = 500 and m = 20 start it at 460: 40 rows before and 40 after.
  int64_t start = int64_t{i} - (windowRows - m) / 2;
  if (start < 1) start = 0;
  RS_Free(keyset->window);
  // Marked as not loaded before the read. If the read fails, KS_WindowRow refuses the window and
  // the next load tries the cache again instead of trusting old bounds.
  keyset->windowStart = -1;
  if (!KC_Transfer(KC_READ, keyset->dataFile, keyset->indexFile, keyset->window,
                   static_cast<uint32_t>(start), windowRows)) {
    RS_Free(keyset->window);
    return ERR_S1000;
  }
  keyset->windowStart = static_cast<int32_t>(start);
  // Fewer rows may come back than were asked for, which is normal near the keyset's end. It is an
  // error only when the wanted rows themselves are not all there.
  if (last >= start + keyset->window->rowCount) return ERR_S1000;
  return ERR_SUCCESS;
}

ErrorCode KS_WindowRow(const Keyset* keyset, int32_t k, uint16_t* row) {
  if (keyset == nullptr || keyset->window == nullptr || keyset->windowStart < 0 ||
      k < keyset->windowStart) {
    return ERR_S1000;
  }
  // A loaded window holds keyset rows only: it never reaches past the last status.
  VTR_DCHECK_OR(int64_t{keyset->windowStart} + keyset->window->rowCount <= keyset->statusCount,
                "the keyset's window lies within the keyset", return ERR_S1000);
  // Turns a keyset row into a window row: row 500 in a window starting at 460 is 40. The caller
  // loads the window first, as nothing is read here.
  int64_t r = int64_t{k} - keyset->windowStart;
  if (r >= keyset->window->rowCount) return ERR_S1000;
  *row = static_cast<uint16_t>(r);
  return ERR_SUCCESS;
}

// ---- parameter rows ----

namespace {

// The row of rowSet that parameter row j takes: first + j, or its last row past its end.
uint16_t SourceRow(const RowSet* rowSet, uint16_t first, uint32_t j) {
  // Repeating the last row lets a partial rowset use a statement prepared for a full one. With 7
  // keys, first = 5 and five rows, the rows taken are 5, 6, 6, 6, 6, and the repeated conditions
  // select nothing extra. rowCount must not be 0, which KS_ExtractParams ensures.
  uint32_t r = uint32_t{first} + j;
  return static_cast<uint16_t>(std::min<uint32_t>(r, rowSet->rowCount - 1u));
}

// *map (a new i16 array of one entry per column) marks the columns holding a NULL in any of
// the count rows from first; *nulls counts them.
ErrorCode NullColumns(const RowSet* rowSet, uint16_t first, uint16_t count, int16_t** map,
                      uint16_t* nulls) {
  const uint16_t cols = rowSet->columnCount;
  *map = static_cast<int16_t*>(ut_TryCalloc(cols, sizeof(int16_t)));
  if (*map == nullptr) return ERR_S1001;
  for (uint16_t c = 0; c < cols; ++c) {
    for (uint32_t j = 0; j < count; ++j) {
      // Indicator -1 means NULL. One such row marks the column, and the break keeps it from being
      // counted twice. *nulls is added to, not set, so the caller starts it at 0.
      if (rowSet->columns[c].indicators[SourceRow(rowSet, first, j)] == -1) {
        (*map)[c] = 1;
        ++*nulls;
        break;
      }
    }
  }
  return ERR_SUCCESS;
}

// Column k of out as a copy of row r of from, in the width KS_ExtractParams gives its kind;
// out's column count takes the column once it is allocated.
ErrorCode CopyParamCell(const RowSetColumn& from, uint16_t r, RowSet* out, uint16_t k,
                        bool widenChar, bool textLength) {
  const uint8_t* cell = from.data + static_cast<size_t>(r) * from.width;
  RowSetColumn* to = &out->columns[k];
  to->type = from.type;
  to->width = from.width;
  size_t length = from.width;
  // A CT_CSTRING cell shrinks to its text plus a terminator. CT_CHAR keeps its full width unless
  // textLength stops it at a NUL, and widenChar adds a byte: "ab" padded with NULs in a width of
  // 10 becomes 3 with both flags and 10 with neither.
  if (from.type == CT_CSTRING) {
    length = strnlen(reinterpret_cast<const char*>(cell), from.width);
    to->width = static_cast<uint32_t>(length + 1);
  } else if (from.type == CT_CHAR) {
    if (textLength) length = strnlen(reinterpret_cast<const char*>(cell), from.width);
    to->width = static_cast<uint32_t>(length + (widenChar ? 1 : 0));
  }
  ErrorCode rc = RS_AllocColumn(to, 1);
  if (rc != ERR_SUCCESS) return rc;
  // Raised only once the column is allocated, so that RS_Destroy after a failure sees exactly the
  // columns that exist.
  out->columnCount = static_cast<uint16_t>(k + 1);
  to->indicators[0] = from.indicators[r];
  if (!RS_IsLongType(from.type)) {
    std::memcpy(to->data, cell, std::min<size_t>(length, to->width));
    return ERR_SUCCESS;
  }
  RsLongCell lc;
  std::memcpy(&lc, cell, sizeof lc);
  if (from.indicators[r] == 0 && lc.data != nullptr) {
    size_t bytes = lc.length + (from.type == CT_LONGTEXT ? 1 : 0);
    char* copy = bytes ? static_cast<char*>(ut_TryCalloc(bytes, 1)) : nullptr;
    // Returning here is fine for cleanup, since the source's pointer has not been written to the
    // new cell, so destroying out cannot free the source's data.
    if (bytes && copy == nullptr) return ERR_S1001;
    if (bytes) std::memcpy(copy, lc.data, bytes);
    lc.data = copy;
  } else {
    lc.data = nullptr;
  }
  std::memcpy(to->data, &lc, sizeof lc);
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode KS_ExtractParams(const RowSet* rowSet, uint16_t first, uint16_t count, RowSet** params,
                           bool widenChar, bool textLength, bool skipNullColumns,
                           uint16_t* nullCount, int16_t** nullMap) {
  if (rowSet == nullptr || params == nullptr || count == 0 || rowSet->rowCount == 0 ||
      rowSet->columns == nullptr || rowSet->columnCount == 0) {
    return ERR_S1000;
  }
  *params = nullptr;
  if (skipNullColumns && (nullCount == nullptr || nullMap == nullptr)) return ERR_S1000;
  const uint16_t cols = rowSet->columnCount;
  int16_t* map = nullptr;
  uint16_t nulls = 0;
  if (skipNullColumns && NullColumns(rowSet, first, count, &map, &nulls) != ERR_SUCCESS)
    return ERR_S1001;
  // The rows are laid side by side as one parameter row: 3 rows of 2 columns become 6 columns, row
  // by row, matching the groups of KS_BuildRowSelect. The product must fit a 16-bit column count,
  // so 40000 rows of 2 keys are refused.
  uint64_t taken = uint64_t{count} * static_cast<uint16_t>(cols - nulls);
  if (taken > UINT16_MAX) {
    ut_Free(map);
    return ERR_S1000;
  }
  RowSet* out = RS_New();
  ErrorCode rc = out ? RS_Init(out, static_cast<uint16_t>(taken ? taken : 1)) : ERR_S1001;
  if (rc != ERR_SUCCESS) {
    RS_Destroy(out);
    ut_Free(map);
    return rc;
  }
  out->rowsAllocated = 1;
  out->rowCount = 1;
  uint16_t k = 0;
  for (uint32_t j = 0; j < count && rc == ERR_SUCCESS; ++j) {
    uint16_t r = SourceRow(rowSet, first, j);
    for (uint16_t c = 0; c < cols && rc == ERR_SUCCESS; ++c) {
      // A skipped column is left out for all the rows, not just the one holding the NULL, so each
      // row contributes the same number of parameters.
      if (map && map[c]) continue;
      rc = CopyParamCell(rowSet->columns[c], r, out, k, widenChar, textLength);
      if (rc != ERR_SUCCESS) break;
      ++k;
    }
  }
  if (rc != ERR_SUCCESS) {
    RS_Destroy(out);
    ut_Free(map);
    return rc;
  }
  *params = out;
  // The map passes to the caller, who frees it. On the failure paths above it is freed here and
  // the caller's nullMap is not touched.
  if (skipNullColumns) {
    *nullMap = map;
    *nullCount = nulls;
  } else {
    ut_Free(map);
  }
  return ERR_SUCCESS;
}

// ---- key re-select ----

ErrorCode KS_ExtractKeys(ScrollCursor* sc, RowSet* rows) {
  VTR_DCHECK_OR(scs_WindowHolds(sc), "the rowset lies within the keyset", return ERR_S1000);
  const DriverOps* ops = scs_Ops(sc);
  if (ops == nullptr || rows == nullptr || sc->keyset == nullptr || sc->valuesAnalysis == nullptr ||
      !HasKeys(sc->keyset) || sc->options->rowsetSize <= 0 || sc->rowsetStart <= 0) {
    return ERR_S1000;
  }
  *rows = RowSet{};
  Keyset* ks = sc->keyset;
  ErrorCode rc = ERR_SUCCESS;
  // The text is built and prepared once and reused while the flag stands. It has markers for
  // exactly rowsetSize rows, so it is valid only for the rowset size it was made with.
  if (!(sc->options->state2 & SC_STATE2_KEY_RESELECT)) {
    sc->state &= static_cast<uint16_t>(~SC_STATE_VALUES_SELECT);
    SqlAnalysis* a = sc->valuesAnalysis;
    rc = scs_Analyse(a, sc->savedSql);
    if (rc == ERR_SUCCESS) rc = KS_AddKeyOrder(a, ks);
    std::string text;
    if (rc == ERR_SUCCESS) {
      // The text is copied out before each new analysis, because scs_Analyse rebuilds the very
      // object that holds it.
      text = a->text;
      rc = scs_Analyse(a, text.c_str());
    }
    if (rc == ERR_SUCCESS) rc = KS_BuildKeySelect(a, ks);
    if (rc == ERR_SUCCESS) {
      text = a->text;
      rc = scs_Analyse(a, text.c_str());
    }
    if (rc == ERR_SUCCESS) rc = KS_BuildRowSelect(a, ks, sc->options->rowsetSize);
    if (rc == ERR_SUCCESS) rc = scs_PrepareRowByKey(sc, sc->valuesCursor, a->text);
    if (rc != ERR_SUCCESS) return rc;
    // Set only when every step succeeded, so a failed build is repeated in full by the next call.
    sc->options->state2 |= SC_STATE2_KEY_RESELECT;
  }
  uint16_t first = 0;
  // rowsetStart counts from 1 and the window functions from 0. The window must be loaded before
  // KS_WindowRow can translate the row.
  rc = KS_LoadWindow(ks, sc->rowsetStart - 1, sc->options->rowsetSize);
  if (rc == ERR_SUCCESS) rc = KS_WindowRow(ks, sc->rowsetStart - 1, &first);
  RowSet* keys = nullptr;
  if (rc == ERR_SUCCESS) {
    rc = KS_KeyParams(ks, first, static_cast<uint16_t>(sc->options->rowsetSize), &keys,
                      sc->widenCharParams != 0);
  }
  if (rc == ERR_SUCCESS && (sc->state & SC_STATE_PARAMS) && sc->params != nullptr) {
    RowSet* own = nullptr;
    rc = RS_Copy(&own, sc->params);
    if (rc == ERR_SUCCESS) {
      rc = RS_MergeColumns(own, keys);  // keys first, then the statement's own
      // The merged set takes over the name keys, so whether the merge worked or not, the single
      // RS_Destroy below releases the one set left.
      RS_Destroy(keys);
      keys = own;
    }
  }
  if (rc != ERR_SUCCESS) {
    RS_Destroy(keys);
    return rc;
  }
  rc = ops->SetParams(sc->valuesCursor, keys);  // the callee's on every path
  if (rc == ERR_SUCCESS && sc->bindRequired) {
    // Bindings are laid out like the values: the keys of each rowset row, then the statement's own
    // parameters.
    rc = KS_KeyBindings(sc, sc->options->rowsetSize, sc->userBindings, sc->userBindingCount);
    if (rc == ERR_SUCCESS) rc = ops->BindParams(sc->valuesCursor, sc->bindingCount, sc->bindings);
  }
  if (rc == ERR_SUCCESS) rc = ops->Execute(sc->valuesCursor);
  if (rc == ERR_SUCCESS)
    rc = ops->Fetch(sc->valuesCursor, static_cast<uint16_t>(sc->options->rowsetSize), rows);
  // Brings the fetched keys into the same compact form as the window's rows, so that both have the
  // same column types.
  if (rc == ERR_SUCCESS) rc = CompactRows(ks, rows);
  if (rc != ERR_SUCCESS) RS_Free(rows);
  return rc;
}

ErrorCode KS_KeyParams(const Keyset* keyset, uint16_t first, uint16_t count, RowSet** params,
                       bool widenChar) {
  // Reverses CompactRows for the parameters, so the driver gets key values back in the types it
  // delivered them in. Columns that were not compacted pass through as KS_ExtractParams made them.
  if (keyset == nullptr) return ERR_S1000;
  ErrorCode rc =
      KS_ExtractParams(keyset->window, first, count, params, widenChar, false, false, nullptr,
                       nullptr);
  if (rc != ERR_SUCCESS || keyset->fetched == nullptr) return rc;
  RowSet* p = *params;
  for (uint16_t k = 0; k < p->columnCount; ++k) {
    // Parameters repeat the key columns row after row, so the remainder finds the column: with a
    // two-column key, parameter 5 is the second column of the third row.
    const KsColumnKind& kind = keyset->fetched[k % keyset->fetchedCount];
    RowSetColumn& col = p->columns[k];
    if (!Compactable(kind) || !RS_IsLongType(col.type)) continue;
    RsLongCell lc{};
    std::memcpy(&lc, col.data, sizeof lc);
    const uint32_t prefix = RS_PrefixBytes(kind.type);
    // A value longer than its original column could hold is refused, as the copy below would
    // otherwise run past the cell of kind.width bytes.
    if (lc.length > kind.width - prefix - (kind.type == CT_CSTRING ? 1 : 0)) rc = ERR_S1000;
    RowSetColumn out{};
    out.type = kind.type;
    out.width = kind.type == CT_CSTRING ? lc.length + 1 : kind.width;
    if (rc == ERR_SUCCESS && RS_AllocColumn(&out, 1) != ERR_SUCCESS) rc = ERR_S1001;
    // On failure the whole parameter set goes, including columns already converted, and *params is
    // nulled so that the caller's own cleanup does not free it again.
    if (rc != ERR_SUCCESS) {
      RS_Destroy(p);
      *params = nullptr;
      return rc;
    }
    out.indicators[0] = col.indicators[0];
    if (col.indicators[0] == 0) {
      // Rebuilds the length prefix from the low bytes of the 32-bit length: a length of 5 in a
      // two-byte prefix is stored as 05 00.
      std::memcpy(out.data, &lc.length, prefix);  // little-endian: the low bytes
      if (lc.length > 0) std::memcpy(out.data + prefix, lc.data, lc.length);
    }
    RS_FreeColumn(&col, 1);
    col = out;
  }
  return ERR_SUCCESS;
}

}  // namespace vtr
