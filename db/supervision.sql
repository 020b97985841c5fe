-- The supervision queries: communicators, receiver sites and the partner
-- receiver that missed their check-ins or came back. Same rules as
-- procedures.sql. The edges they report are the table in create.sql; every
-- time compared is the database's clock.

-- A row is overdue when it is supervised (interval above 0), was heard at
-- least once and has been silent for longer than its interval: when its
-- `due` (tables.sql) lies before the database's now. The queries compare
-- `due` themselves; a database made before keeps no function for it.
DROP FUNCTION IF EXISTS is_overdue(timestamp, integer);

-- Communicators that went overdue since the last report, of one city and
-- CSID (both NULL: all); each is reported once and marked in comm fail. At
-- most 10000 a call: the rest follow on the next call.
CREATE OR REPLACE FUNCTION sp_CheckForCommFails(p_csid integer, p_city integer)
RETURNS TABLE (mac varchar, csid integer, city integer, account varchar,
               supervision_state integer, last_heard timestamp, receive_status integer)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  WITH picked AS (
    SELECT s.id FROM subscribers s
    WHERE s.site_type IS NULL AND s.status = 1 AND s.comm_fail_reported = 0
      AND s.due < localtimestamp
      AND (p_city IS NULL OR s.city = p_city) AND (p_csid IS NULL OR s.csid = p_csid)
    ORDER BY s.last_heard, s.id LIMIT 10000
    FOR UPDATE SKIP LOCKED),
  marked AS (
    UPDATE subscribers s SET supervision_state = 1, comm_fail_reported = 1
    FROM picked WHERE s.id = picked.id
    RETURNING s.*)
  SELECT m.mac, m.csid, m.city, m.account, m.supervision_state::integer, m.last_heard,
         m.receive_status
  FROM marked m ORDER BY m.last_heard, m.id
$$;

-- Receiver sites that went overdue since the last report: reported once,
-- marked in comm fail.
CREATE OR REPLACE FUNCTION sp_CheckForSiteCommFails()
RETURNS TABLE (mac varchar, csid integer, city integer, account varchar,
               supervision_state integer, last_heard timestamp, receive_status integer)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  WITH picked AS (
    SELECT s.id FROM subscribers s
    WHERE s.site_type IS NOT NULL AND s.status = 101 AND s.comm_fail_reported = 0
      AND s.due < localtimestamp
    ORDER BY s.last_heard, s.id LIMIT 10000
    FOR UPDATE SKIP LOCKED),
  marked AS (
    UPDATE subscribers s SET supervision_state = 1, comm_fail_reported = 1
    FROM picked WHERE s.id = picked.id
    RETURNING s.*)
  SELECT m.mac, m.csid, m.city, m.account, m.supervision_state::integer, m.last_heard,
         m.receive_status
  FROM marked m ORDER BY m.last_heard, m.id
$$;

-- Receiver sites reported in comm fail that have checked in since: each
-- restoral is reported once.
CREATE OR REPLACE FUNCTION sp_CheckForSiteRestorals()
RETURNS TABLE (mac varchar, csid integer, city integer, account varchar,
               supervision_state integer, last_heard timestamp, receive_status integer)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  WITH picked AS (
    SELECT s.id FROM subscribers s
    WHERE s.site_type IS NOT NULL AND s.comm_fail_reported = 1 AND s.supervision_state = 0
    ORDER BY s.id LIMIT 10000
    FOR UPDATE SKIP LOCKED),
  restored AS (
    UPDATE subscribers s SET comm_fail_reported = 0
    FROM picked WHERE s.id = picked.id
    RETURNING s.*)
  SELECT r.mac, r.csid, r.city, r.account, r.supervision_state::integer, r.last_heard,
         r.receive_status
  FROM restored r ORDER BY r.id
$$;

-- The partner receiver: the receiver site last heard from that address.
CREATE OR REPLACE FUNCTION partner_site(p_ip text) RETURNS bigint
LANGUAGE sql STABLE SET search_path = zarn, pg_temp
AS $$
  SELECT s.id FROM subscribers s
  WHERE s.site_type IS NOT NULL AND s.status = 101 AND s.ip = btrim(p_ip)
  ORDER BY s.last_heard DESC NULLS LAST, s.id DESC LIMIT 1
$$;

-- The partner when it went overdue since the last report: reported once,
-- marked in comm fail.
CREATE OR REPLACE FUNCTION sp_CheckForPartnerCommFails(p_ip text)
RETURNS TABLE (mac varchar, csid integer, city integer, account varchar,
               supervision_state integer, last_heard timestamp, receive_status integer)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  UPDATE subscribers s SET supervision_state = 1, comm_fail_reported = 1
  WHERE s.id = partner_site(p_ip) AND s.comm_fail_reported = 0 AND s.due < localtimestamp
  RETURNING s.mac, s.csid, s.city, s.account, s.supervision_state::integer, s.last_heard,
            s.receive_status
$$;

-- The partner when it was reported in comm fail and has checked in since:
-- the restoral is reported once.
CREATE OR REPLACE FUNCTION sp_CheckForPartnerRestorals(p_ip text)
RETURNS TABLE (mac varchar, csid integer, city integer, account varchar,
               supervision_state integer, last_heard timestamp, receive_status integer)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  UPDATE subscribers s SET comm_fail_reported = 0
  WHERE s.id = partner_site(p_ip) AND s.comm_fail_reported = 1 AND s.supervision_state = 0
  RETURNING s.mac, s.csid, s.city, s.account, s.supervision_state::integer, s.last_heard,
            s.receive_status
$$;

-- The partner's row with its last receive status (the receiver compares it
-- with the status it saw before).
CREATE OR REPLACE FUNCTION sp_CheckForPartnerRecvFails(p_ip text)
RETURNS TABLE (mac varchar, csid integer, city integer, account varchar,
               supervision_state integer, last_heard timestamp, receive_status integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT s.mac, s.csid, s.city, s.account, s.supervision_state::integer, s.last_heard,
         s.receive_status
  FROM subscribers s WHERE s.id = partner_site(p_ip)
$$;
