-- nolog.sql - a database without a log (before stores.sql).
CREATE DATABASE stores;
