-- sqlite.sql - the meeting store's tables for SQLite, with the rows the server needs: the
-- meeting "none" (1), the root contribution (1) that top-level contributions name as their
-- parent, and the part types offered. Keys are never reused (AUTOINCREMENT), so a reference
-- left by a delete can never point to a later contribution.
CREATE TABLE meeting (
  meeting_id INTEGER PRIMARY KEY AUTOINCREMENT,
  meeting_name TEXT,
  meeting_location TEXT,
  meeting_start TEXT,
  meeting_end TEXT,
  meeting_description TEXT,
  meeting_owner TEXT
);
CREATE TABLE meeting_user (
  user_name TEXT,
  user_password TEXT,
  user_description TEXT
);
CREATE TABLE contribution (
  contribution_id INTEGER PRIMARY KEY AUTOINCREMENT,
  meeting_id INTEGER,
  user_name TEXT,
  parent INTEGER,
  contribution_name TEXT,
  contribution_time TEXT DEFAULT CURRENT_TIMESTAMP,
  start_time TEXT,
  annotation TEXT
);
CREATE TABLE contribution_part (
  contribution_part_id INTEGER PRIMARY KEY AUTOINCREMENT,
  contribution_id INTEGER,
  content_type TEXT,
  content_subtype TEXT,
  storage_path TEXT,
  part_time TEXT DEFAULT CURRENT_TIMESTAMP,
  file_name TEXT,
  file_ext TEXT
);
CREATE TABLE reference (
  refers_to INTEGER,
  is_referred_by INTEGER
);
CREATE TABLE tool (
  tool_id INTEGER PRIMARY KEY,
  tool_type TEXT,
  id_id INTEGER
);
INSERT INTO meeting (meeting_id, meeting_name, meeting_location, meeting_start, meeting_end,
                     meeting_description, meeting_owner)
  VALUES (1, 'none', '', '', '', '', '');
INSERT INTO contribution (contribution_id, meeting_id, user_name, parent, contribution_name,
                          start_time, annotation)
  VALUES (1, 1, '', 1, 'root', '', '');
INSERT INTO tool (tool_id, tool_type, id_id) VALUES (1, 'text/plain', 1);
INSERT INTO tool (tool_id, tool_type, id_id) VALUES (2, 'image/gif', 2);
