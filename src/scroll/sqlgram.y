/* sqlgram.y - the SQL grammar of the analyser and the tree it builds (see sqlanalysis.h).
 *
 * Each rule builds one node of a fixed kind with a text template; [n] in a template is the
 * escape 0xFF 0x01 n, replaced by the n-th child's text when the tree is rebuilt. Every child
 * appears once in its parent's template, in order, so a node's rebuilt text is one piece of
 * its parent's. The grammar covers SELECT with its clauses, searched and positioned UPDATE
 * and DELETE, the ODBC escape clauses and one token of any other statement. All nodes come
 * from the analysis' arena, so a failed parse frees nothing here.
 */
%code top {
// Generated from sqlgram.y: the SQL parser.
}

%define api.pure full
%define api.prefix {scr_yy}
%define api.token.prefix {TK_}
%parse-param {vtr::SqlAnalyser* ctx}
%lex-param {vtr::SqlAnalyser* ctx}
%token-table
%expect 0

%code requires {
#include <string>
namespace vtr {
struct SqlNode;
struct SqlAnalyser;
}
}

%union {
  vtr::SqlNode* node;
  const std::string* sym;
}

%code {
#include <cstring>

#include "scroll/sqlparse_internal.h"
#include "util/alloc.h"
#include "util/log.h"

int scr_yylex(SCR_YYSTYPE* value, vtr::SqlAnalyser* ctx);
void scr_yyerror(vtr::SqlAnalyser* ctx, const char* message);

// The parser's stacks beyond the first 200 entries come from the non-exiting allocator.
void* scr_ParserAlloc(size_t size);
void scr_ParserFree(void* block);
#define YYMALLOC scr_ParserAlloc
#define YYFREE scr_ParserFree

#define A1 "\xFF\x01\x01"
#define A2 "\xFF\x01\x02"
#define A3 "\xFF\x01\x03"
#define A4 "\xFF\x01\x04"
#define A5 "\xFF\x01\x05"
#define A6 "\xFF\x01\x06"

// Builders that end the parse when memory runs out.
#define LEAF(dst, kind, text) \
  do { if (!((dst) = vtr::SCR_NewNode(ctx, (kind), (text)))) YYNOMEM; } while (0)
#define CLEAF(dst, kind, text) \
  do { if (!((dst) = vtr::SCR_NewConstLeaf(ctx, (kind), (text)))) YYNOMEM; } while (0)
#define NODE(dst, kind, tmpl, ...) \
  do { if (!((dst) = vtr::SCR_NewNodeN(ctx, (kind), (tmpl), {__VA_ARGS__}))) YYNOMEM; } while (0)
// A date, time or timestamp escape: the literal leaf between its brackets, wrapped as a
// datetime escape.
#define DATETIME(dst, leafKind, escapeKind, open, sym, close) \
  do { vtr::SqlNode *l_, *e_; LEAF(l_, (leafKind), Sym(sym)); \
       NODE(e_, (escapeKind), A1 " " A2 " " A3, (open), l_, (close)); \
       NODE((dst), vtr::SQLK_DATETIME_ESCAPE, A1, e_); } while (0)

namespace {
// The text of a symbol token.
inline std::string_view Sym(const std::string* s) { return s ? std::string_view(*s) : ""; }
}  // namespace
}

%token <sym> NAME "name"
%token <sym> NUM_INT "integer"
%token <sym> NUM_DEC "decimal number"
%token <sym> NUM_APPROX "approximate number"
%token <sym> STRING "string"
%token <sym> CMP "comparison"
%token <sym> AGGREGATE "aggregate"
%token <sym> ESCAPE_LIT "escape literal"
%token <sym> DATE_LIT "date literal"
%token <sym> TIME_LIT "time literal"
%token <sym> TS_LIT "timestamp literal"
%token OTHER "other statement"
%token LONG_OPEN "long escape opener"
%token LONG_CLOSE "long escape closer"
%token PARAM "?"
%token CONCAT "||"
%token SCAN_ERROR "refused character"

