-- A knowledge file of the first layout: source facts carry no generation and
-- generations carry no input digest. One active generation with two facts,
-- one materialised tag and one user decision.
PRAGMA foreign_keys=ON;
CREATE TABLE knowledge_schema_migration(version INTEGER PRIMARY KEY);
INSERT INTO knowledge_schema_migration(version) VALUES(1);
CREATE TABLE knowledge_generation(id TEXT PRIMARY KEY,taxonomy_version INTEGER NOT NULL,state TEXT NOT NULL,started_at REAL NOT NULL,completed_at REAL);
CREATE TABLE knowledge_active_generation(singleton INTEGER PRIMARY KEY CHECK(singleton=1),generation_id TEXT NOT NULL REFERENCES knowledge_generation(id));
CREATE TABLE knowledge_source_fact(id TEXT PRIMARY KEY,entity_kind TEXT NOT NULL,entity_id TEXT NOT NULL,source TEXT NOT NULL,source_entity_key TEXT,field TEXT NOT NULL,raw_value TEXT NOT NULL,weight REAL,fetched_at REAL NOT NULL);
CREATE TABLE knowledge_canonical_tag(id TEXT PRIMARY KEY,canonical_key TEXT NOT NULL,canonical_name TEXT NOT NULL,type TEXT NOT NULL,taxonomy_version INTEGER NOT NULL,aliases_json BLOB NOT NULL DEFAULT X'',UNIQUE(canonical_key,type,taxonomy_version));
CREATE TABLE knowledge_entity_tag(id TEXT PRIMARY KEY,generation_id TEXT NOT NULL REFERENCES knowledge_generation(id),entity_kind TEXT NOT NULL,entity_id TEXT NOT NULL,tag_id TEXT NOT NULL REFERENCES knowledge_canonical_tag(id),confidence REAL NOT NULL DEFAULT 1,UNIQUE(generation_id,entity_kind,entity_id,tag_id));
CREATE TABLE knowledge_entity_tag_evidence(entity_tag_id TEXT NOT NULL REFERENCES knowledge_entity_tag(id),source_fact_id TEXT NOT NULL REFERENCES knowledge_source_fact(id),contribution REAL NOT NULL DEFAULT 1,reason TEXT,PRIMARY KEY(entity_tag_id,source_fact_id));
CREATE TABLE knowledge_user_override(entity_kind TEXT NOT NULL,entity_id TEXT NOT NULL,tag_id TEXT NOT NULL REFERENCES knowledge_canonical_tag(id),decision TEXT NOT NULL,updated_at REAL NOT NULL,PRIMARY KEY(entity_kind,entity_id,tag_id));

INSERT INTO knowledge_generation(id,taxonomy_version,state,started_at,completed_at)
VALUES('6F9619FF-8B86-4011-B42D-00C04FC964FF',1,'active',700000000.5,700000001.25);
INSERT INTO knowledge_active_generation(singleton,generation_id) VALUES(1,'6F9619FF-8B86-4011-B42D-00C04FC964FF');
INSERT INTO knowledge_source_fact(id,entity_kind,entity_id,source,field,raw_value,weight,fetched_at)
VALUES('0E984725-C51C-4BF4-9960-E1C80E27ABA0','album','al-1','library','genre','Rock',NULL,700000000.75),
      ('1A2B3C4D-0000-4000-8000-000000000001','album','al-1','library','year','1994',0.5,700000000.75);
-- The tag "Rock" (genre, version 1) under its stable identifier.
INSERT INTO knowledge_canonical_tag(id,canonical_key,canonical_name,type,taxonomy_version)
VALUES('FEEAF4AE-5C97-5E2C-ADD6-91B2DA0E3F14','rock','Rock','genre',1);
INSERT INTO knowledge_entity_tag(id,generation_id,entity_kind,entity_id,tag_id,confidence)
VALUES('00000000-0000-5000-8000-000000000001','6F9619FF-8B86-4011-B42D-00C04FC964FF','album','al-1','FEEAF4AE-5C97-5E2C-ADD6-91B2DA0E3F14',1.0);
INSERT INTO knowledge_entity_tag_evidence(entity_tag_id,source_fact_id,contribution,reason)
VALUES('00000000-0000-5000-8000-000000000001','0E984725-C51C-4BF4-9960-E1C80E27ABA0',1.0,'materialized source fact');
INSERT INTO knowledge_user_override(entity_kind,entity_id,tag_id,decision,updated_at)
VALUES('artist','ar-1','FEEAF4AE-5C97-5E2C-ADD6-91B2DA0E3F14','include',700000002.0);
