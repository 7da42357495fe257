-- road_sqlite.sql - the ROAD fixture as a SQLite file (sqlite3 FILE < road_sqlite.sql):
-- the ROAD table and its ten rows (SQLite has no procedures). DAY is stored as the SQLite
-- ODBC driver writes a timestamp parameter, with its milliseconds: a row compared by its
-- values (a positioned change) then finds itself.
DROP TABLE IF EXISTS ROAD;
CREATE TABLE ROAD (
  K INTEGER NOT NULL PRIMARY KEY,
  NAME VARCHAR(20),
  QTY INTEGER,
  PRICE DOUBLE,
  DAY TIMESTAMP
);
INSERT INTO ROAD VALUES (1, 'r1', 10, 1.5, '2001-01-01 00:00:00.000');
INSERT INTO ROAD VALUES (2, 'r2', 20, 2.5, '2001-01-02 00:00:00.000');
INSERT INTO ROAD VALUES (3, 'r3', 30, 3.5, '2001-01-03 00:00:00.000');
INSERT INTO ROAD VALUES (4, 'r4', 40, 4.5, '2001-01-04 00:00:00.000');
INSERT INTO ROAD VALUES (5, 'r5', 50, 5.5, '2001-01-05 00:00:00.000');
INSERT INTO ROAD VALUES (6, 'r6', 60, 6.5, '2001-01-06 00:00:00.000');
INSERT INTO ROAD VALUES (7, 'r7', 70, 7.5, '2001-01-07 00:00:00.000');
INSERT INTO ROAD VALUES (8, 'r8', 80, 8.5, '2001-01-08 00:00:00.000');
INSERT INTO ROAD VALUES (9, 'r9', 90, 9.5, '2001-01-09 00:00:00.000');
INSERT INTO ROAD VALUES (10, 'r10', 100, 10.5, '2001-01-10 00:00:00.000');
