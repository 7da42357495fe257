-- db2_lobs.sql - the graphic and LOB columns of the DB2 row of the road test, in the DB2
-- types' own names (the DB2 interface describes them by these names), with values of
-- different lengths: empty, short, and longer than a block row of the others.
DROP TABLE IF EXISTS LOBS;
CREATE TABLE LOBS (
  K INTEGER NOT NULL PRIMARY KEY,
  G GRAPHIC(4),
  VG VARGRAPHIC(40),
  LVG LONG VARGRAPHIC,
  DBC DBCLOB(2000),
  BL BLOB(100),
  CL CLOB(100000),
  TI TINYINT
);
INSERT INTO LOBS VALUES (1, 'abcd', '', 'l1', '', X'', 'c', -5);
INSERT INTO LOBS VALUES (2, 'wxyz', 'vg2', 'long two', 'db two', X'00FF7F01', '', 7);
INSERT INTO LOBS VALUES (3, NULL, 'vargraphic three', NULL, 'd3', X'41', 'clob three', NULL);
INSERT INTO LOBS VALUES (4, 'efgh', 'v4', 'l4', 'dbclob four', X'DEADBEEF', 'clob four', 0);
INSERT INTO LOBS VALUES (5, 'ijkl', 'v5', 'l5', 'd5', X'0000', 'c5', 1);
-- A long text of a type the DB2 interface does not make, as the data source's own tools make
-- it: 100,000 characters, longer than the size the SQLite driver reports for it.
DROP TABLE IF EXISTS OUTSIDE_TEXT;
CREATE TABLE OUTSIDE_TEXT (K INTEGER NOT NULL PRIMARY KEY, L TEXT);
INSERT INTO OUTSIDE_TEXT VALUES (1, replace(hex(zeroblob(49999)), '0', 'y') || 'yZ');
