// ColDesc.java - the description of one result column as the natives fill it: six texts
// and thirteen numbers, in the order of the call interface's record.
package vantorel.jdbc;

public class ColDesc {
    public String label;
    public String catalogName;
    public String schemaName;
    public String tableName;
    public String columnName;
    public String typeName;
    public int sqlType;
    public int precision;
    public int scale;
    public int displaySize;
    public int reserved1;
    public int reserved2;
    public int nullable;
    public int updatable;
    public int autoIncrement;
    public int caseSensitive;
    public int searchable;
    public int currency;
    public int signed;

    public ColDesc() {}
}
