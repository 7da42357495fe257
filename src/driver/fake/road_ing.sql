-- road_ing: the ROAD fixture of the road suites in the OpenIngres dialect (dates in the driver's form).
CREATE TABLE ROAD (K INTEGER NOT NULL, NAME VARCHAR(20), QTY INTEGER, PRICE FLOAT, DAY DATE,
                   PRIMARY KEY (K));
INSERT INTO ROAD VALUES (1, 'r1', 10, 1.5, '2001_01_01');
INSERT INTO ROAD VALUES (2, 'r2', 20, 2.5, '2001_01_02');
INSERT INTO ROAD VALUES (3, 'r3', 30, 3.5, '2001_01_03');
INSERT INTO ROAD VALUES (4, 'r4', 40, 4.5, '2001_01_04');
INSERT INTO ROAD VALUES (5, 'r5', 50, 5.5, '2001_01_05');
INSERT INTO ROAD VALUES (6, 'r6', 60, 6.5, '2001_01_06');
INSERT INTO ROAD VALUES (7, 'r7', 70, 7.5, '2001_01_07');
INSERT INTO ROAD VALUES (8, 'r8', 80, 8.5, '2001_01_08');
INSERT INTO ROAD VALUES (9, 'r9', 90, 9.5, '2001_01_09');
INSERT INTO ROAD VALUES (10, 'r10', 100, 10.5, '2001_01_10');
-- A long value of several segments (70000 bytes) for the end-to-end rows of this agent.
CREATE TABLE LONGDOC (K INTEGER NOT NULL, BODY LONG VARCHAR, PRIMARY KEY (K));
INSERT INTO LONGDOC VALUES (1, replace(hex(zeroblob(35000)), '0', 'x'));
