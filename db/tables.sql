-- Tables of the receiver's database (schema zarn), created when missing.
-- Included by create.sql with the owner role set.
--
-- Communicators and receiver sites share one table and one id sequence:
-- engine start finds its own site through the subscriber lookups, and the
-- last-heard update takes "a subscriber or site id". Communicator statuses are
-- 0 deleted, 1 active, 3 substitutable; site statuses are the same plus 100.
-- MAC texts are stored as 12 lower-case hexadecimal digits; every procedure
-- folds its MAC argument the same way, so MACs compare case-insensitively.

CREATE SEQUENCE IF NOT EXISTS account_id_seq;

CREATE TABLE IF NOT EXISTS subscribers (
  id                bigint PRIMARY KEY DEFAULT nextval('account_id_seq'),
  mac               varchar(12) NOT NULL CHECK (mac = lower(mac)),
  csid              integer NOT NULL DEFAULT 0,
  city              integer NOT NULL DEFAULT 0,
  account           varchar(4) NOT NULL DEFAULT '',
  status            integer NOT NULL DEFAULT 1,
  supervision_secs  integer NOT NULL DEFAULT 0,
  -- the second supervision value of a registration, returned by the MAC
  -- lookups as their "lookup value"
  lookup_value      integer NOT NULL DEFAULT 0,
  last_heard        timestamp,
  -- 0 checking in, 1 in comm fail; comm_fail_reported is the edge the
  -- supervision queries have already reported
  supervision_state  smallint NOT NULL DEFAULT 0,
  comm_fail_reported smallint NOT NULL DEFAULT 0,
  ip                varchar(17),
  version           varchar(20),
  status_text       varchar(200),
  receive_status    integer NOT NULL DEFAULT 0,
  status_port       integer NOT NULL DEFAULT 0,
  -- plain key storage: key data, S-boxes and P-array; secure storage: the
  -- IV + enciphered key blob. A row holds one form or the other.
  key_data          bytea,
  sboxes            bytea,
  parray            bytea,
  key_blob          bytea,
  -- receiver sites only (NULL for communicators)
  site_type         integer,
  site_name         varchar(50),
  receiver_no       smallint,
  group_no          smallint,
  installer_key     bytea,
  registered        timestamp NOT NULL DEFAULT localtimestamp,
  updated           timestamp NOT NULL DEFAULT localtimestamp
);
-- Set once the patch program has written key_blob in place of key_data; new
-- key data from a registration clears it again (save_subscriber).
ALTER TABLE subscribers ADD COLUMN IF NOT EXISTS key_patched boolean NOT NULL DEFAULT false;

-- One row once the patch program has enciphered a communicator's key data:
-- from then on no key data is stored in the clear (sp_GetKeyPatchState).
CREATE TABLE IF NOT EXISTS key_patch_state (
  id          smallint PRIMARY KEY DEFAULT 1 CHECK (id = 1),
  patched_at  timestamp NOT NULL DEFAULT localtimestamp
);
-- An earlier patch kept the plain key beside its enciphered copy: drop it.
INSERT INTO key_patch_state (id)
SELECT 1 WHERE EXISTS (SELECT 1 FROM subscribers WHERE key_patched)
ON CONFLICT (id) DO NOTHING;
UPDATE subscribers SET key_data = NULL, sboxes = NULL, parray = NULL
WHERE key_patched AND key_blob IS NOT NULL AND key_data IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS subscribers_mac ON subscribers (mac);
-- When a supervised row falls overdue: its interval after it was last
-- heard; NULL while it is not supervised (interval 0 or less) or was never
-- heard. The supervision queries find the rows overdue with an index range
-- on it (subscribers_due), so that a pass costs what it finds, not the
-- table; only a row whose comm fail is still to be reported is in that
-- index.
ALTER TABLE subscribers ADD COLUMN IF NOT EXISTS due timestamp
  GENERATED ALWAYS AS (CASE WHEN supervision_secs > 0
                            THEN last_heard + make_interval(secs => supervision_secs) END) STORED;
CREATE INDEX IF NOT EXISTS subscribers_due ON subscribers (due)
  WHERE site_type IS NULL AND status = 1 AND comm_fail_reported = 0;
-- The receiver sites, a handful among the communicators: their
-- supervision queries read only these.
CREATE INDEX IF NOT EXISTS subscribers_sites ON subscribers (id) WHERE site_type IS NOT NULL;
CREATE INDEX IF NOT EXISTS subscribers_account ON subscribers (city, csid, upper(account));
CREATE INDEX IF NOT EXISTS subscribers_status ON subscribers (status);

CREATE TABLE IF NOT EXISTS operators (
  id     bigserial PRIMARY KEY,
  name   varchar(30),
  level  smallint NOT NULL DEFAULT 2,
  code   bytea CHECK (code IS NULL OR length(code) <= 49)
);
-- Operator names compare case-insensitively; one operator per name.
CREATE UNIQUE INDEX IF NOT EXISTS operators_name ON operators (lower(name));

