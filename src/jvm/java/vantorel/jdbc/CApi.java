// CApi.java - the Java side of the call interface carried out in process by a native bridge:
// the 40 native methods. The bridge library is named by the system property
// "vantorel.jdbc.library" (default "vtrjodbc") and loaded by the class's own loader, so
// two loaders can carry two bridges in one virtual machine.
package vantorel.jdbc;

public class CApi {
    static {
        System.loadLibrary(System.getProperty("vantorel.jdbc.library", "vtrjodbc"));
    }

    public native int CONN_driverConnect(String text);
    public native void CONN_close(int conn);
    public native int CONN_createStatement(int conn);
    public native String CONN_nativeSQL(int conn, String sql);
    public native void CONN_transact(int conn, boolean commit);
    public native void CONN_setOpt(int conn, int option, int value);
    public native int CONN_getOpt(int conn, int option);
    public native int STMT_execimm(int stmt, String sql);
    public native int STMT_prepare(int stmt, String sql);
    public native int STMT_execute(int stmt, Parameter[] params);
    public native int STMT_fetch(int stmt);
    public native String[] STMT_fetchPar(int stmt);
    public native void STMT_close(int stmt);
    public native String[] STMT_getColNames(int stmt);
    public native ColDesc[] STMT_getColDesc(int stmt);
    public native int STMT_getInteger(int stmt, int option);
    public native int STMT_setInteger(int stmt, int option, int value);
    public native int STMT_cancel(int stmt);
    public native int STMT_rowcount(int stmt);
    public native String INFO_getString(int conn, int type);
    public native int INFO_getInteger(int conn, int type);
    public native int CAT_getTables(int stmt, String catalog, String schema, String table,
                                    String[] types);
    public native int CAT_getTablePrivileges(int stmt, String catalog, String schema,
                                             String table);
    public native int CAT_getProcedures(int stmt, String catalog, String schema,
                                        String procedure);
    public native int CAT_getProcedureColumns(int stmt, String catalog, String schema,
                                              String procedure, String column);
    public native int CAT_getColumns(int stmt, String catalog, String schema, String table,
                                     String column);
    public native int CAT_getColumnPrivileges(int stmt, String catalog, String schema,
                                              String table, String column);
    public native int CAT_getTypeInfo(int stmt, int type);
    public native int CAT_getSpecialColumns(int stmt, int identifierType, String catalog,
                                            String schema, String table, int scope,
                                            boolean nullable);
    public native int CAT_getPrimaryKeys(int stmt, String catalog, String schema, String table);
    public native int CAT_getCrossReference(int stmt, String pkCatalog, String pkSchema,
                                            String pkTable, String fkCatalog, String fkSchema,
                                            String fkTable);
    public native int CAT_getIndexInfo(int stmt, String catalog, String schema, String table,
                                       boolean unique, boolean approximate);
    public native String ERROR_getErrors(int conn, int stmt);
    public native void STMT_setCursorName(int stmt, String name);
    public native String STMT_getCursorName(int stmt);
    public native int STMT_getMoreResults(int stmt);
    public native String STMT_getData(int stmt, int column, int length);
    public native int STMT_extendedFetch(int stmt, int type, int row);
    public native int STMT_setPos(int stmt, int row, int option, int lock);
    public native int STMT_addUpdate(int stmt, int row, int option, int lock, Parameter[] values);
}
