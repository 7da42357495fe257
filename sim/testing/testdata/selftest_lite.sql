-- Template of the fixture tests (sim/testing): a plain SQLite file in WAL mode, whose -wal
-- file must be gone once the shell has closed it.
PRAGMA journal_mode = WAL;
CREATE TABLE t (n INTEGER PRIMARY KEY, s TEXT);
INSERT INTO t VALUES (1, 'one');
