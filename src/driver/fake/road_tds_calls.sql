-- road_tds_calls.sql - what the road's calls need beyond the ROAD table on the Transact-SQL
-- face: ROAD_NAME (an input and an output), ROAD_TWICE (an input-output), TRIP_ROWS (rows of
-- its argument) and NOTES, a table with a text column.
USE ROAD;
CREATE PROCEDURE ROAD_NAME (@P_K int, @P_NAME varchar(20) output) AS
  set @P_NAME = NAME from ROAD where K = @P_K
  return 0;
CREATE PROCEDURE ROAD_TWICE (@P_K int, @P_QTY int output) AS
  set @P_QTY = @P_QTY * 2
  return 0;
CREATE PROCEDURE TRIP_ROWS (@P_K int) AS
  rows select NAME from ROAD where K <= @P_K order by K
  return 0;
create table NOTES (K int not null, BODY text null);
insert into NOTES values (1, 'first note');
insert into NOTES values (2, 'second note');
-- NAME_OF answers its return status alone (the road's return value marker).
CREATE PROCEDURE NAME_OF (@P_K int) AS
  return 7;
