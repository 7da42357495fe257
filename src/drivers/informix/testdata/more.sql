-- more.sql - what the driver's tests add to the stand-in's stores: long values, date-times
-- and a table for the -309 rewriting and for updates of many rows.
CONNECT joe;
CREATE TABLE notes (id INTEGER, t1 TEXT, t2 TEXT, b BYTE);
INSERT INTO notes (id) VALUES (1);
CREATE TABLE stamps (id INTEGER, dt DATETIME YEAR TO FRACTION(5), d DATE, hs DATETIME HOUR TO SECOND, u INTEGER, s SMALLINT, amount DECIMAL(10,2));
INSERT INTO stamps (id, dt, d) VALUES (1, '1997-02-01 10:11:12.50000', '1997-02-01');
CREATE TABLE many (k INTEGER, v INTEGER);
