-- other.sql - a second database OTHER of the runtime face, without users.
CREATE TABLE thing (id INTEGER, label CHARACTER(10));
INSERT INTO thing VALUES (1, 'one');
