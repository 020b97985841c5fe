-- The stored procedures the receiver calls, one function per procedure, with
-- the parameters in the receiver's order and OUT parameters at their marker
-- positions. Included by create.sql with the owner role set.
--
-- Rules for every function here: SECURITY DEFINER with a fixed search_path;
-- static SQL only (no EXECUTE of built text); no RAISE NOTICE (a notice turns
-- the driver's success into SUCCESS_WITH_INFO). Helpers without the "sp_"
-- prefix are not granted to the receiver's login.
-- db/README.md has the call table: the receiver's call text beside ours.

-- ---------------------------------------------------------------- helpers

CREATE OR REPLACE FUNCTION norm_mac(p_mac text) RETURNS varchar
LANGUAGE sql IMMUTABLE SET search_path = zarn, pg_temp
AS $$ SELECT lower(btrim(left(p_mac, 12))) $$;

-- The rows of one account list in display order, numbered from 1.
-- p_kind: 0 active, 1 comm fail, 3 substitutable; 100, 101, 103 the same for
-- receiver sites. p_sort: 0 by city, CSID and account (with p_ten the city's
-- low byte only, as in ten-digit accounts), 1 by MAC. NULL city or CSID does
-- not filter.
CREATE OR REPLACE FUNCTION subscriber_list(p_kind integer, p_sort integer, p_ten boolean,
                                           p_city integer, p_csid integer)
RETURNS TABLE (pos bigint, id bigint, mac varchar, csid integer, city integer,
               account varchar, status integer, last_heard timestamp,
               supervision_secs integer, supervision_state integer, version varchar,
               ip varchar, status_text varchar, receive_status integer)
LANGUAGE sql STABLE SET search_path = zarn, pg_temp
AS $$
  SELECT row_number() OVER (ORDER BY
           CASE WHEN p_sort = 1 THEN s.mac END,
           CASE WHEN p_ten THEN s.city & 255 ELSE s.city END,
           s.csid, upper(s.account), s.mac),
         s.id, s.mac, s.csid, s.city, s.account, s.status, s.last_heard,
         s.supervision_secs, s.supervision_state::integer, s.version, s.ip,
         s.status_text, s.receive_status
  FROM subscribers s
  WHERE s.status = (p_kind / 100) * 100 + CASE WHEN p_kind % 100 = 3 THEN 3 ELSE 1 END
    AND (p_kind % 100 <> 1 OR s.supervision_state = 1)
    AND (p_city IS NULL OR s.city = p_city)
    AND (p_csid IS NULL OR s.csid = p_csid)
$$;

-- One page of a list: rows (page-1)*size+1 .. page*size.
CREATE OR REPLACE FUNCTION subscriber_page(p_page integer, p_size integer, p_sort integer,
                                           p_kind integer, p_ten boolean,
                                           p_city integer, p_csid integer)
RETURNS TABLE (id bigint, mac varchar, csid integer, city integer, account varchar,
               status integer, last_heard timestamp, supervision_secs integer,
               supervision_state integer, version varchar, ip varchar,
               status_text varchar, receive_status integer)
LANGUAGE sql STABLE SET search_path = zarn, pg_temp
AS $$
  SELECT l.id, l.mac, l.csid, l.city, l.account, l.status, l.last_heard,
         l.supervision_secs, l.supervision_state, l.version, l.ip, l.status_text,
         l.receive_status
  FROM subscriber_list(p_kind, p_sort, p_ten, p_city, p_csid) l
  WHERE l.pos > (greatest(p_page, 1) - 1)::bigint * greatest(p_size, 1)
    AND l.pos <= greatest(p_page, 1)::bigint * greatest(p_size, 1)
  ORDER BY l.pos
$$;

-- The page of a list that holds position p_pos; 1 when there is no match.
CREATE OR REPLACE FUNCTION page_of(p_pos bigint, p_size integer) RETURNS smallint
LANGUAGE sql IMMUTABLE SET search_path = zarn, pg_temp
AS $$ SELECT coalesce((p_pos - 1) / greatest(p_size, 1) + 1, 1)::smallint $$;

-- Inserts or updates a communicator. With p_update 1 and an existing id the
-- row is updated in place; otherwise the MAC's row is created or, when the MAC
-- is already known, updated, so a registration never duplicates a MAC. Plain
-- key data is refused once the database is patched (key_patch_state). The
-- registration is a message from the communicator: the row counts as heard
-- now and out of comm fail, as after a check-in, so that supervision covers
-- a communicator that is never heard again.
CREATE OR REPLACE FUNCTION save_subscriber(p_id bigint, p_update smallint, p_mac text,
    p_csid integer, p_city integer, p_acct text, p_status integer, p_sup1 integer,
    p_sup2 integer, p_key bytea, p_sboxes bytea, p_parray bytea, p_blob bytea)
RETURNS bigint
LANGUAGE plpgsql SET search_path = zarn, pg_temp
AS $$
DECLARE
  v_id bigint;
BEGIN
  IF p_key IS NOT NULL AND EXISTS (SELECT 1 FROM key_patch_state) THEN
    RAISE EXCEPTION 'plain key data in a patched database';
  END IF;
  IF p_update = 1 AND p_id >= 0 THEN
    UPDATE subscribers s
       SET mac = norm_mac(p_mac), csid = p_csid, city = p_city, account = upper(left(p_acct, 4)),
           status = p_status, supervision_secs = p_sup1, lookup_value = p_sup2,
           key_data = p_key, sboxes = p_sboxes, parray = p_parray, key_blob = p_blob,
           key_patched = false, last_heard = localtimestamp, supervision_state = 0,
           comm_fail_reported = 0, updated = localtimestamp
     WHERE s.id = p_id
     RETURNING s.id INTO v_id;
    IF FOUND THEN
      RETURN v_id;
    END IF;
  END IF;
  INSERT INTO subscribers AS s (mac, csid, city, account, status, supervision_secs, lookup_value,
                                key_data, sboxes, parray, key_blob, last_heard)
  VALUES (norm_mac(p_mac), p_csid, p_city, upper(left(p_acct, 4)), p_status, p_sup1, p_sup2,
          p_key, p_sboxes, p_parray, p_blob, localtimestamp)
  ON CONFLICT (mac) DO UPDATE
     SET csid = excluded.csid, city = excluded.city, account = excluded.account,
         status = excluded.status, supervision_secs = excluded.supervision_secs,
         lookup_value = excluded.lookup_value, key_data = excluded.key_data,
         sboxes = excluded.sboxes, parray = excluded.parray, key_blob = excluded.key_blob,
         key_patched = false, last_heard = localtimestamp, supervision_state = 0,
         comm_fail_reported = 0, updated = localtimestamp
  RETURNING s.id INTO v_id;
  RETURN v_id;
END
$$;

-- Inserts or updates this receiver's site row (status 101), as save_subscriber.
CREATE OR REPLACE FUNCTION save_site(p_id bigint, p_update smallint, p_mac text,
    p_csid integer, p_city integer, p_acct text, p_type integer, p_sup1 integer,
    p_sup2 integer, p_name text, p_receiver smallint, p_group smallint)
RETURNS bigint
LANGUAGE plpgsql SET search_path = zarn, pg_temp
AS $$
DECLARE
  v_id bigint;
BEGIN
  IF p_update = 1 AND p_id >= 0 THEN
    UPDATE subscribers s
       SET mac = norm_mac(p_mac), csid = p_csid, city = p_city, account = upper(left(p_acct, 4)),
           status = 101, site_type = p_type, supervision_secs = p_sup1, lookup_value = p_sup2,
           site_name = left(p_name, 50), receiver_no = p_receiver, group_no = p_group,
           updated = localtimestamp
     WHERE s.id = p_id
     RETURNING s.id INTO v_id;
    IF FOUND THEN
      RETURN v_id;
    END IF;
  END IF;
  INSERT INTO subscribers AS s (mac, csid, city, account, status, site_type, supervision_secs,
                                lookup_value, site_name, receiver_no, group_no)
  VALUES (norm_mac(p_mac), p_csid, p_city, upper(left(p_acct, 4)), 101, p_type, p_sup1, p_sup2,
          left(p_name, 50), p_receiver, p_group)
  ON CONFLICT (mac) DO UPDATE
     SET csid = excluded.csid, city = excluded.city, account = excluded.account, status = 101,
         site_type = excluded.site_type, supervision_secs = excluded.supervision_secs,
         lookup_value = excluded.lookup_value, site_name = excluded.site_name,
         receiver_no = excluded.receiver_no, group_no = excluded.group_no,
         updated = localtimestamp
  RETURNING s.id INTO v_id;
  RETURN v_id;
END
$$;

-- Records a check-in of the row `p_id` (or, when null, of the MAC's row) and
-- returns 1 when it ends a comm fail, 0 otherwise, -1 when there is no row.
-- A site keeps its reported comm fail for the restoral query (create.sql).
CREATE OR REPLACE FUNCTION record_check_in(p_id bigint, p_mac text, p_ip text, p_ver text,
                                           p_status_text text, p_port integer,
                                           p_receive integer)
RETURNS smallint
LANGUAGE plpgsql SET search_path = zarn, pg_temp
AS $$
DECLARE
  v_was smallint;
BEGIN
  -- The check-in's transaction commits without waiting for its WAL flush: a
  -- last-heard time lost in a crash only delays a restoral, and no alarm is
  -- acknowledged on it. The restore result is returned as before.
  PERFORM set_config('synchronous_commit', 'off', true);
  SELECT s.supervision_state INTO v_was
    FROM subscribers s
   WHERE (p_id IS NOT NULL AND s.id = p_id) OR (p_id IS NULL AND s.mac = norm_mac(p_mac))
   FOR UPDATE;
  IF NOT FOUND THEN
    RETURN -1;
  END IF;
  UPDATE subscribers s
     SET last_heard = localtimestamp, ip = left(p_ip, 17), version = left(p_ver, 20),
         status_text = left(nullif(p_status_text, ''), 200), status_port = p_port,
         receive_status = p_receive, supervision_state = 0,
         comm_fail_reported = CASE WHEN s.site_type IS NULL THEN 0 ELSE s.comm_fail_reported END,
         updated = localtimestamp
   WHERE (p_id IS NOT NULL AND s.id = p_id) OR (p_id IS NULL AND s.mac = norm_mac(p_mac));
  RETURN CASE WHEN v_was = 1 THEN 1 ELSE 0 END;
END
$$;

-- ---------------------------------------------------------------- tests

CREATE OR REPLACE FUNCTION sp_TestConnect() RETURNS smallint
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT 100::smallint $$;

-- test value 100; role 1 on the writable server (the principal), 2 on a
-- standby; state 4 with a synchronous standby streaming, 2 with an
-- asynchronous or catching-up one, 1 when standbys are configured but none is
-- connected, 0 without replication; the witness is always 1.
CREATE OR REPLACE FUNCTION sp_TestConnect2()
RETURNS TABLE (test_value integer, mirror_role integer, mirror_state integer, witness integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT 100,
         CASE WHEN pg_is_in_recovery() THEN 2 ELSE 1 END,
         CASE
           WHEN EXISTS (SELECT 1 FROM pg_stat_replication r
                        WHERE r.state = 'streaming' AND r.sync_state IN ('sync', 'quorum')) THEN 4
           WHEN EXISTS (SELECT 1 FROM pg_stat_replication) THEN 2
           WHEN current_setting('synchronous_standby_names') <> ''
                OR EXISTS (SELECT 1 FROM pg_replication_slots WHERE slot_type = 'physical') THEN 1
           ELSE 0
         END,
         1
$$;

CREATE OR REPLACE FUNCTION sp_GetDatabaseVersionInfo()
RETURNS TABLE (version varchar, version_text varchar, installed timestamp)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT v.version, v.version_text, v.installed FROM db_version v ORDER BY v.installed DESC LIMIT 1 $$;

-- ---------------------------------------------------------------- operators

-- Operators of the console. Names compare case-insensitively (the unique
-- index operators_name); a code is what the receiver stored, never a
-- password. A change of a row that does not exist raises, so the caller sees
-- the failure.

CREATE OR REPLACE FUNCTION sp_GetOpRec(p_id bigint)
RETURNS TABLE (id bigint, name varchar, level smallint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT o.id, o.name, o.level FROM operators o WHERE o.id = p_id $$;

CREATE OR REPLACE FUNCTION sp_GetOpRecByName(p_name text)
RETURNS TABLE (id bigint, name varchar, level smallint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT o.id, o.name, o.level FROM operators o WHERE lower(o.name) = lower(p_name) $$;

CREATE OR REPLACE FUNCTION sp_GetAllUsers()
RETURNS TABLE (id bigint, name varchar, level smallint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT o.id, o.name, o.level FROM operators o ORDER BY o.id $$;

CREATE OR REPLACE FUNCTION sp_GetOpCode(p_name text)
RETURNS TABLE (id bigint, level smallint, code bytea)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT o.id, o.level, o.code FROM operators o WHERE lower(o.name) = lower(p_name) $$;

CREATE OR REPLACE FUNCTION sp_SaveOpCode(p_id bigint, p_code bytea)
RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
BEGIN
  UPDATE operators o SET code = p_code WHERE o.id = p_id;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'no operator %', p_id USING ERRCODE = 'no_data_found';
  END IF;
END
$$;

-- A new operator; its id comes back in parameter 1 (in/out).
CREATE OR REPLACE FUNCTION sp_SaveOpRec(INOUT p_id bigint, p_name text, p_level smallint,
                                        p_code bytea)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ INSERT INTO operators (name, level, code) VALUES (p_name, p_level, p_code) RETURNING id $$;

CREATE OR REPLACE FUNCTION sp_UpdateOpRec(p_id bigint, p_name text, p_level smallint)
RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
BEGIN
  UPDATE operators o SET name = p_name, level = p_level WHERE o.id = p_id;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'no operator %', p_id USING ERRCODE = 'no_data_found';
  END IF;
END
$$;

CREATE OR REPLACE FUNCTION sp_DeleteOp(p_id bigint)
RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
BEGIN
  DELETE FROM operators o WHERE o.id = p_id;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'no operator %', p_id USING ERRCODE = 'no_data_found';
  END IF;
END
$$;

-- ---------------------------------------------------------------- sites

-- New site (parameter 1 OUT): 11 arguments.
CREATE OR REPLACE FUNCTION sp_SaveSiteSecure(OUT p_id bigint, p_mac text, p_csid integer,
    p_city integer, p_acct text, p_type integer, p_sup1 integer, p_sup2 integer,
    p_update smallint, p_name text, p_receiver smallint, p_group smallint)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT save_site(NULL, p_update, p_mac, p_csid, p_city, p_acct, p_type, p_sup1, p_sup2,
                       p_name, p_receiver, p_group) $$;

-- Known site (parameter 1 INOUT): 12 arguments.
CREATE OR REPLACE FUNCTION sp_SaveSiteSecure(INOUT p_id bigint, p_mac text, p_csid integer,
    p_city integer, p_acct text, p_type integer, p_sup1 integer, p_sup2 integer,
    p_update smallint, p_name text, p_receiver smallint, p_group smallint)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT save_site(p_id, p_update, p_mac, p_csid, p_city, p_acct, p_type, p_sup1, p_sup2,
                       p_name, p_receiver, p_group) $$;

-- Stores the site's enciphered installer key; gives back the id, or -1 when
-- there is no such site.
CREATE OR REPLACE FUNCTION sp_SaveSiteGuid(INOUT p_id bigint, p_key bytea)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  WITH u AS (UPDATE subscribers s SET installer_key = p_key, updated = localtimestamp
             WHERE s.id = p_id AND s.site_type IS NOT NULL RETURNING s.id)
  SELECT coalesce((SELECT u.id FROM u), -1)
$$;

-- Columns 2 to 7 are the site name, last IP, last heard, supervision seconds,
-- group number and receiver number.
CREATE OR REPLACE FUNCTION sp_GetSiteInfoByMAC(p_mac text)
RETURNS TABLE (id bigint, site_name varchar, ip varchar, last_heard timestamp,
               supervision_secs integer, group_no integer, receiver_no integer,
               account varchar, installer_key bytea)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT s.id, s.site_name, s.ip, s.last_heard, s.supervision_secs, s.group_no::integer,
         s.receiver_no::integer, s.account, s.installer_key
  FROM subscribers s
  WHERE s.mac = norm_mac(p_mac) AND s.site_type IS NOT NULL
$$;

-- ---------------------------------------------------------------- subscribers

-- The look-ups, registrations and last-heard updates a communicator waits
-- for give up a lock wait after 2 s (SQLSTATE 55P03, a failed call for the
-- receiver): another session holding the table (a schema change, a VACUUM
-- FULL, a migration) costs each of them a database error, never the whole
-- hold. sp_RecordCheckIns waits on: its check-ins are written on a thread
-- of their own after the reply went, and a failed call drops them.

-- The plain form's row, with the enciphered key as a 13th column for a row
-- that holds only that (a patched row, or one saved enciphered).
DROP FUNCTION IF EXISTS sp_GetMACRecordAll(text);
CREATE FUNCTION sp_GetMACRecordAll(p_mac text)
RETURNS TABLE (id bigint, mac varchar, csid integer, city integer, account varchar,
               status integer, last_heard timestamp, supervision_secs integer,
               lookup_value integer, key_data bytea, sboxes bytea, parray bytea, key_blob bytea)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$
  SELECT s.id, s.mac, s.csid, s.city, s.account, s.status, s.last_heard, s.supervision_secs,
         s.lookup_value, s.key_data, s.sboxes, s.parray, s.key_blob
  FROM subscribers s WHERE s.mac = norm_mac(p_mac)
$$;

CREATE OR REPLACE FUNCTION sp_GetMACRecordAllSecure(p_mac text)
RETURNS TABLE (id bigint, mac varchar, csid integer, city integer, account varchar,
               status integer, last_heard timestamp, supervision_secs integer,
               lookup_value integer, key_blob bytea)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$
  SELECT s.id, s.mac, s.csid, s.city, s.account, s.status, s.last_heard, s.supervision_secs,
         s.lookup_value, s.key_blob
  FROM subscribers s WHERE s.mac = norm_mac(p_mac)
$$;

CREATE OR REPLACE FUNCTION sp_GetSubscriberInfoByMAC(p_mac text)
RETURNS TABLE (id bigint, mac varchar, csid integer, city integer, account varchar,
               status integer, last_heard timestamp, supervision_secs integer,
               lookup_value integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$
  SELECT s.id, s.mac, s.csid, s.city, s.account, s.status, s.last_heard, s.supervision_secs,
         s.lookup_value
  FROM subscribers s WHERE s.mac = norm_mac(p_mac)
$$;

-- p_kind 0 finds accounts that are not deleted; 1 (enterprise modes) accepts
-- any status. The oldest match wins.
CREATE OR REPLACE FUNCTION sp_FindSubscriberByAccount(p_city integer, p_csid integer,
                                                      p_acct text, p_kind smallint)
RETURNS TABLE (id bigint, status integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$
  SELECT s.id, s.status FROM subscribers s
  WHERE s.city = p_city AND s.csid = p_csid AND upper(s.account) = upper(left(p_acct, 4))
    AND (p_kind = 1 OR s.status NOT IN (0, 100))
  ORDER BY s.id LIMIT 1
$$;

CREATE OR REPLACE FUNCTION sp_FindSubscriberByMAC(p_mac text)
RETURNS TABLE (id bigint, status integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$ SELECT s.id, s.status FROM subscribers s WHERE s.mac = norm_mac(p_mac) $$;

-- New registration (parameter 1 OUT): 11 arguments, plain keys.
CREATE OR REPLACE FUNCTION sp_SaveSubscriberSQLNow(OUT p_id bigint, p_mac text,
    p_csid integer, p_city integer, p_acct text, p_status integer, p_sup1 integer,
    p_sup2 integer, p_key bytea, p_sboxes bytea, p_parray bytea, p_update smallint)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$ SELECT save_subscriber(NULL, p_update, p_mac, p_csid, p_city, p_acct, p_status, p_sup1,
                             p_sup2, p_key, p_sboxes, p_parray, NULL) $$;

-- Re-registration (parameter 1 INOUT): 12 arguments, plain keys.
CREATE OR REPLACE FUNCTION sp_SaveSubscriberSQLNow(INOUT p_id bigint, p_mac text,
    p_csid integer, p_city integer, p_acct text, p_status integer, p_sup1 integer,
    p_sup2 integer, p_key bytea, p_sboxes bytea, p_parray bytea, p_update smallint)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$ SELECT save_subscriber(p_id, p_update, p_mac, p_csid, p_city, p_acct, p_status, p_sup1,
                             p_sup2, p_key, p_sboxes, p_parray, NULL) $$;

CREATE OR REPLACE FUNCTION sp_SaveSubscriberSQLNowSecure(OUT p_id bigint, p_mac text,
    p_csid integer, p_city integer, p_acct text, p_status integer, p_sup1 integer,
    p_sup2 integer, p_blob bytea, p_update smallint)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$ SELECT save_subscriber(NULL, p_update, p_mac, p_csid, p_city, p_acct, p_status, p_sup1,
                             p_sup2, NULL, NULL, NULL, p_blob) $$;

CREATE OR REPLACE FUNCTION sp_SaveSubscriberSQLNowSecure(INOUT p_id bigint, p_mac text,
    p_csid integer, p_city integer, p_acct text, p_status integer, p_sup1 integer,
    p_sup2 integer, p_blob bytea, p_update smallint)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$ SELECT save_subscriber(p_id, p_update, p_mac, p_csid, p_city, p_acct, p_status, p_sup1,
                             p_sup2, NULL, NULL, NULL, p_blob) $$;

CREATE OR REPLACE FUNCTION sp_UpdateSubscriberStatusByMAC(p_mac text, p_status integer)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ UPDATE subscribers s SET status = p_status, updated = localtimestamp
      WHERE s.mac = norm_mac(p_mac) $$;

-- The console's Delete: the row stays, marked deleted (0, or 100 for a
-- site). The version argument is accepted and not compared.
CREATE OR REPLACE FUNCTION sp_UpdateSubscriberByMAC(p_mac text, p_db_version text)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ UPDATE subscribers s SET status = CASE WHEN s.status >= 100 THEN 100 ELSE 0 END,
             updated = localtimestamp
      WHERE s.mac = norm_mac(p_mac) $$;

CREATE OR REPLACE FUNCTION sp_UpdateLastHeardCheckRestoreSubIdSQLNow2(p_id bigint, p_ip text,
    p_ver text, p_status_text text, p_port integer, p_ready integer)
RETURNS smallint
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$ SELECT record_check_in(p_id, NULL, p_ip, p_ver, p_status_text, p_port, p_ready) $$;

-- The check-ins of many communicators in one call (the listeners gather
-- them): p_batch is a JSON array of {"n": ordinal, "id": subscriber id,
-- "ip": text, "ver": text}; each is recorded as
-- sp_UpdateLastHeardCheckRestoreSubIdSQLNow2 records one with no status
-- text and port and receive status 0. One row per check-in: its ordinal
-- and restore code. Set-based, three statements for the whole batch (a
-- call of record_check_in per row costs four times as much): the rows are
-- locked in id order first, so that two batches never wait for each other
-- in a circle, and their comm-fail state read; one update writes each
-- row's latest check-in (the highest ordinal of its id); of the check-ins
-- of one id only the first (lowest ordinal) ends its comm fail, as when
-- they were recorded one after the other.
CREATE OR REPLACE FUNCTION sp_RecordCheckIns(p_batch text)
RETURNS TABLE (ord integer, restore_code smallint)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
DECLARE
  v_ids bigint[];
  v_was smallint[];
BEGIN
  -- As record_check_in: no wait for the WAL flush.
  PERFORM set_config('synchronous_commit', 'off', true);
  SELECT coalesce(array_agg(l.id ORDER BY l.id), '{}'),
         coalesce(array_agg(l.supervision_state ORDER BY l.id), '{}')
    INTO v_ids, v_was
    FROM (SELECT s.id, s.supervision_state
            FROM subscribers s
           WHERE s.id IN (SELECT x.id FROM json_to_recordset(p_batch::json) AS x(id bigint))
           ORDER BY s.id
             FOR UPDATE) l;
  UPDATE subscribers s
     SET last_heard = localtimestamp, ip = left(b.ip, 17), version = left(b.ver, 20),
         status_text = NULL, status_port = 0, receive_status = 0, supervision_state = 0,
         comm_fail_reported = CASE WHEN s.site_type IS NULL THEN 0 ELSE s.comm_fail_reported END,
         updated = localtimestamp
    FROM (SELECT DISTINCT ON (x.id) x.id, coalesce(x.ip, '') AS ip, coalesce(x.ver, '') AS ver
            FROM json_to_recordset(p_batch::json) AS x(n integer, id bigint, ip text, ver text)
           ORDER BY x.id, x.n DESC) b
   WHERE s.id = b.id;
  RETURN QUERY
  SELECT x.n,
         (CASE WHEN w.was IS NULL THEN -1
               WHEN w.was = 1 AND x.n = min(x.n) OVER (PARTITION BY x.id) THEN 1
               ELSE 0 END)::smallint
    FROM json_to_recordset(p_batch::json) AS x(n integer, id bigint)
    LEFT JOIN unnest(v_ids, v_was) AS w(id, was) ON w.id = x.id
   ORDER BY x.id, x.n;
END
$$;

-- Called as {call ...(8 markers)}: one row, one column, the restore code.
-- City, CSID and account are not changed by a check-in.
CREATE OR REPLACE FUNCTION sp_UpdateLastHeardCheckRestoreMACSQLNow2(p_mac text, p_ip text,
    p_ver text, p_status_text text, p_csid integer, p_city integer, p_acct text,
    p_value integer)
RETURNS TABLE (restore_code integer)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
SET lock_timeout = '2s'
AS $$ SELECT record_check_in(NULL, p_mac, p_ip, p_ver, p_status_text, p_value, 0)::integer $$;

-- Paging. The receiver's find procedures returned a page of rows and the
-- matching page number together, which the driver cannot deliver; here the
-- find procedures give only the page number (one OUT value) and the receiver
-- reads that page with the matching sp_GetSubscriberPageSort... procedure.

CREATE OR REPLACE FUNCTION sp_GetSubscriberPageSortWithAccountTypes(p_page smallint,
    p_size smallint, p_sort smallint, p_kind smallint)
RETURNS TABLE (id bigint, mac varchar, csid integer, city integer, account varchar,
               status integer, last_heard timestamp, supervision_secs integer,
               supervision_state integer, version varchar, ip varchar,
               status_text varchar, receive_status integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT * FROM subscriber_page(p_page, p_size, p_sort, p_kind, false, NULL, NULL) $$;

CREATE OR REPLACE FUNCTION sp_GetSubscriberPageSortWithAcctTypesTenDigit(p_page smallint,
    p_size smallint, p_sort smallint, p_kind smallint)
RETURNS TABLE (id bigint, mac varchar, csid integer, city integer, account varchar,
               status integer, last_heard timestamp, supervision_secs integer,
               supervision_state integer, version varchar, ip varchar,
               status_text varchar, receive_status integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT * FROM subscriber_page(p_page, p_size, p_sort, p_kind, true, NULL, NULL) $$;

-- Only the rows of one city and CSID (0 does not filter).
CREATE OR REPLACE FUNCTION sp_GetSubscriberPageSortWithAccountTypes2(p_page smallint,
    p_size smallint, p_sort smallint, p_kind smallint, p_csid integer, p_city integer)
RETURNS TABLE (id bigint, mac varchar, csid integer, city integer, account varchar,
               status integer, last_heard timestamp, supervision_secs integer,
               supervision_state integer, version varchar, ip varchar,
               status_text varchar, receive_status integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT * FROM subscriber_page(p_page, p_size, p_sort, p_kind, false,
                                    nullif(p_city, 0), nullif(p_csid, 0)) $$;

CREATE OR REPLACE FUNCTION sp_FindSubscriberPageByAcctAndType(p_city integer, p_csid integer,
    p_acct text, p_size smallint, OUT p_page smallint, p_sort smallint, p_kind smallint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT page_of(min(l.pos), p_size) FROM subscriber_list(p_kind, p_sort, false, NULL, NULL) l
  WHERE l.city = p_city AND l.csid = p_csid AND upper(l.account) = upper(left(p_acct, 4))
$$;

-- City and CSID 0: the account alone is searched.
CREATE OR REPLACE FUNCTION sp_FindSubscriberPageByAcctAndTypeAll(p_city integer,
    p_csid integer, p_acct text, p_size smallint, OUT p_page smallint, p_sort smallint,
    p_kind smallint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT page_of(min(l.pos), p_size) FROM subscriber_list(p_kind, p_sort, false, NULL, NULL) l
  WHERE upper(l.account) = upper(left(p_acct, 4))
$$;

-- Ten-digit accounts: the city's low byte, the CSID and the account.
CREATE OR REPLACE FUNCTION sp_FindSubscriberPageByAcctTenDigit(p_city integer,
    p_csid integer, p_acct text, p_size smallint, OUT p_page smallint, p_sort smallint,
    p_kind smallint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT page_of(min(l.pos), p_size) FROM subscriber_list(p_kind, p_sort, true, NULL, NULL) l
  WHERE l.city & 255 = p_city & 255 AND l.csid = p_csid
    AND upper(l.account) = upper(left(p_acct, 4))
$$;

CREATE OR REPLACE FUNCTION sp_FindSubscriberPageByMACandType(p_mac text, p_size smallint,
    OUT p_page smallint, p_sort smallint, p_kind smallint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT page_of(min(l.pos), p_size) FROM subscriber_list(p_kind, p_sort, false, NULL, NULL) l
  WHERE l.mac = norm_mac(p_mac)
$$;

CREATE OR REPLACE FUNCTION sp_FindSubscriberPageByMACandTypeTenDigit(p_mac text,
    p_size smallint, OUT p_page smallint, p_sort smallint, p_kind smallint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT page_of(min(l.pos), p_size) FROM subscriber_list(p_kind, p_sort, true, NULL, NULL) l
  WHERE l.mac = norm_mac(p_mac)
$$;

-- One city and CSID; the page is that of the active list of the MAC's own
-- kind (communicators or sites).
CREATE OR REPLACE FUNCTION sp_FindSubscriberPageByMAC2(p_mac text, p_size smallint,
    OUT p_page smallint, p_sort smallint, p_city integer, p_csid integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT page_of(min(l.pos), p_size)
  FROM subscriber_list(coalesce((SELECT CASE WHEN s.status >= 100 THEN 100 ELSE 0 END
                                 FROM subscribers s WHERE s.mac = norm_mac(p_mac)), 0),
                       p_sort, false, nullif(p_city, 0), nullif(p_csid, 0)) l
  WHERE l.mac = norm_mac(p_mac)
$$;

-- Counts of active, comm-fail and substitutable communicators. City and CSID
-- arrive as signed 16-bit values and are taken as unsigned; NULL does not
-- filter.
CREATE OR REPLACE FUNCTION sp_SubscriberSummary(p_csid smallint, p_city smallint,
    OUT p_active integer, OUT p_comm_fail integer, OUT p_substitutable integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT (count(*) FILTER (WHERE s.status = 1))::integer,
         (count(*) FILTER (WHERE s.status = 1 AND s.supervision_state = 1))::integer,
         (count(*) FILTER (WHERE s.status = 3))::integer
  FROM subscribers s
  WHERE (p_csid IS NULL OR s.csid = p_csid::integer & 65535)
    AND (p_city IS NULL OR s.city = p_city::integer & 65535)
$$;

CREATE OR REPLACE FUNCTION sp_SiteSummary(p_csid integer, p_city integer,
    OUT p_active integer, OUT p_comm_fail integer, OUT p_substitutable integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT (count(*) FILTER (WHERE s.status = 101))::integer,
         (count(*) FILTER (WHERE s.status = 101 AND s.supervision_state = 1))::integer,
         (count(*) FILTER (WHERE s.status = 103))::integer
  FROM subscribers s
  WHERE (p_csid IS NULL OR s.csid = p_csid) AND (p_city IS NULL OR s.city = p_city)
$$;

-- Clears the communicators (sites stay) and their pending session requests.
-- The version argument is accepted and not compared.
CREATE OR REPLACE FUNCTION sp_UpdateSubscribers(p_db_version text)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  WITH gone AS (DELETE FROM subscribers s WHERE s.site_type IS NULL RETURNING s.id)
  DELETE FROM session_requests r WHERE r.subscriber_id IN (SELECT gone.id FROM gone)
$$;

-- Export rows: accounts from p_from to p_to (hexadecimal texts compare in
-- order), in one city and CSID unless both are 0; p_value 0 communicators, 1
-- sites. text1 is the status name, number the supervision seconds, text2 the
-- supervision state name.
CREATE OR REPLACE FUNCTION sp_GetAllSubscribers3(p_city integer, p_csid integer,
    p_from text, p_to text, p_value smallint)
RETURNS TABLE (id bigint, mac varchar, csid integer, city integer, account varchar,
               text1 varchar, reserved integer, number integer, text2 varchar)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT s.id, s.mac, s.csid, s.city, s.account,
         CASE s.status % 100 WHEN 1 THEN 'Active' WHEN 3 THEN 'Substitutable'
                             ELSE 'Deleted' END::varchar,
         0, s.supervision_secs,
         CASE WHEN s.supervision_state = 1 THEN 'Comm Fail' ELSE 'OK' END::varchar
  FROM subscribers s
  WHERE (p_city = 0 AND p_csid = 0 OR s.city = p_city AND s.csid = p_csid)
    AND upper(s.account) BETWEEN upper(p_from) AND upper(p_to)
    AND (CASE WHEN p_value = 1 THEN s.site_type IS NOT NULL ELSE s.site_type IS NULL END)
  ORDER BY s.city, s.csid, upper(s.account), s.mac
$$;

-- ---------------------------------------------------------------- key patch

-- The communicators whose plain key data has no enciphered copy yet: id, MAC
-- and the key data, in id order. A row stops appearing once
-- sp_SaveSubscriberPatch has stored its copy.
CREATE OR REPLACE FUNCTION sp_GetPatchMACs()
RETURNS TABLE (id bigint, mac varchar, key_data bytea)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT s.id, s.mac, s.key_data
  FROM subscribers s
  WHERE NOT s.key_patched AND s.key_blob IS NULL AND s.key_data IS NOT NULL
    AND s.site_type IS NULL
  ORDER BY s.id
$$;

-- Replaces one communicator's plain key data (and its schedule) with the
-- enciphered form (vector and enciphered key, 288 bytes), marks the row
-- patched and the database as patched (key_patch_state). A row already
-- patched, one that got an enciphered form otherwise, or a blob of another
-- length is left as it is, so a row is patched once however often this runs.
CREATE OR REPLACE FUNCTION sp_SaveSubscriberPatch(p_id bigint, p_blob bytea)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  WITH patched AS (
    UPDATE subscribers s
       SET key_blob = p_blob, key_data = NULL, sboxes = NULL, parray = NULL, key_patched = true
     WHERE s.id = p_id AND NOT s.key_patched AND s.key_blob IS NULL AND s.key_data IS NOT NULL
       AND s.site_type IS NULL AND length(p_blob) = 288
    RETURNING 1)
  INSERT INTO key_patch_state (id) SELECT 1 FROM patched LIMIT 1
  ON CONFLICT (id) DO NOTHING
$$;

-- 1 once the patch program has enciphered key data in this database, else 0:
-- a receiver that keeps plain key data then stores a registration's key
-- enciphered instead.
CREATE OR REPLACE FUNCTION sp_GetKeyPatchState(OUT p_patched smallint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT (EXISTS (SELECT 1 FROM key_patch_state))::int::smallint $$;
