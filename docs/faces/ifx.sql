-- ifx.sql - the shop example on the Informix face: vtrsimload --face ifx <root> shop ifx.sql
CREATE DATABASE shop WITH LOG;
CREATE USER scott IDENTIFIED BY 'tiger';
CONNECT scott;
CREATE TABLE parts (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER, added DATE);
INSERT INTO parts VALUES (1, 'bolt', 10, '1998-03-15');
INSERT INTO parts VALUES (2, 'nut', 20, '1998-03-16');
INSERT INTO parts VALUES (3, 'washer', 30, NULL);
CREATE PROCEDURE restock (p_qty INTEGER, p_id INTEGER) AS UPDATE parts SET qty = qty + ? WHERE id = ?;
