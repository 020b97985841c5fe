-- Test data: a few communicators and one receiver site. Run after create.sql,
-- connected to the test database as a superuser. Safe to run again.
-- Key columns hold fixed test patterns, not real key material.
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

  -- in comm fail; the check-in test restores it
INSERT INTO subscribers (mac, csid, city, account, status, supervision_secs, lookup_value,
                         supervision_state)
VALUES ('02a4e7000301', 48, 48, '0301', 1, 90, 90, 1)
ON CONFLICT (mac) DO NOTHING;

UPDATE subscribers SET supervision_state = 1 WHERE mac = '02a4e7000102';

INSERT INTO subscribers (mac, csid, city, account, status, site_type, supervision_secs,
                         lookup_value, site_name, receiver_no, group_no)
VALUES ('02a4e70000f1', 2, 1, '00F1', 101, 101, 90, 90, 'test-receiver', 1, 1)
ON CONFLICT (mac) DO NOTHING;

  -- a site whose account is held in lower case: its row reads as a mismatch
  -- of "00F3" while the account lookup finds the same site
INSERT INTO subscribers (mac, csid, city, account, status, site_type, supervision_secs,
                         lookup_value, site_name, receiver_no, group_no)
VALUES ('02a4e70000f3', 4339, 4339, '00f3', 101, 101, 90, 90, 'own-site', 1, 1)
ON CONFLICT (mac) DO NOTHING;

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

-- The receiver's login is the owner role's name without "_owner".
SELECT format('ALTER FUNCTION %s OWNER TO %I', p.oid::regprocedure, o.rolname),
       format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', p.oid::regprocedure),
       format('GRANT EXECUTE ON FUNCTION %s TO %I', p.oid::regprocedure, left(o.rolname, -6))
FROM pg_proc p
JOIN pg_namespace n ON n.oid = p.pronamespace
JOIN pg_roles o ON o.oid = n.nspowner
WHERE n.nspname = 'zarn' AND p.proname LIKE 'test\_%' \gexec
