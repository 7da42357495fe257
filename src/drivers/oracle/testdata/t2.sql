-- Database T2 of the Oracle driver's tests: a second SID with its own SCOTT.
CREATE USER SCOTT IDENTIFIED BY TIGER;
CONNECT SCOTT;
CREATE TABLE T2ONLY (N NUMBER(5));
