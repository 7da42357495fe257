-- Fixture server T1 of the T-SQL stand-in tests: two logins, the database PUBS (owned by scott) with two
-- tables under a foreign key, two unique indexes, a clustered non-unique index, a view,
-- grants and procedures (one with an output argument, one that raises, one without arguments).
CREATE LOGIN scott PASSWORD 'tiger' DEFAULT pubs;
CREATE LOGIN adams PASSWORD 'secret pw';
CREATE DATABASE pubs OWNER scott;
USE pubs;
create table dept (deptno int not null primary key, dname varchar(14) null);
create table emp (
  empno int not null primary key,
  ename varchar(10) null,
  job char(9) null,
  sal money null,
  comm smallmoney null,
  hired datetime null,
  seen smalldatetime null,
  rate float null,
  grade tinyint null,
  active bit,
  photo varbinary(8) null,
  notes text null,
  big numeric(38,10) null,
  small decimal(7,2) null,
  deptno int null references dept (deptno)
);
create unique index emp_name on emp (ename);
create unique index dept_name on dept (dname);
create clustered index emp_dept on emp (deptno);
create view emp_sal as select ename, sal from emp;
insert into dept values (10, 'ACCOUNTING');
insert into dept values (20, 'RESEARCH');
insert into emp (empno, ename, job, sal, hired, grade, active, deptno, notes, photo)
  values (7369, 'SMITH', 'CLERK', 800, '1980-12-17', 1, 1, 20, 'first of the staff', 0x0102);
insert into emp (empno, ename, job, sal, hired, grade, active, deptno)
  values (7499, 'ALLEN', 'SALESMAN', 1600.5, '1997-03-05 13:05:09', 2, 0, 10);
insert into emp (empno, ename, job, sal, active, deptno) values (7521, 'WARD', 'SALESMAN', 1250, 1, 10);
grant select on emp to adams;
grant update on emp (sal) to adams;
CREATE PROCEDURE get_sal (@empno int, @sal money output) AS
  rows select ename, sal from emp where empno = @empno
  set @sal = @empno * 2
  return 0;
CREATE PROCEDURE check_emp (@empno int) AS
  rows select count(*) from emp where empno = @empno
  raise 50001 16 no such employee
  return -4;
CREATE PROCEDURE noargs AS
  rows select dname from dept order by deptno
  return 7;
