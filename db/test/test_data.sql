-- Test data: a few communicators and one receiver site, which the tests only
-- read, and the test-only functions through which the tests read what the
-- receiver's login cannot and make rows of their own (a test that changes
-- rows makes them itself, so every run on one cluster finds the same data).
-- Run after create.sql, connected to the test database as a superuser. Safe
-- to run again. Key columns hold fixed test patterns, not real key material.
\set ON_ERROR_STOP on
SET client_min_messages = warning;
SET search_path = zarn;

INSERT INTO subscribers (mac, csid, city, account, status, supervision_secs, lookup_value,
                         key_data, sboxes, parray)
VALUES
  ('02a4e7000101', 2, 1, '0101', 1, 90,  90,
   decode(repeat('11', 256), 'hex'), decode(repeat('22', 4096), 'hex'), decode(repeat('33', 72), 'hex')),
  ('02a4e7000102', 2, 1, '0102', 1, 300, 300,
   decode(repeat('44', 256), 'hex'), decode(repeat('55', 4096), 'hex'), decode(repeat('66', 72), 'hex')),
  ('02a4e7000103', 2, 1, '0103', 3, 0,   0, NULL, NULL, NULL),
  ('02a4e7000201', 7, 5, '0201', 1, 21600, 21600, NULL, NULL, NULL),
  -- first by MAC, fourth by city, CSID and account
  ('02a4e7000001', 9, 9, '0009', 1, 90, 90, NULL, NULL, NULL)
ON CONFLICT (mac) DO NOTHING;

UPDATE subscribers SET supervision_state = 1 WHERE mac = '02a4e7000102';

INSERT INTO subscribers (mac, csid, city, account, status, site_type, supervision_secs,
                         lookup_value, site_name, receiver_no, group_no)
VALUES ('02a4e70000f1', 2, 1, '00F1', 101, 101, 90, 90, 'test-receiver', 1, 1)
ON CONFLICT (mac) DO NOTHING;

-- Stored alarms of city and CSID 3087 for the latest-messages lists: one
-- without a display line, one with one (trailing blanks), one with a blank
-- one; and one of another city.
INSERT INTO alarm_history (account, csid, city, automation_text, rx_line, source, alarm_time,
                           description, mac, extra_text)
SELECT * FROM (VALUES
  ('12AB', 3087, 3087, '01 12AB E130 01 001 and more t', 3::smallint, 'C',
   timestamp '2026-03-14 09:26:53', 'Burglary Zone 1', '02a4e7000c01', NULL),
  ('12AC', 3087, 3087, '01 12AC E131', 4::smallint, 'P',
   timestamp '2026-03-14 09:27:00', 'Perimeter', '02a4e7000c01', 'Display line of the alarm   '),
  ('12AD', 3087, 3087, '01 12AD E132', 5::smallint, 'S',
   timestamp '2026-03-14 09:28:00', 'Blank display', '02a4e7000c01', '   '),
  ('12AE', 3088, 3088, '01 12AE E133', 6::smallint, 'C',
   timestamp '2026-03-14 09:29:00', 'Another city', '02a4e7000c06', NULL)
) AS v(account, csid, city, automation_text, rx_line, source, alarm_time, description, mac,
       extra_text)
WHERE NOT EXISTS (SELECT 1 FROM alarm_history h WHERE h.city = 3087);

-- The alarm history of one MAC, for the integration tests (the receiver's
-- login reads no table itself): stored rows and rows kept as failed, oldest
-- first. Owned by the schema's owner, executable by the receiver's login only.
CREATE OR REPLACE FUNCTION test_alarm_history(p_mac text) RETURNS SETOF alarm_history
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT * FROM alarm_history WHERE mac = p_mac ORDER BY id $$;
CREATE OR REPLACE FUNCTION test_alarm_history_errors(p_mac text)
RETURNS SETOF alarm_history_errors
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT * FROM alarm_history_errors WHERE mac = p_mac ORDER BY id $$;
-- Stored alarms of one city and CSID for the latest-messages lists, one per
-- element of `p_seconds` and in that order (so their ids rise so): alarm n
-- (from 1) at that many seconds after 2001-01-01 (NULL: an alarm without a
-- time), with the display line "N" and n in four digits.
CREATE OR REPLACE FUNCTION test_add_alarms(p_city integer, p_csid integer, p_seconds integer[])
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  INSERT INTO alarm_history (account, csid, city, automation_text, rx_line, source, alarm_time,
                             description, extra_text)
  SELECT '0001', p_csid, p_city, '01 0001 E130', 1, 'C',
         timestamp '2001-01-01' + make_interval(secs => a.secs), 'Order', 'N' || lpad(a.n::text, 4, '0')
  FROM unnest(p_seconds) WITH ORDINALITY AS a(secs, n)
  ORDER BY a.n
