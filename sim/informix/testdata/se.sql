-- se.sql - the database reports an SE server (after stores.sql).
SERVER SE;