%token SELECT UPDATE DELETE
%token ALL AND ANY AS ASC AUTHORIZATION BETWEEN BY CHAR CHECK CLOSE COMMIT CONTINUE CREATE
%token CURRENT CURSOR DECIMAL DECLARE DEFAULT DESC DISTINCT DOUBLE EXISTS FETCH FLOAT FN FOR
%token FOREIGN FOUND FROM GOTO GRANT GROUP HAVING IN INDICATOR INSERT INT INTO IS JOIN KEY
%token LANGUAGE LEFT LIKE NOT NULL NUMERIC OF OJ ON OPEN OPTION OR ORDER OUTER PRECISION
%token PRIMARY PRIVILEGES PROCEDURE PUBLIC REAL REFERENCES ROLLBACK SCHEMA SET SMALLINT SOME
%token SQLCODE TABLE TO UNION UNIQUE USER VALUES VIEW WHENEVER WHERE WITH WORK

%type <node> statement other_statement positioned_delete delete_statement select_statement
%type <node> query quantifier positioned_update update_statement assignments assignment
%type <node> where_option where_clause select_list select_item as_option table_expression
%type <node> table_list table_reference group_option column_list having_option union_option
%type <node> union order_option ordering_list ordering direction search_condition predicate
%type <node> comparison between like pattern escape_option null_test in_predicate value_list
%type <node> value quantified exists subquery expression term factor primary set_function
%type <node> literal column_reference table_name datetime_escape outer_join_escape outer_join
%type <node> joined_table function_escape scalar_function arguments parameter
%type <node> comparison_operator column_name cursor_name correlation_name column_alias
%type <node> short_open short_close long_open long_close

%left OR
%left AND
%precedence NOT

%start input

%%

input
  : statement        { ctx->root = $1; }
  | other_statement  { ctx->root = $1; }
  ;

statement
  : select_statement
  | positioned_delete
  | delete_statement
  | positioned_update
  | update_statement
  ;

other_statement
  : OTHER  { CLEAF($$, vtr::SQLK_OTHER_STATEMENT, ""); }
  ;

positioned_delete
  : DELETE FROM table_name WHERE CURRENT OF cursor_name
      { NODE($$, vtr::SQLK_POSITIONED_DELETE, "DELETE FROM " A1 " WHERE CURRENT OF " A2, $3, $7); }
  ;

delete_statement
  : DELETE FROM table_name where_option
      { NODE($$, vtr::SQLK_DELETE, "DELETE FROM " A1 " " A2, $3, $4); }
  ;

select_statement
  : query order_option  { NODE($$, vtr::SQLK_SELECT, A1 " " A2, $1, $2); }
  ;

query
  : SELECT quantifier select_list table_expression
      { NODE($$, vtr::SQLK_QUERY, "SELECT " A1 " " A2 " " A3, $2, $3, $4); }
  ;

quantifier
  : %empty    { CLEAF($$, vtr::SQLK_QUANTIFIER, ""); }
  | ALL       { CLEAF($$, vtr::SQLK_QUANTIFIER, "ALL"); }
  | DISTINCT  { CLEAF($$, vtr::SQLK_QUANTIFIER, "DISTINCT"); }
  ;

positioned_update
  : UPDATE table_name SET assignments WHERE CURRENT OF cursor_name
      { NODE($$, vtr::SQLK_POSITIONED_UPDATE, "UPDATE " A1 " SET " A2 " WHERE CURRENT OF " A3,
             $2, $4, $8); }
  ;

update_statement
  : UPDATE table_name SET assignments where_option
      { NODE($$, vtr::SQLK_UPDATE, "UPDATE " A1 " SET " A2 " " A3, $2, $4, $5); }
  ;

assignments
  : assignment                  { NODE($$, vtr::SQLK_ASSIGNMENTS, A1, $1); }
  | assignments ',' assignment  { NODE($$, vtr::SQLK_ASSIGNMENTS, A1 ", " A2, $1, $3); }
  ;

assignment
  : column_name CMP expression  { (void)$2; NODE($$, vtr::SQLK_ASSIGNMENT, A1 " = " A2, $1, $3); }
  | column_name CMP NULL        { (void)$2; NODE($$, vtr::SQLK_ASSIGNMENT, A1 " = NULL", $1); }
  ;

