-- A library index as the schema of migration 6 made it (before the track
-- list index), with a small cached track list, for the migration test.
-- Run by the sqlite3 command-line shell: sqlite3 library.sqlite < schema-6.sql
PRAGMA journal_mode=WAL;
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS sync_runs(id TEXT PRIMARY KEY, server_id TEXT, state TEXT NOT NULL, checkpoint INTEGER NOT NULL DEFAULT 0, started_at REAL NOT NULL, updated_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS albums(id TEXT PRIMARY KEY, server_id TEXT NOT NULL, title TEXT NOT NULL, artist_id TEXT, artist_name TEXT NOT NULL, year INTEGER, genres_json BLOB NOT NULL, cover_art_id TEXT, song_count INTEGER NOT NULL, duration REAL, updated_at REAL, offline_manifest_id TEXT, source_format_json BLOB);
CREATE TABLE IF NOT EXISTS artists(id TEXT PRIMARY KEY, server_id TEXT NOT NULL, name TEXT NOT NULL, sort_name TEXT, cover_art_id TEXT, album_count INTEGER NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS library_fts USING fts5(entity_id UNINDEXED, kind UNINDEXED, title, artist_name);
CREATE TABLE IF NOT EXISTS staging_albums(id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, payload BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS staging_artists(id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, payload BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS album_play_history(album_id TEXT PRIMARY KEY, last_played_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS tracks(server_id TEXT NOT NULL, id TEXT NOT NULL, album_id TEXT NOT NULL, title TEXT NOT NULL, disc_number INTEGER NOT NULL, track_number INTEGER NOT NULL, duration REAL, source_format_json BLOB, cached_at REAL NOT NULL, PRIMARY KEY(server_id,id));
CREATE TABLE IF NOT EXISTS server_albums(server_id TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL, artist_id TEXT, artist_name TEXT NOT NULL, year INTEGER, genres_json BLOB NOT NULL, cover_art_id TEXT, song_count INTEGER NOT NULL, duration REAL, updated_at REAL, offline_manifest_id TEXT, source_format_json BLOB, PRIMARY KEY(server_id,id));
CREATE TABLE IF NOT EXISTS server_artists(server_id TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, sort_name TEXT, cover_art_id TEXT, album_count INTEGER NOT NULL, PRIMARY KEY(server_id,id));
CREATE VIRTUAL TABLE IF NOT EXISTS server_library_fts USING fts5(server_id UNINDEXED, entity_id UNINDEXED, kind UNINDEXED, title, artist_name);
CREATE TABLE IF NOT EXISTS server_album_play_history(server_id TEXT NOT NULL, album_id TEXT NOT NULL, last_played_at REAL NOT NULL, PRIMARY KEY(server_id,album_id));
CREATE TABLE IF NOT EXISTS library_metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (1);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (2);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (3);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (4);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (5);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (6);
INSERT INTO library_metadata(key,value) VALUES('search.index.version','1');
INSERT INTO tracks VALUES('s1','t3','al-1','Third',1,3,200.5,NULL,1700000000.0);
INSERT INTO tracks VALUES('s1','t1','al-1','First',1,1,180.0,'{"codec":"flac","sampleRate":44100,"bitDepth":16,"channels":2}',1700000000.0);
INSERT INTO tracks VALUES('s1','t2','al-1','Second',1,2,NULL,NULL,1700000000.0);
INSERT INTO tracks VALUES('s1','t9','al-2','Other album',1,1,100.0,NULL,1700000000.0);
INSERT INTO tracks VALUES('s2','t1','al-1','Same album id, other server',2,1,90.0,NULL,1700000000.0);
COMMIT;
