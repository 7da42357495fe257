-- stores.sql - the face's test fixture, loaded after the CREATE DATABASE of log.sql, nolog.sql
-- or ansi.sql: customers and orders with a key pair, a table of every column type, users, a
-- grant and a procedure.
CREATE USER joe IDENTIFIED BY 'secret';
CREATE USER ann IDENTIFIED BY 'other';
CONNECT joe;
CREATE TABLE customer (
  customer_num SERIAL,
  fname CHAR(15),
  lname CHAR(15) NOT NULL,
  city VARCHAR(20,4),
  PRIMARY KEY (customer_num)
);
CREATE TABLE orders (
  order_num INTEGER PRIMARY KEY,
  customer_num INTEGER,
  order_date DATE,
  total MONEY(8,2),
  FOREIGN KEY (customer_num) REFERENCES customer (customer_num)
);
CREATE TABLE alltypes (
  c CHAR(10), cn CHAR(10) NOT NULL, d DECIMAL(10,2), df DECIMAL(16), m MONEY,
  s SERIAL, dt DATETIME YEAR TO FRACTION(5), v VARCHAR(20,4), b BYTE, t TEXT, n NCHAR(8),
  si SMALLINT, i INTEGER, f FLOAT, sf SMALLFLOAT, dd DATE, hs DATETIME HOUR TO SECOND,
  wide DECIMAL(32,16)
);
CREATE UNIQUE INDEX ab_idx ON alltypes (si, i);
INSERT INTO customer (customer_num, fname, lname, city) VALUES (0, "Ludwig", "Pauli", "Sunnyvale");
INSERT INTO customer (customer_num, fname, lname, city) VALUES (0, 'Carole', 'Sadler', 'San Francisco');
INSERT INTO customer (customer_num, fname, lname, city) VALUES (0, 'Philip', 'Currie', NULL);
INSERT INTO orders VALUES (1001, 1, '1997-02-01', 250.5);
INSERT INTO orders VALUES (1002, 2, '1997-03-15', 12.25);
INSERT INTO orders VALUES (1003, 2, '1997-04-20', 7);
GRANT SELECT ON customer TO ann;
GRANT UPDATE, INSERT ON customer TO ann WITH GRANT OPTION;
CREATE PROCEDURE order_count (cust INTEGER) AS SELECT count(*) FROM orders WHERE customer_num = ?;