where_option
  : %empty        { CLEAF($$, vtr::SQLK_WHERE_OPTION, ""); }
  | where_clause  { NODE($$, vtr::SQLK_WHERE_OPTION, A1, $1); }
  ;

where_clause
  : WHERE search_condition  { NODE($$, vtr::SQLK_WHERE_CLAUSE, "WHERE " A1, $2); }
  ;

select_list
  : select_item                  { NODE($$, vtr::SQLK_SELECT_LIST, A1, $1); }
  | select_list ',' select_item  { NODE($$, vtr::SQLK_SELECT_LIST, A1 ", " A2, $1, $3); }
  | '*'                          { CLEAF($$, vtr::SQLK_SELECT_LIST, "*"); }
  ;

select_item
  : expression  { NODE($$, vtr::SQLK_SELECT_ITEM, A1, $1); }
  | expression as_option column_alias
      { NODE($$, vtr::SQLK_SELECT_ITEM, A1 " " A2 " " A3, $1, $2, $3); }
  | NAME '.' '*'
      { vtr::SqlNode* n; LEAF(n, vtr::SQLK_TABLE_LAST_NAME, Sym($1));
        NODE($$, vtr::SQLK_SELECT_ITEM, A1 ".*", n); }
  ;

as_option
  : %empty  { CLEAF($$, vtr::SQLK_AS_OPTION, ""); }
  | AS      { CLEAF($$, vtr::SQLK_AS_OPTION, "AS"); }
  ;

table_expression
  : FROM table_list where_option group_option having_option union_option
      { NODE($$, vtr::SQLK_TABLE_EXPRESSION, "FROM " A1 " " A2 " " A3 " " A4 " " A5,
             $2, $3, $4, $5, $6); }
  ;

table_list
  : table_reference                 { NODE($$, vtr::SQLK_TABLE_LIST, A1, $1); }
  | table_list ',' table_reference  { NODE($$, vtr::SQLK_TABLE_LIST, A1 ", " A2, $1, $3); }
  ;

table_reference
  : table_name                    { NODE($$, vtr::SQLK_TABLE_REF, A1, $1); }
  | table_name correlation_name   { NODE($$, vtr::SQLK_TABLE_REF, A1 " " A2, $1, $2); }
  | outer_join_escape             { NODE($$, vtr::SQLK_TABLE_REF, A1, $1); }
  ;

group_option
  : %empty                { CLEAF($$, vtr::SQLK_GROUP_OPTION, ""); }
  | GROUP BY column_list  { NODE($$, vtr::SQLK_GROUP_OPTION, "GROUP BY " A1, $3); }
  ;

column_list
  : column_reference                  { NODE($$, vtr::SQLK_COLUMN_LIST, A1, $1); }
  | column_list ',' column_reference  { NODE($$, vtr::SQLK_COLUMN_LIST, A1 ", " A2, $1, $3); }
  ;

having_option
  : %empty                   { CLEAF($$, vtr::SQLK_HAVING_OPTION, ""); }
  | HAVING search_condition  { NODE($$, vtr::SQLK_HAVING_OPTION, "HAVING " A1, $2); }
  ;

union_option
  : %empty  { CLEAF($$, vtr::SQLK_UNION_OPTION, ""); }
  | union   { NODE($$, vtr::SQLK_UNION_OPTION, A1, $1); }
  ;

union
  : UNION query      { NODE($$, vtr::SQLK_UNION, "UNION " A1, $2); }
  | UNION ALL query  { NODE($$, vtr::SQLK_UNION, "UNION ALL " A1, $3); }
  ;

order_option
  : %empty
      { CLEAF($$, vtr::SQLK_ORDER_OPTION, ""); }
  | ORDER BY ordering_list
      { vtr::SqlNode* n; NODE(n, vtr::SQLK_ORDER_BY, "ORDER BY " A1, $3);
        NODE($$, vtr::SQLK_ORDER_OPTION, A1, n); }
  ;

