-- Template of the fixture tests (sim/testing): one user with one table, on the Oracle face.
CREATE USER SCOTT IDENTIFIED BY TIGER;
CONNECT SCOTT;
CREATE TABLE T (N NUMBER(4) PRIMARY KEY, S VARCHAR2(10));
INSERT INTO T VALUES (1, 'one');