$$;
-- How many transactions (subtransactions count apart) wrote the stored
-- alarm history of one MAC.
CREATE OR REPLACE FUNCTION test_alarm_history_writers(p_mac text) RETURNS bigint
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT count(DISTINCT xmin::text) FROM alarm_history WHERE mac = p_mac $$;
-- Holds the alarm history locked against writes for `p_seconds`, as a busy
-- or stalled database would, and whether someone holds it so.
CREATE OR REPLACE FUNCTION test_hold_alarm_history(p_seconds double precision) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ BEGIN LOCK TABLE alarm_history IN EXCLUSIVE MODE; PERFORM pg_sleep(p_seconds); END $$;
CREATE OR REPLACE FUNCTION test_alarm_history_held() RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT EXISTS (SELECT 1 FROM pg_locks WHERE relation = 'zarn.alarm_history'::regclass
                     AND mode = 'ExclusiveLock' AND granted) $$;
-- Whether a write of the alarm history waits for such a hold.
CREATE OR REPLACE FUNCTION test_alarm_history_waited() RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT EXISTS (SELECT 1 FROM pg_locks WHERE relation = 'zarn.alarm_history'::regclass
                     AND NOT granted) $$;
-- Holds the subscriber table in access exclusive mode until the transaction
-- ends, as a schema change, a VACUUM FULL or a migration does.
CREATE OR REPLACE FUNCTION test_hold_subscribers() RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ BEGIN LOCK TABLE subscribers IN ACCESS EXCLUSIVE MODE; END $$;
-- Holds the shared alarm `p_id` locked against updates until the
-- transaction ends, as a busy or stalled database would, and whether an
-- update of it waits for that hold.
CREATE OR REPLACE FUNCTION test_hold_shared_alarm(p_id bigint) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ BEGIN PERFORM 1 FROM shared_alarms WHERE id = p_id FOR UPDATE; END $$;
CREATE OR REPLACE FUNCTION test_shared_alarm_waited(p_id bigint) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT EXISTS (SELECT 1 FROM pg_stat_activity holder, pg_stat_activity waiter
                     WHERE holder.query LIKE '%test_hold_shared_alarm(' || p_id || ')%'
                       AND holder.pid = ANY (pg_blocking_pids(waiter.pid))) $$;