ordering_list
  : ordering                    { NODE($$, vtr::SQLK_ORDERING_LIST, A1, $1); }
  | ordering_list ',' ordering  { NODE($$, vtr::SQLK_ORDERING_LIST, A1 ", " A2, $1, $3); }
  ;

ordering
  : NUM_INT direction
      { vtr::SqlNode* n; LEAF(n, vtr::SQLK_COLUMN_NUMBER, Sym($1));
        NODE($$, vtr::SQLK_ORDERING, A1 " " A2, n, $2); }
  | column_reference direction  { NODE($$, vtr::SQLK_ORDERING, A1 " " A2, $1, $2); }
  ;

direction
  : %empty  { CLEAF($$, vtr::SQLK_DIRECTION, ""); }
  | ASC     { CLEAF($$, vtr::SQLK_DIRECTION, "ASC"); }
  | DESC    { CLEAF($$, vtr::SQLK_DIRECTION, "DESC"); }
  ;

search_condition
  : %empty
      { CLEAF($$, vtr::SQLK_SEARCH_CONDITION, ""); }
  | search_condition OR search_condition
      { NODE($$, vtr::SQLK_SEARCH_CONDITION, A1 " OR " A2, $1, $3); }
  | search_condition AND search_condition
      { NODE($$, vtr::SQLK_SEARCH_CONDITION, A1 " AND " A2, $1, $3); }
  | NOT search_condition
      { NODE($$, vtr::SQLK_SEARCH_CONDITION, "NOT " A1, $2); }
  | '(' search_condition ')'
      { NODE($$, vtr::SQLK_SEARCH_CONDITION, "( " A1 " )", $2); }
  | predicate
      { NODE($$, vtr::SQLK_SEARCH_CONDITION, A1, $1); }
  ;

predicate
  : comparison    { NODE($$, vtr::SQLK_PREDICATE, A1, $1); }
  | between       { NODE($$, vtr::SQLK_PREDICATE, A1, $1); }
  | like          { NODE($$, vtr::SQLK_PREDICATE, A1, $1); }
  | null_test     { NODE($$, vtr::SQLK_PREDICATE, A1, $1); }
  | in_predicate  { NODE($$, vtr::SQLK_PREDICATE, A1, $1); }
  | quantified    { NODE($$, vtr::SQLK_PREDICATE, A1, $1); }
  | exists        { NODE($$, vtr::SQLK_PREDICATE, A1, $1); }
  ;

comparison
  : expression comparison_operator expression
      { NODE($$, vtr::SQLK_COMPARISON, A1 " " A2 " " A3, $1, $2, $3); }
  | expression comparison_operator subquery
      { NODE($$, vtr::SQLK_COMPARISON, A1 " " A2 " " A3, $1, $2, $3); }
  ;

between
  : expression NOT BETWEEN expression AND expression
      { NODE($$, vtr::SQLK_BETWEEN, A1 " NOT BETWEEN " A2 " AND " A3, $1, $4, $6); }
  | expression BETWEEN expression AND expression
      { NODE($$, vtr::SQLK_BETWEEN, A1 " BETWEEN " A2 " AND " A3, $1, $3, $5); }
  ;

like
  : expression NOT LIKE pattern escape_option
      { NODE($$, vtr::SQLK_LIKE, A1 " NOT LIKE " A2 " " A3, $1, $4, $5); }
  | expression LIKE pattern escape_option
      { NODE($$, vtr::SQLK_LIKE, A1 " LIKE " A2 " " A3, $1, $3, $4); }
  ;

pattern
  : parameter  { NODE($$, vtr::SQLK_PATTERN, A1, $1); }
  | STRING     { LEAF($$, vtr::SQLK_PATTERN, Sym($1)); }
  | USER       { CLEAF($$, vtr::SQLK_PATTERN, "USER"); }
  ;

escape_option
  : %empty
      { CLEAF($$, vtr::SQLK_ESCAPE_OPTION, ""); }
  | short_open ESCAPE_LIT short_close
      { vtr::SqlNode* n; LEAF(n, vtr::SQLK_ESCAPE_LITERAL, Sym($2));
        NODE($$, vtr::SQLK_ESCAPE_OPTION, A1 " " A2 " " A3, $1, n, $3); }
  | long_open ESCAPE_LIT long_close
      { vtr::SqlNode* n; LEAF(n, vtr::SQLK_ESCAPE_LITERAL, Sym($2));
        NODE($$, vtr::SQLK_ESCAPE_OPTION, A1 " " A2 " " A3, $1, n, $3); }
  ;

