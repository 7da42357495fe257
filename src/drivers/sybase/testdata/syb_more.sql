-- syb_more.sql - what the Sybase driver's tests add to the ROAD database: a procedure that
-- gives a row of its argument.
USE ROAD;
CREATE PROCEDURE ROAD_TWICE (@k int) AS
  rows select NAME from ROAD where K = @k
  return 0;
