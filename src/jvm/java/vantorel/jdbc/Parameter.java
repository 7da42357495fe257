// Parameter.java - one parameter value (execute) or one column value (add-update) as the
// natives read it: the value as text (null: SQL NULL, or output only), its JDBC type, its
// scale, and whether it is an output (add-update: whether the column is set).
package vantorel.jdbc;

public class Parameter {
    public String value;
    public int sqlType;
    public int scale;
    public int isOutput;

    public Parameter() {}

    public Parameter(String value, int sqlType, int scale, int isOutput) {
        this.value = value;
        this.sqlType = sqlType;
        this.scale = scale;
        this.isOutput = isOutput;
    }
}
