-- road_tds.sql - the ROAD fixture on the Transact-SQL face (vtrsimload --face tds): the
-- login RIDER with the database ROAD it owns, its ROAD table and the ten rows.
CREATE LOGIN RIDER PASSWORD 'SADDLE' DEFAULT ROAD;
CREATE DATABASE ROAD OWNER RIDER;
USE ROAD;
create table ROAD (K int not null primary key, NAME varchar(20) null, QTY int null,
  PRICE float null, DAY datetime null);
insert into ROAD values (1, 'r1', 10, 1.5, '2001-01-01');
insert into ROAD values (2, 'r2', 20, 2.5, '2001-01-02');
insert into ROAD values (3, 'r3', 30, 3.5, '2001-01-03');
insert into ROAD values (4, 'r4', 40, 4.5, '2001-01-04');
insert into ROAD values (5, 'r5', 50, 5.5, '2001-01-05');
insert into ROAD values (6, 'r6', 60, 6.5, '2001-01-06');
insert into ROAD values (7, 'r7', 70, 7.5, '2001-01-07');
insert into ROAD values (8, 'r8', 80, 8.5, '2001-01-08');
insert into ROAD values (9, 'r9', 90, 9.5, '2001-01-09');
insert into ROAD values (10, 'r10', 100, 10.5, '2001-01-10');
