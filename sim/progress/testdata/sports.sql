-- sports.sql - the runtime face's test database SPORTS: users, a customer table with a
-- dashed name, an order table with a unique index, and a field with its own format.
CREATE USER ann PASSWORD 'secret';
CREATE USER bob PASSWORD 'it''s';
CREATE TABLE customer (
  cust-num INTEGER PRIMARY KEY,
  name CHARACTER(20) NOT NULL,
  balance DECIMAL(9,2),
  active LOGICAL,
  since DATE
);
INSERT INTO customer VALUES (1, 'Alpha', 10.5, 1, '1997-08-06');
INSERT INTO customer VALUES (2, 'Beta', 0, 0, '2001-01-02');
INSERT INTO customer VALUES (3, 'Gamma', NULL, NULL, NULL);
CREATE TABLE orders (order-num INTEGER NOT NULL, cust-num INTEGER, note CHARACTER(30));
CREATE UNIQUE INDEX order-key ON orders (order-num);
INSERT INTO orders VALUES (10, 1, 'first');
INSERT INTO orders VALUES (11, 1, 'second');
FIELD customer.name FORMAT 'x(30)' LABEL 'Customer name';
