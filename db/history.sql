-- The alarm-history procedures. Same rules as procedures.sql (SECURITY
-- DEFINER, fixed search_path, static SQL, no notices).

-- A history row that could not be stored, with why and every value as the
-- receiver passed it (no checks, so the row is always kept).
CREATE TABLE IF NOT EXISTS alarm_history_errors (
  id               bigserial PRIMARY KEY,
  failed           timestamp NOT NULL DEFAULT localtimestamp,
  sql_state        varchar(5) NOT NULL,
  message          text NOT NULL,
  account          text,
  csid             integer,
  city             integer,
  automation_text  text,
  rx_line          integer,
  source           text,
  alarm_time       timestamp,
  description      text,
  mac              text,
  extra_text       text,
  message_type     integer,
  delay_secs       integer,
  raw_data         bytea,
  origin           integer,
  peer_ip          text,
  local_ip         text,
  connection_kind  integer,
  record_key       bytea
);
ALTER TABLE alarm_history_errors ADD COLUMN IF NOT EXISTS record_key bytea;

-- One finished alarm into alarm_history. The receiver sends its batch as one
-- parameter array; a row that fails here goes to alarm_history_errors, so
-- it never fails the others and is never sent again. A row whose record key
-- is stored already is the same alarm stored again: it is left out.
-- The form without the record key, made by earlier versions, goes.
DROP FUNCTION IF EXISTS sp_SaveNewAlarm4(text, integer, integer, text, integer, text, timestamp,
    text, text, text, integer, integer, bytea, integer, text, text, integer);
CREATE OR REPLACE FUNCTION sp_SaveNewAlarm4(p_acct text, p_csid integer, p_city integer,
    p_auto_text text, p_rx_line integer, p_source text, p_time timestamp, p_desc text,
    p_mac text, p_extra text, p_type integer, p_delay integer, p_raw bytea,
    p_origin integer, p_peer_ip text, p_local_ip text, p_kind integer, p_key bytea)
RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
BEGIN
  INSERT INTO alarm_history (account, csid, city, automation_text, rx_line, source,
      alarm_time, description, mac, extra_text, message_type, delay_secs, raw_data, origin,
      peer_ip, local_ip, connection_kind, record_key)
  VALUES (upper(left(p_acct, 4)), p_csid, p_city, left(p_auto_text, 30), p_rx_line,
      left(p_source, 2), p_time, left(p_desc, 50), norm_mac(p_mac), left(p_extra, 60),
      p_type, p_delay, p_raw, p_origin, left(p_peer_ip, 30), left(p_local_ip, 30), p_kind,
      p_key)
  ON CONFLICT (record_key) DO NOTHING;
EXCEPTION WHEN OTHERS THEN
  INSERT INTO alarm_history_errors (sql_state, message, account, csid, city,
      automation_text, rx_line, source, alarm_time, description, mac, extra_text,
      message_type, delay_secs, raw_data, origin, peer_ip, local_ip, connection_kind,
      record_key)
  VALUES (SQLSTATE, SQLERRM, p_acct, p_csid, p_city, p_auto_text, p_rx_line, p_source,
      p_time, p_desc, p_mac, p_extra, p_type, p_delay, p_raw, p_origin, p_peer_ip,
      p_local_ip, p_kind, p_key);
END
$$;

-- A whole batch into alarm_history in one statement, each row as
-- sp_SaveNewAlarm4 stores it. p_rows is a JSON array of
-- {"n": ordinal, "acct", "csid", "city", "auto_text", "rx_line", "src",
--  "ts": "YYYY-MM-DD HH:MM:SS.fff", "descr", "mac", "extra", "msg_type",
--  "delay", "raw": hex digits, "origin", "peer_ip", "local_ip", "kind",
--  "rkey": hex digits or null}; rows are stored in ordinal order. A row that
-- breaks a check (or any error) fails the call and stores none: the
-- receiver then stores that batch with sp_SaveNewAlarm4.
CREATE OR REPLACE FUNCTION sp_SaveNewAlarms(p_rows text)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  INSERT INTO alarm_history (account, csid, city, automation_text, rx_line, source,
      alarm_time, description, mac, extra_text, message_type, delay_secs, raw_data, origin,
      peer_ip, local_ip, connection_kind, record_key)
  SELECT upper(left(r.acct, 4)), r.csid, r.city, left(r.auto_text, 30), r.rx_line,
         left(r.src, 2), r.ts, left(r.descr, 50), norm_mac(r.mac), left(r.extra, 60),
         r.msg_type, r.delay, decode(r.raw, 'hex'), r.origin, left(r.peer_ip, 30),
         left(r.local_ip, 30), r.kind, decode(r.rkey, 'hex')
    FROM json_to_recordset(p_rows::json) AS r(n integer, acct text, csid integer,
         city integer, auto_text text, rx_line smallint, src text, ts timestamp, descr text,
         mac text, extra text, msg_type integer, delay integer, raw text, origin smallint,
         peer_ip text, local_ip text, kind integer, rkey text)
   ORDER BY r.n
  ON CONFLICT (record_key) DO NOTHING
$$;
