-- road_ifx.sql - the ROAD fixture on the Informix face (vtrsimload --face ifx), loaded after
-- the CREATE DATABASE of its mode: the user rider, the ROAD table and its ten rows, and
-- ROADSIDE, which holds notes for two of them (the outer joins' other side), and the procedure
-- QTY_OF, whose value comes back as its result row.
CREATE USER rider IDENTIFIED BY 'saddle';
CONNECT rider;
CREATE TABLE ROAD (
  K INTEGER NOT NULL PRIMARY KEY,
  NAME VARCHAR(20),
  QTY INTEGER,
  PRICE FLOAT,
  DAY DATE
);
INSERT INTO ROAD VALUES (1, 'r1', 10, 1.5, '2001-01-01');
INSERT INTO ROAD VALUES (2, 'r2', 20, 2.5, '2001-01-02');
INSERT INTO ROAD VALUES (3, 'r3', 30, 3.5, '2001-01-03');
INSERT INTO ROAD VALUES (4, 'r4', 40, 4.5, '2001-01-04');
INSERT INTO ROAD VALUES (5, 'r5', 50, 5.5, '2001-01-05');
INSERT INTO ROAD VALUES (6, 'r6', 60, 6.5, '2001-01-06');
INSERT INTO ROAD VALUES (7, 'r7', 70, 7.5, '2001-01-07');
INSERT INTO ROAD VALUES (8, 'r8', 80, 8.5, '2001-01-08');
INSERT INTO ROAD VALUES (9, 'r9', 90, 9.5, '2001-01-09');
INSERT INTO ROAD VALUES (10, 'r10', 100, 10.5, '2001-01-10');
CREATE TABLE ROADSIDE (K INTEGER, NOTE VARCHAR(20));
INSERT INTO ROADSIDE VALUES (1, 'inn');
INSERT INTO ROADSIDE VALUES (2, 'well');
CREATE PROCEDURE qty_of (key INTEGER) AS SELECT QTY FROM ROAD WHERE K = ?;