null_test
  : column_reference IS NOT NULL  { NODE($$, vtr::SQLK_NULL_TEST, A1 " IS NOT NULL", $1); }
  | column_reference IS NULL      { NODE($$, vtr::SQLK_NULL_TEST, A1 " IS NULL", $1); }
  ;

in_predicate
  : expression NOT IN subquery
      { NODE($$, vtr::SQLK_IN, A1 " NOT IN " A2, $1, $4); }
  | expression IN subquery
      { NODE($$, vtr::SQLK_IN, A1 " IN " A2, $1, $3); }
  | expression NOT IN '(' value_list ')'
      { NODE($$, vtr::SQLK_IN, A1 " NOT IN ( " A2 " )", $1, $5); }
  | expression IN '(' value_list ')'
      { NODE($$, vtr::SQLK_IN, A1 " IN ( " A2 " )", $1, $4); }
  ;

value_list
  : value                 { NODE($$, vtr::SQLK_VALUE_LIST, A1, $1); }
  | value_list ',' value  { NODE($$, vtr::SQLK_VALUE_LIST, A1 ", " A2, $1, $3); }
  ;

value
  : parameter  { NODE($$, vtr::SQLK_VALUE, A1, $1); }
  | literal    { NODE($$, vtr::SQLK_VALUE, A1, $1); }
  | USER       { CLEAF($$, vtr::SQLK_VALUE, "USER"); }
  ;

quantified
  : expression comparison_operator ANY subquery
      { vtr::SqlNode* n; CLEAF(n, vtr::SQLK_ANY_ALL, "ANY");
        NODE($$, vtr::SQLK_QUANTIFIED, A1 " " A2 " " A3 " " A4, $1, $2, n, $4); }
  | expression comparison_operator ALL subquery
      { vtr::SqlNode* n; CLEAF(n, vtr::SQLK_ANY_ALL, "ALL");
        NODE($$, vtr::SQLK_QUANTIFIED, A1 " " A2 " " A3 " " A4, $1, $2, n, $4); }
  ;

exists
  : EXISTS subquery  { NODE($$, vtr::SQLK_EXISTS, "EXISTS " A1, $2); }
  ;

subquery
  : '(' SELECT quantifier select_list FROM table_list where_option group_option having_option ')'
      { NODE($$, vtr::SQLK_SUBQUERY,
             "( SELECT " A1 " " A2 " FROM " A3 " " A4 " " A5 " " A6 " )", $3, $4, $6, $7, $8, $9); }
  ;

expression
  : term                        { NODE($$, vtr::SQLK_EXPRESSION, A1, $1); }
  | expression '+' term         { NODE($$, vtr::SQLK_EXPRESSION, A1 " + " A2, $1, $3); }
  | expression '-' term         { NODE($$, vtr::SQLK_EXPRESSION, A1 " - " A2, $1, $3); }
  | expression CONCAT term      { NODE($$, vtr::SQLK_EXPRESSION, A1 " || " A2, $1, $3); }
  ;

term
  : factor           { NODE($$, vtr::SQLK_TERM, A1, $1); }
  | term '*' factor  { NODE($$, vtr::SQLK_TERM, A1 " * " A2, $1, $3); }
  | term '/' factor  { NODE($$, vtr::SQLK_TERM, A1 " / " A2, $1, $3); }
  ;

factor
  : primary      { NODE($$, vtr::SQLK_FACTOR, A1, $1); }
  | '+' primary  { NODE($$, vtr::SQLK_FACTOR, "+" A1, $2); }
  | '-' primary  { NODE($$, vtr::SQLK_FACTOR, "-" A1, $2); }
  ;

