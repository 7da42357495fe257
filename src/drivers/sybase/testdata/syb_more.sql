-- syb_more.sql - what the Sybase driver's tests add to the ROAD database: procedures with
-- rows, output parameters, return statuses and a refusal, and a table with a text column.
USE ROAD;
CREATE PROCEDURE ROAD_TWICE (@k int) AS
  rows select NAME from ROAD where K = @k
  return 0;
CREATE PROCEDURE ROAD_NAME (@k int, @name varchar(20) output) AS
  set @name = NAME from ROAD where K = @k
  return 0;
CREATE PROCEDURE ROAD_PAIR (@k int, @name varchar(20) output, @qty int output) AS
  set @name = NAME from ROAD where K = @k
  set @qty = QTY from ROAD where K = @k
  return 3;
CREATE PROCEDURE ROAD_SEVEN AS
  return 7;
CREATE PROCEDURE ROAD_BAD AS
  return -6;
CREATE PROCEDURE ROAD_ROWS_BAD (@k int) AS
  rows select NAME from ROAD where K = @k
  return -4;
create table NOTES (K int not null, BODY text null);
insert into NOTES values (1, 'first note');
insert into NOTES values (2, 'second note');
insert into NOTES values (3, 'third note');