-- The status text a check-in stored for a MAC.
CREATE OR REPLACE FUNCTION test_status_text(p_mac text) RETURNS varchar
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT status_text FROM subscribers WHERE mac = norm_mac(p_mac) $$;
-- A MAC's row in comm fail with the fail already reported, as the
-- supervision query leaves it (without reporting the rows of other tests).
CREATE OR REPLACE FUNCTION test_report_comm_fail(p_mac text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ UPDATE subscribers SET supervision_state = 1, comm_fail_reported = 1
      WHERE mac = norm_mac(p_mac) $$;
-- What a check-in wrote to a MAC's row: address, version, supervision state
-- and reported comm fail, as one text "ip version state reported".
CREATE OR REPLACE FUNCTION test_check_in_of(p_mac text) RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT concat_ws(' ', ip, version, supervision_state, comm_fail_reported)
      FROM subscribers WHERE mac = norm_mac(p_mac) $$;
-- Records the check-in batch `p_batch` (as sp_RecordCheckIns) and returns
-- what it wrote to a MAC's row (as test_check_in_of) in the same
-- transaction: the batch's row locks are held until the read is done, so
-- the supervision queries of other tests (which skip locked rows) cannot
-- report the row's edges in between.
CREATE OR REPLACE FUNCTION test_check_in_batch_of(p_batch text, p_mac text) RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
BEGIN
  PERFORM sp_RecordCheckIns(p_batch);
  RETURN test_check_in_of(p_mac);
END $$;
-- Moves a communicator's last check-in `p_seconds` into the past, as if it
-- had gone quiet then.
CREATE OR REPLACE FUNCTION test_backdate_last_heard(p_mac text, p_seconds integer)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ UPDATE subscribers SET last_heard = last_heard - make_interval(secs => p_seconds)
      WHERE mac = norm_mac(p_mac) $$;

-- A row of subscribers in a state that no procedure makes at once, for the
-- test that needs it: heard `p_heard_secs_ago` seconds ago (NULL: never),
-- in comm fail, an account held in lower case. `p_secs` is both the
-- supervision interval and the lookup value; a site (`p_site_type` set) is
-- named "test-site", receiver and group 1. Returns the row's id.
CREATE OR REPLACE FUNCTION test_add_subscriber(p_mac text, p_city integer, p_csid integer,
    p_account text, p_status integer, p_secs integer, p_heard_secs_ago integer,
    p_site_type integer, p_ip text, p_receive_status integer, p_supervision_state integer)
RETURNS bigint
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  INSERT INTO subscribers (mac, city, csid, account, status, supervision_secs, lookup_value,
                           last_heard, site_type, site_name, receiver_no, group_no, ip,
                           receive_status, supervision_state)
  VALUES (norm_mac(p_mac), p_city, p_csid, p_account, p_status, p_secs, p_secs,
          localtimestamp - make_interval(secs => p_heard_secs_ago), p_site_type,
          CASE WHEN p_site_type IS NOT NULL THEN 'test-site' END,
          CASE WHEN p_site_type IS NOT NULL THEN 1 END,
          CASE WHEN p_site_type IS NOT NULL THEN 1 END,
          p_ip, p_receive_status, p_supervision_state)
  RETURNING id
$$;

-- Deletes one communicator's row, as a clean-up by another program would.
CREATE OR REPLACE FUNCTION test_delete_subscriber(p_mac text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ DELETE FROM subscribers WHERE mac = norm_mac(p_mac) $$;
-- Gives a communicator plain key data (and a schedule) as an installation
-- not yet patched holds it, whatever the cluster's patch state.
CREATE OR REPLACE FUNCTION test_plain_key(p_mac text, p_key bytea) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ UPDATE subscribers SET key_data = p_key, sboxes = decode(repeat('00', 4096), 'hex'),
             parray = decode(repeat('00', 72), 'hex'), key_blob = NULL, key_patched = false
      WHERE mac = norm_mac(p_mac) $$;
-- Sets a communicator's status in a transaction that stays open until
-- another session opens the gate `p_gate` (test_open_gate): a change whose
-- transaction began before others and commits after them.
CREATE TABLE IF NOT EXISTS test_gates (name text PRIMARY KEY);
SELECT format('ALTER TABLE test_gates OWNER TO %I', o.rolname)
FROM pg_namespace n JOIN pg_roles o ON o.oid = n.nspowner WHERE n.nspname = 'zarn' \gexec
CREATE OR REPLACE FUNCTION test_status_held_until(p_mac text, p_status integer, p_gate text)
RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
BEGIN
  UPDATE subscribers SET status = p_status WHERE mac = norm_mac(p_mac);
  WHILE NOT EXISTS (SELECT 1 FROM test_gates g WHERE g.name = p_gate) LOOP
    PERFORM pg_sleep(0.005);
  END LOOP;
END
$$;
CREATE OR REPLACE FUNCTION test_open_gate(p_gate text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ INSERT INTO test_gates (name) VALUES (p_gate) ON CONFLICT DO NOTHING $$;
-- Whether another transaction holds the communicator's row for a change.
CREATE OR REPLACE FUNCTION test_row_held(p_mac text) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
BEGIN
  PERFORM 1 FROM subscribers WHERE mac = norm_mac(p_mac) FOR UPDATE NOWAIT;
  RETURN false;
EXCEPTION WHEN lock_not_available THEN
  RETURN true;
END
$$;

-- Identities for the integration tests: each call hands out a number no
-- test of the cluster had before, from which the test makes its MACs,
-- accounts and cities. From 0x010000 on, so that 02a4e7 and the number's
-- three bytes are none of the MACs above.
CREATE SEQUENCE IF NOT EXISTS test_identity START WITH 65536 MAXVALUE 16777215;
SELECT format('ALTER SEQUENCE test_identity OWNER TO %I', o.rolname)
FROM pg_namespace n JOIN pg_roles o ON o.oid = n.nspowner WHERE n.nspname = 'zarn' \gexec
CREATE OR REPLACE FUNCTION test_next_identity() RETURNS bigint
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT nextval('test_identity') $$;

-- An operator row as no receiver call makes it: a NULL name, or the
-- built-in operator's name with a code as given (the plain default password
-- an old installation may hold). A row of that name (compared as the
-- receiver compares names) gets the level and code. Returns the row's id.
CREATE OR REPLACE FUNCTION test_put_operator(p_name text, p_level smallint, p_code bytea)
RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
DECLARE
  v_id bigint;
BEGIN
  IF p_name IS NOT NULL THEN
    UPDATE operators o SET level = p_level, code = p_code
     WHERE lower(o.name) = lower(p_name)
    RETURNING o.id INTO v_id;
    IF FOUND THEN
      RETURN v_id;
    END IF;
  END IF;
  INSERT INTO operators (name, level, code) VALUES (p_name, p_level, p_code) RETURNING id INTO v_id;
  RETURN v_id;
END
$$;

-- The receiver's login is the owner role's name without "_owner".
SELECT format('ALTER FUNCTION %s OWNER TO %I', p.oid::regprocedure, o.rolname),
       format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', p.oid::regprocedure),
       format('GRANT EXECUTE ON FUNCTION %s TO %I', p.oid::regprocedure, left(o.rolname, -6))
FROM pg_proc p
JOIN pg_namespace n ON n.oid = p.pronamespace
JOIN pg_roles o ON o.oid = n.nspowner
WHERE n.nspname = 'zarn' AND p.proname LIKE 'test\_%' \gexec

-- Shared alarms of city and CSID 3087 due two days ago and an hour ago: the
-- expiry takes the first only.
INSERT INTO shared_alarms (account, csid, city, mac, sequence_no, message_type, record_flag,
                           flags, due_time)
SELECT * FROM (VALUES
  ('0E01', 3087, 3087, '02a4e7000c01', 901::bigint, 513::bigint, 1::bigint, 257::bigint,
   localtimestamp - interval '2 days'),
  ('0E01', 3087, 3087, '02a4e7000c01', 902::bigint, 513::bigint, 1::bigint, 257::bigint,
   localtimestamp - interval '1 hour')
) AS v(account, csid, city, mac, sequence_no, message_type, record_flag, flags, due_time)
WHERE NOT EXISTS (SELECT 1 FROM shared_alarms s WHERE s.city = 3087);