primary
  : column_reference    { NODE($$, vtr::SQLK_PRIMARY, A1, $1); }
  | parameter           { NODE($$, vtr::SQLK_PRIMARY, A1, $1); }
  | literal             { NODE($$, vtr::SQLK_PRIMARY, A1, $1); }
  | function_escape     { NODE($$, vtr::SQLK_PRIMARY, A1, $1); }
  | set_function        { NODE($$, vtr::SQLK_PRIMARY, A1, $1); }
  | USER                { CLEAF($$, vtr::SQLK_PRIMARY, "USER"); }
  | '(' expression ')'  { NODE($$, vtr::SQLK_PRIMARY, "( " A1 " )", $2); }
  ;

parameter
  : PARAM  { CLEAF($$, vtr::SQLK_PARAMETER, "?"); }
  ;

set_function
  : AGGREGATE '(' '*' ')'
      { /* the aggregate's own name: SUM (*) must reach the database as written */
        std::string upper(Sym($1));
        for (char& c : upper) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        upper += " (*)";
        LEAF($$, vtr::SQLK_SET_FUNCTION, upper); }
  | AGGREGATE '(' DISTINCT column_reference ')'
      { vtr::SqlNode* n; LEAF(n, vtr::SQLK_AGGREGATE_NAME, Sym($1));
        NODE($$, vtr::SQLK_SET_FUNCTION, A1 "( DISTINCT " A2 " )", n, $4); }
  | AGGREGATE '(' expression ')'
      { vtr::SqlNode* n; LEAF(n, vtr::SQLK_AGGREGATE_NAME, Sym($1));
        NODE($$, vtr::SQLK_SET_FUNCTION, A1 "( " A2 " )", n, $3); }
  ;

literal
  : STRING           { LEAF($$, vtr::SQLK_LITERAL, Sym($1)); }
  | NUM_INT          { vtr::SqlNode* n; LEAF(n, vtr::SQLK_NUMBER, Sym($1));
                       NODE($$, vtr::SQLK_LITERAL, A1, n); }
  | NUM_DEC          { LEAF($$, vtr::SQLK_LITERAL, Sym($1)); }
  | NUM_APPROX       { LEAF($$, vtr::SQLK_LITERAL, Sym($1)); }
  | datetime_escape  { NODE($$, vtr::SQLK_LITERAL, A1, $1); }
  ;

column_reference
  : NAME
      { vtr::SqlNode* c; LEAF(c, vtr::SQLK_COLUMN_NAME, Sym($1));
        NODE($$, vtr::SQLK_COLUMN_REF, A1, c); }
  | NAME '.' NAME
      { vtr::SqlNode *t, *c; LEAF(t, vtr::SQLK_TABLE_LAST_NAME, Sym($1));
        LEAF(c, vtr::SQLK_COLUMN_NAME, Sym($3));
        NODE($$, vtr::SQLK_COLUMN_REF, A1 "." A2, t, c); }
  | NAME '.' NAME '.' NAME
      { vtr::SqlNode *o, *t, *c; LEAF(o, vtr::SQLK_OWNER_NAME, Sym($1));
        LEAF(t, vtr::SQLK_TABLE_LAST_NAME, Sym($3)); LEAF(c, vtr::SQLK_COLUMN_NAME, Sym($5));
        NODE($$, vtr::SQLK_COLUMN_REF, A1 "." A2 "." A3, o, t, c); }
  ;

table_name
  : NAME
      { vtr::SqlNode* t; LEAF(t, vtr::SQLK_TABLE_LAST_NAME, Sym($1));
        NODE($$, vtr::SQLK_TABLE_NAME, A1, t); }
  | NAME '.' NAME
      { vtr::SqlNode *o, *s, *t; LEAF(o, vtr::SQLK_OWNER_NAME, Sym($1));
        CLEAF(s, vtr::SQLK_SEPARATOR, "."); LEAF(t, vtr::SQLK_TABLE_LAST_NAME, Sym($3));
        NODE($$, vtr::SQLK_TABLE_NAME, A1 A2 A3, o, s, t); }
  | NAME '.' '.' NAME
      { vtr::SqlNode *q, *s, *t; LEAF(q, vtr::SQLK_QUALIFIER_NAME, Sym($1));
        CLEAF(s, vtr::SQLK_SEPARATOR, "."); LEAF(t, vtr::SQLK_TABLE_LAST_NAME, Sym($4));
        NODE($$, vtr::SQLK_TABLE_NAME, A1 A2 "." A3, q, s, t); }
  | NAME '.' NAME '.' NAME
      { vtr::SqlNode *q, *s, *o, *t; LEAF(q, vtr::SQLK_QUALIFIER_NAME, Sym($1));
        CLEAF(s, vtr::SQLK_SEPARATOR, "."); LEAF(o, vtr::SQLK_OWNER_NAME, Sym($3));
        LEAF(t, vtr::SQLK_TABLE_LAST_NAME, Sym($5));
        NODE($$, vtr::SQLK_TABLE_NAME, A1 A2 A3 "." A4, q, s, o, t); }
  ;

