-- tds.sql - the SHOP example on the Transact-SQL face, one server:
-- vtrsimload --face tds <root> SHOP tds.sql
-- SCOTT owns SHOP, so SCOTT may create tables and procedures in it too.
CREATE LOGIN SCOTT PASSWORD 'TIGER' DEFAULT SHOP
go
CREATE DATABASE SHOP OWNER SCOTT
go
USE SHOP
go
create table PARTS (ID int not null primary key, NAME varchar(20) null, QTY int null,
  ADDED datetime null)
go
insert into PARTS values (1, 'bolt', 10, '1998-03-15')
insert into PARTS values (2, 'nut', 20, '1998-03-16 12:30:00')
insert into PARTS values (3, 'washer', 30, null)
go
CREATE PROCEDURE PART_OF (@P_ID int) AS
  rows select NAME, QTY from PARTS where ID = @P_ID
  return 0
go
