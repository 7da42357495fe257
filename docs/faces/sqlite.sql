-- sqlite.sql - the shop example as a SQLite file, for odbc_agent and db2_agent (whose data
-- source is one of unixODBC over SQLite here): sqlite3 <root>/shop.db < sqlite.sql
CREATE TABLE PARTS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), QTY INTEGER,
                    ADDED TIMESTAMP);
INSERT INTO PARTS VALUES (1, 'bolt', 10, '1998-03-15 00:00:00.000');
INSERT INTO PARTS VALUES (2, 'nut', 20, '1998-03-16 00:00:00.000');
INSERT INTO PARTS VALUES (3, 'washer', 30, NULL);
