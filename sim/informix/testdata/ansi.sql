-- ansi.sql - an ANSI database (before stores.sql).
CREATE DATABASE stores WITH LOG MODE ANSI;