datetime_escape
  : short_open DATE_LIT short_close  { DATETIME($$, vtr::SQLK_DATE_LITERAL, vtr::SQLK_DATE_ESCAPE, $1, $2, $3); }
  | long_open DATE_LIT long_close    { DATETIME($$, vtr::SQLK_DATE_LITERAL, vtr::SQLK_DATE_ESCAPE, $1, $2, $3); }
  | short_open TIME_LIT short_close  { DATETIME($$, vtr::SQLK_TIME_LITERAL, vtr::SQLK_TIME_ESCAPE, $1, $2, $3); }
  | long_open TIME_LIT long_close    { DATETIME($$, vtr::SQLK_TIME_LITERAL, vtr::SQLK_TIME_ESCAPE, $1, $2, $3); }
  | short_open TS_LIT short_close
      { DATETIME($$, vtr::SQLK_TIMESTAMP_LITERAL, vtr::SQLK_TIMESTAMP_ESCAPE, $1, $2, $3); }
  | long_open TS_LIT long_close
      { DATETIME($$, vtr::SQLK_TIMESTAMP_LITERAL, vtr::SQLK_TIMESTAMP_ESCAPE, $1, $2, $3); }
  ;

outer_join_escape
  : short_open OJ outer_join short_close
      { NODE($$, vtr::SQLK_OJ_ESCAPE, A1 " oj " A2 " " A3, $1, $3, $4); }
  | long_open OJ outer_join long_close
      { NODE($$, vtr::SQLK_OJ_ESCAPE, A1 " oj " A2 " " A3, $1, $3, $4); }
  ;

outer_join
  : joined_table LEFT OUTER JOIN outer_join ON search_condition
      { NODE($$, vtr::SQLK_OUTER_JOIN, A1 " LEFT OUTER JOIN " A2 " ON " A3, $1, $5, $7); }
  | joined_table LEFT OUTER JOIN joined_table ON search_condition
      { NODE($$, vtr::SQLK_OUTER_JOIN, A1 " LEFT OUTER JOIN " A2 " ON " A3, $1, $5, $7); }
  ;

joined_table
  : table_name                   { NODE($$, vtr::SQLK_JOINED_TABLE, A1, $1); }
  | table_name correlation_name  { NODE($$, vtr::SQLK_JOINED_TABLE, A1 " " A2, $1, $2); }
  ;

function_escape
  : short_open FN scalar_function short_close
      { NODE($$, vtr::SQLK_FN_ESCAPE, A1 " fn " A2 " " A3, $1, $3, $4); }
  | long_open FN scalar_function long_close
      { NODE($$, vtr::SQLK_FN_ESCAPE, A1 " fn " A2 " " A3, $1, $3, $4); }
  ;

scalar_function
  : NAME '(' arguments ')'
      { vtr::SqlNode* f; LEAF(f, vtr::SQLK_FUNCTION_NAME, Sym($1));
        NODE($$, vtr::SQLK_SCALAR_FUNCTION, A1 "( " A2 " )", f, $3); }
  ;

arguments
  : expression                { NODE($$, vtr::SQLK_ARGUMENTS, A1, $1); }
  | expression ',' arguments  { NODE($$, vtr::SQLK_ARGUMENTS, A1 ", " A2, $1, $3); }
  ;

