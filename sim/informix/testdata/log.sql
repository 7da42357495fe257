-- log.sql - a logged database (before stores.sql).
CREATE DATABASE stores WITH LOG;
