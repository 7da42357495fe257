-- demo: the OpenIngres face's test database: a table with a storage key, a unique and a
-- non-unique secondary index, dates, a LONG VARCHAR of 70000 bytes, a view, permits and a
-- procedure.
CREATE TABLE parts (id INTEGER NOT NULL, code CHAR(8) NOT NULL, name VARCHAR(40), made DATE,
                    price MONEY, PRIMARY KEY (id));
CREATE UNIQUE INDEX parts_code ON parts (code);
CREATE INDEX parts_name ON parts (name);
INSERT INTO parts VALUES (1, 'P1', 'bolt', '1997_03_04', 1.5);
INSERT INTO parts VALUES (2, 'P2', 'nut', '2005-12-31 23:59:58', 0.25);
INSERT INTO parts VALUES (3, 'P3', 'washer', NULL, 2);
CREATE TABLE docs (id INTEGER NOT NULL, body LONG VARCHAR, PRIMARY KEY (id));
INSERT INTO docs VALUES (1, replace(hex(zeroblob(35000)), '0', 'x'));
CREATE TABLE "T[x]" (a INTEGER);
CREATE TABLE tx (a INTEGER);
CREATE VIEW cheap AS SELECT id, name FROM parts WHERE price < 1;
GRANT SELECT ON parts TO public;
GRANT UPDATE ON parts TO alice;
CREATE PROCEDURE addpart AS INSERT INTO parts (id, code, name) VALUES (?, ?, ?);