comparison_operator
  : CMP  { LEAF($$, vtr::SQLK_COMPARISON_OP, Sym($1)); }
  ;

column_name
  : NAME  { LEAF($$, vtr::SQLK_COLUMN_NAME, Sym($1)); }
  ;

cursor_name
  : NAME  { LEAF($$, vtr::SQLK_CURSOR_NAME, Sym($1)); }
  ;

correlation_name
  : NAME  { LEAF($$, vtr::SQLK_CORRELATION, Sym($1)); }
  ;

column_alias
  : NAME  { LEAF($$, vtr::SQLK_COLUMN_ALIAS, Sym($1)); }
  ;

short_open  : '{'         { CLEAF($$, vtr::SQLK_ESCAPE_OPEN, "{"); } ;
short_close : '}'         { CLEAF($$, vtr::SQLK_ESCAPE_CLOSE, "}"); } ;
long_open   : LONG_OPEN   { CLEAF($$, vtr::SQLK_ESCAPE_OPEN, " --(* VENDOR(Microsoft), PRODUCT(ODBC) "); } ;
long_close  : LONG_CLOSE  { CLEAF($$, vtr::SQLK_ESCAPE_CLOSE, " *)--"); } ;

%%

namespace {
// Set when the parser's stack could not grow for want of memory (as opposed to its bound).
thread_local bool g_stackAllocFailed = false;
}  // namespace

void* scr_ParserAlloc(size_t size) {
  void* block = vtr::ut_TryRealloc(nullptr, size);
  if (!block) g_stackAllocFailed = true;
  return block;
}

void scr_ParserFree(void* block) { vtr::ut_Free(block); }

int scr_yylex(SCR_YYSTYPE* value, vtr::SqlAnalyser* ctx) {
  value->sym = nullptr;
  if (ctx->scannerFault) return TK_SCAN_ERROR;
  ctx->lastSymbol = nullptr;
  int token;
  try {
    token = vtr::SCR_ScannerNext(ctx);
  } catch (const vtr::ScrScannerFault& fault) {
    ctx->scannerFault = true;
    if (vtr::SCR_FaultIsMemory(fault.what())) ctx->noMemory = true;
    LOGMSG(vtr::LOG_ERROR, "SQL scanner: %s", fault.what());
    vtr::SCR_ReportError(ctx, fault.what());
    return TK_SCAN_ERROR;
  } catch (const std::bad_alloc&) {
    ctx->scannerFault = true;
    ctx->noMemory = true;
    return TK_SCAN_ERROR;
  }
  value->sym = ctx->lastSymbol;
  return token;
}

void scr_yyerror(vtr::SqlAnalyser* ctx, const char* message) {
  if (std::strcmp(message, "memory exhausted") == 0) {
    if (g_stackAllocFailed) {
      ctx->noMemory = true;
      return;
    }
    if (ctx->noMemory) return;
    vtr::SCR_ReportError(ctx, "parser stack overflow");
    return;
  }
  vtr::SCR_ReportError(ctx, "parse error");
}

namespace vtr {

int SCR_Parse(SqlAnalyser* analyser) {
  g_stackAllocFailed = false;
  return scr_yyparse(analyser);
}

std::vector<std::string> SCR_ScanForTest(const char* sql) {
  std::vector<std::string> out;
  SqlAnalyser* a = SCR_NewAnalyser();
  if (!a) return out;
  a->input = sql;
  a->inputPos = 0;
  SCR_ScannerReset(a);
  for (int guard = 0; guard < 100000; ++guard) {
    SCR_YYSTYPE value;
    int token = scr_yylex(&value, a);
    if (token == 0) break;
    std::string name = token < 256 ? std::string(1, static_cast<char>(token))
                                   : std::string(yysymbol_name(YYTRANSLATE(token)));
    if (name.size() > 1 && name.front() == '"') name = name.substr(1, name.size() - 2);
    if (value.sym) name += ":" + *value.sym;
    out.push_back(name);
    if (token == TK_SCAN_ERROR) break;
  }
  if (a->failed) out.push_back("!" + a->error);
  SCR_DeleteAnalyser(a);
  return out;
}

}  // namespace vtr