-- One row per finished alarm (sp_SaveNewAlarm4, history.sql). A row that
-- breaks a check is kept in alarm_history_errors instead.
CREATE TABLE IF NOT EXISTS alarm_history (
  id               bigserial PRIMARY KEY,
  account          varchar(4),
  csid             integer,
  city             integer,
  automation_text  varchar(30),
  rx_line          smallint,
  source           varchar(2) CHECK (source IN ('A', 'C', 'M', 'I', 'P', 'S', 'U')),
  alarm_time       timestamp,
  description      varchar(50),
  mac              varchar(12),
  extra_text       varchar(60),
  message_type     bigint,
  delay_secs       bigint,
  raw_data         bytea,
  origin           smallint,
  peer_ip          varchar(30),
  local_ip         varchar(30),
  connection_kind  integer CHECK (connection_kind IN (0, 1, 2)),
  saved            timestamp NOT NULL DEFAULT localtimestamp,
  record_key       bytea
);
-- The receiver's identity of the alarm record (16 random bytes): a record
-- stored again after a restart leaves one row. Rows without one (stored
-- before the key existed, or without a random source) never collide.
ALTER TABLE alarm_history ADD COLUMN IF NOT EXISTS record_key bytea;
CREATE UNIQUE INDEX IF NOT EXISTS alarm_history_record_key ON alarm_history (record_key);
-- The newest first, as the latest-messages lists read them (sessions.sql):
-- by alarm time, none oldest, then by id; of all, and of one city and CSID.
-- The first takes the place of an index of the alarm time alone.
DROP INDEX IF EXISTS alarm_history_time;
CREATE INDEX IF NOT EXISTS alarm_history_latest ON alarm_history (alarm_time NULLS FIRST, id);
CREATE INDEX IF NOT EXISTS alarm_history_city_latest
  ON alarm_history (city, csid, alarm_time NULLS FIRST, id);
CREATE INDEX IF NOT EXISTS alarm_history_account ON alarm_history (city, csid, account);

CREATE TABLE IF NOT EXISTS shared_alarms (
  id               bigserial PRIMARY KEY,
  account          varchar(4),
  csid             integer,
  city             integer,
  automation_text  varchar(30),
  rx_line          smallint,
  source           varchar(2),
  alarm_time       timestamp,
  description      varchar(50),
  mac              varchar(12),
  extra_text       varchar(60),
  message_type     bigint,
  delay_secs       bigint,
  sequence_no      bigint,
  record_flag      bigint,
  body             bytea,
  stored_message   bytea,
  flags            bigint,
  stored_length    bigint,
  prefix_length    bigint,
  event_data       bytea,
  origin           smallint,
  peer_ip          varchar(20),
  local_ip         varchar(20),
  connection_kind  integer,
  due_time         timestamp,
  created          timestamp NOT NULL DEFAULT localtimestamp,
  closed           boolean NOT NULL DEFAULT false
);
CREATE INDEX IF NOT EXISTS shared_alarms_match ON shared_alarms (city, csid, account, sequence_no);
CREATE INDEX IF NOT EXISTS shared_alarms_mac ON shared_alarms (mac);
-- At most one unfinished row per alarm: a second save of it is the duplicate.
CREATE UNIQUE INDEX IF NOT EXISTS shared_alarms_open ON shared_alarms
  (city, csid, account, sequence_no, message_type) WHERE record_flag <> 3;

CREATE TABLE IF NOT EXISTS qos_headers (
  id             bigserial PRIMARY KEY,
  report         bytea,
  received       timestamp,
  subscriber_id  bigint,
  account        varchar(4),
  csid           integer,
  city           integer,
  mac            varchar(12),
  qos_type       smallint,
  n0 bigint, n4 bigint, n8 bigint,
  time12         timestamp,
  time16         timestamp,
  n20 bigint, n24 bigint, n28 bigint, n32 bigint, n36 bigint, n40 bigint,
  text1          varchar(20),
  text2          varchar(15),
  n44            bigint,
  text3          varchar(35)
);
CREATE INDEX IF NOT EXISTS qos_headers_mac ON qos_headers (mac, received);
CREATE INDEX IF NOT EXISTS qos_headers_account ON qos_headers (city, csid, account, received);

CREATE TABLE IF NOT EXISTS qos_cells (
  id          bigserial PRIMARY KEY,
  header_id   bigint NOT NULL REFERENCES qos_headers (id) ON DELETE CASCADE,
  cell_index  smallint NOT NULL,
  v1 bigint, v2 bigint, v3 bigint, v4 bigint, v5 bigint, v6 bigint, v7 bigint,
  v8 bigint, v9 bigint, v10 bigint, v11 bigint, v12 bigint, v13 bigint
);
CREATE INDEX IF NOT EXISTS qos_cells_header ON qos_cells (header_id);

CREATE TABLE IF NOT EXISTS session_requests (
  id             bigserial PRIMARY KEY,
  subscriber_id  bigint,
  mac            varchar(12) NOT NULL,
  request_type   smallint NOT NULL,
  data           bytea,
  session_no     bigint NOT NULL DEFAULT 0,
  expiry_flag    smallint NOT NULL DEFAULT 0,
  expiry         timestamp,
  state          smallint NOT NULL DEFAULT 0,
  created        timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX IF NOT EXISTS session_requests_subscriber ON session_requests (subscriber_id);
CREATE INDEX IF NOT EXISTS session_requests_mac ON session_requests (mac, request_type);

CREATE TABLE IF NOT EXISTS stored_files (
  site_id    bigint NOT NULL,
  name       varchar(1000) NOT NULL,
  file_type  varchar(20),
  content    varchar(8000),
  updated    timestamp NOT NULL DEFAULT localtimestamp,
  PRIMARY KEY (site_id, name)
);

CREATE TABLE IF NOT EXISTS db_version (
  version       varchar(20) NOT NULL,
  version_text  varchar(20),
  installed     timestamp NOT NULL DEFAULT localtimestamp
);
INSERT INTO db_version (version, version_text)
SELECT '1.0.0', 'ZarnPC database'
WHERE NOT EXISTS (SELECT 1 FROM db_version);
