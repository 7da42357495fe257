// natives_list.h - the 40 native methods of vantorel.jdbc.CApi as one table (X-macro), from
// which each binding generates its exported functions and natives.h its declarations.
//
// VTR_JVM_NATIVE(R, G, M, params, args): result kind R, group G (CONN, STMT, INFO, CAT,
// ERROR), method name M after the group, parameter list and argument list. Kinds: V void,
// I int, Z boolean, S String, SA String[], PA Parameter[], CA ColDesc[]. The includer maps
// each kind to its types with VTR_T_<kind> and defines VTR_JVM_NATIVE.
#define VTR_JVM_NATIVES                                                                      \
  VTR_JVM_NATIVE(I, CONN, driverConnect, (VTR_T_S a), (a))                                   \
  VTR_JVM_NATIVE(V, CONN, close, (VTR_T_I a), (a))                                           \
  VTR_JVM_NATIVE(I, CONN, createStatement, (VTR_T_I a), (a))                                 \
  VTR_JVM_NATIVE(S, CONN, nativeSQL, (VTR_T_I a, VTR_T_S b), (a, b))                         \
  VTR_JVM_NATIVE(V, CONN, transact, (VTR_T_I a, VTR_T_Z b), (a, b))                          \
  VTR_JVM_NATIVE(V, CONN, setOpt, (VTR_T_I a, VTR_T_I b, VTR_T_I c), (a, b, c))              \
  VTR_JVM_NATIVE(I, CONN, getOpt, (VTR_T_I a, VTR_T_I b), (a, b))                            \
  VTR_JVM_NATIVE(I, STMT, execimm, (VTR_T_I a, VTR_T_S b), (a, b))                           \
  VTR_JVM_NATIVE(I, STMT, prepare, (VTR_T_I a, VTR_T_S b), (a, b))                           \
  VTR_JVM_NATIVE(I, STMT, execute, (VTR_T_I a, VTR_T_PA b), (a, b))                          \
  VTR_JVM_NATIVE(I, STMT, fetch, (VTR_T_I a), (a))                                           \
  VTR_JVM_NATIVE(SA, STMT, fetchPar, (VTR_T_I a), (a))                                       \
  VTR_JVM_NATIVE(V, STMT, close, (VTR_T_I a), (a))                                           \
  VTR_JVM_NATIVE(SA, STMT, getColNames, (VTR_T_I a), (a))                                    \
  VTR_JVM_NATIVE(CA, STMT, getColDesc, (VTR_T_I a), (a))                                     \
  VTR_JVM_NATIVE(I, STMT, getInteger, (VTR_T_I a, VTR_T_I b), (a, b))                        \
  VTR_JVM_NATIVE(I, STMT, setInteger, (VTR_T_I a, VTR_T_I b, VTR_T_I c), (a, b, c))          \
  VTR_JVM_NATIVE(I, STMT, cancel, (VTR_T_I a), (a))                                          \
  VTR_JVM_NATIVE(I, STMT, rowcount, (VTR_T_I a), (a))                                        \
  VTR_JVM_NATIVE(S, INFO, getString, (VTR_T_I a, VTR_T_I b), (a, b))                         \
  VTR_JVM_NATIVE(I, INFO, getInteger, (VTR_T_I a, VTR_T_I b), (a, b))                        \
  VTR_JVM_NATIVE(I, CAT, getTables,                                                          \
                 (VTR_T_I a, VTR_T_S b, VTR_T_S c, VTR_T_S d, VTR_T_SA e), (a, b, c, d, e))  \
  VTR_JVM_NATIVE(I, CAT, getTablePrivileges, (VTR_T_I a, VTR_T_S b, VTR_T_S c, VTR_T_S d),   \
                 (a, b, c, d))                                                               \
  VTR_JVM_NATIVE(I, CAT, getProcedures, (VTR_T_I a, VTR_T_S b, VTR_T_S c, VTR_T_S d),        \
                 (a, b, c, d))                                                               \
  VTR_JVM_NATIVE(I, CAT, getProcedureColumns,                                                \
                 (VTR_T_I a, VTR_T_S b, VTR_T_S c, VTR_T_S d, VTR_T_S e), (a, b, c, d, e))   \
  VTR_JVM_NATIVE(I, CAT, getColumns,                                                         \
                 (VTR_T_I a, VTR_T_S b, VTR_T_S c, VTR_T_S d, VTR_T_S e), (a, b, c, d, e))   \
  VTR_JVM_NATIVE(I, CAT, getColumnPrivileges,                                                \
                 (VTR_T_I a, VTR_T_S b, VTR_T_S c, VTR_T_S d, VTR_T_S e), (a, b, c, d, e))   \
  VTR_JVM_NATIVE(I, CAT, getTypeInfo, (VTR_T_I a, VTR_T_I b), (a, b))                        \
  VTR_JVM_NATIVE(I, CAT, getSpecialColumns,                                                  \
                 (VTR_T_I a, VTR_T_I b, VTR_T_S c, VTR_T_S d, VTR_T_S e, VTR_T_I f,          \
                  VTR_T_Z g),                                                                \
                 (a, b, c, d, e, f, g))                                                      \
  VTR_JVM_NATIVE(I, CAT, getPrimaryKeys, (VTR_T_I a, VTR_T_S b, VTR_T_S c, VTR_T_S d),       \
                 (a, b, c, d))                                                               \
  VTR_JVM_NATIVE(I, CAT, getCrossReference,                                                  \
                 (VTR_T_I a, VTR_T_S b, VTR_T_S c, VTR_T_S d, VTR_T_S e, VTR_T_S f,          \
                  VTR_T_S g),                                                                \
                 (a, b, c, d, e, f, g))                                                      \
  VTR_JVM_NATIVE(I, CAT, getIndexInfo,                                                       \
                 (VTR_T_I a, VTR_T_S b, VTR_T_S c, VTR_T_S d, VTR_T_Z e, VTR_T_Z f),         \
                 (a, b, c, d, e, f))                                                         \
  VTR_JVM_NATIVE(S, ERROR, getErrors, (VTR_T_I a, VTR_T_I b), (a, b))                        \
  VTR_JVM_NATIVE(V, STMT, setCursorName, (VTR_T_I a, VTR_T_S b), (a, b))                     \
  VTR_JVM_NATIVE(S, STMT, getCursorName, (VTR_T_I a), (a))                                   \
  VTR_JVM_NATIVE(I, STMT, getMoreResults, (VTR_T_I a), (a))                                  \
  VTR_JVM_NATIVE(S, STMT, getData, (VTR_T_I a, VTR_T_I b, VTR_T_I c), (a, b, c))             \
  VTR_JVM_NATIVE(I, STMT, extendedFetch, (VTR_T_I a, VTR_T_I b, VTR_T_I c), (a, b, c))       \
  VTR_JVM_NATIVE(I, STMT, setPos, (VTR_T_I a, VTR_T_I b, VTR_T_I c, VTR_T_I d),              \
                 (a, b, c, d))                                                               \
  VTR_JVM_NATIVE(I, STMT, addUpdate,                                                         \
                 (VTR_T_I a, VTR_T_I b, VTR_T_I c, VTR_T_I d, VTR_T_PA e), (a, b, c, d, e))

// Strips the parentheses from a table entry's parameter list. The list is parenthesised in the
// table so that its commas do not split it into extra macro arguments; writing VTR_JVM_EXPAND
// directly before it turns it into a call of this macro, which gives back the bare contents. For
// transact, (VTR_T_I a, VTR_T_Z b) thus becomes VTR_T_I a, VTR_T_Z b, and natives.h declares void
// JVM_CONN_transact(VmAdapter& vm, int32_t a, int32_t b). It is variadic because the lists run
// from one to seven parameters. Standing after the table does no harm, since macros in the table
// are expanded only where VTR_JVM_NATIVES is used.
#define VTR_JVM_EXPAND(...) __VA_ARGS__
