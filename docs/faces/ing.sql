-- ing.sql - the shop example on the OpenIngres face: vtrsimload --face ing <root> shop ing.sql
CREATE TABLE parts (id INTEGER NOT NULL, name VARCHAR(20), qty INTEGER, added DATE,
                    PRIMARY KEY (id));
INSERT INTO parts VALUES (1, 'bolt', 10, '1998_03_15');
INSERT INTO parts VALUES (2, 'nut', 20, '1998_03_16');
INSERT INTO parts VALUES (3, 'washer', 30, NULL);
CREATE PROCEDURE restock AS UPDATE parts SET qty = qty + ? WHERE id = ?;
