-- Session requests, the latest-messages lists and the stored files. Same
-- rules as procedures.sql (SECURITY DEFINER, fixed search_path, static SQL,
-- no notices); the request states are the table in create.sql.

-- The nine columns every session-request read gives, in the receiver's
-- order. Column 6 is the stored data's length (the receiver reads and drops
-- it).
CREATE OR REPLACE VIEW session_request_rows AS
  SELECT r.id, r.mac, r.subscriber_id, r.request_type, r.data,
         coalesce(octet_length(r.data), 0) AS data_length, r.expiry_flag, r.expiry, r.state
  FROM session_requests r;

-- Save: a new pending request. The expiry time is the receiver's local time
-- at which it expires (NULL without one).
CREATE OR REPLACE FUNCTION sp_SaveSessionRequest(OUT p_id bigint, p_subscriber_id bigint,
    p_mac text, p_type smallint, p_data bytea, p_session_no bigint, p_expiry_flag smallint,
    p_expiry timestamp, p_state smallint, p_now timestamp)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  INSERT INTO session_requests (subscriber_id, mac, request_type, data, session_no,
                                expiry_flag, expiry, state, created)
  VALUES (p_subscriber_id, norm_mac(p_mac), p_type, p_data, coalesce(p_session_no, 0),
          coalesce(p_expiry_flag, 0), CASE WHEN p_expiry_flag = 1 THEN p_expiry END,
          coalesce(p_state, 0), coalesce(p_now, localtimestamp))
  RETURNING id
$$;

-- Read one: the subscriber's oldest pending request that has not expired;
-- it is delivered now (state 1), so each request is handed out once.
CREATE OR REPLACE FUNCTION sp_getsessionRequest(p_subscriber_id bigint)
RETURNS SETOF session_request_rows
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  WITH picked AS (
    SELECT r.id FROM session_requests r
    WHERE r.subscriber_id = p_subscriber_id AND r.state = 0
      AND (r.expiry_flag <> 1 OR r.expiry > localtimestamp)
    ORDER BY r.id LIMIT 1
    FOR UPDATE SKIP LOCKED),
  delivered AS (
    UPDATE session_requests r SET state = 1
    FROM picked WHERE r.id = picked.id
    RETURNING r.*)
  SELECT d.id, d.mac, d.subscriber_id, d.request_type, d.data,
         coalesce(octet_length(d.data), 0), d.expiry_flag, d.expiry, d.state
  FROM delivered d
$$;

-- Read all: every request that has not expired, pending or delivered, in
-- the order made.
CREATE OR REPLACE FUNCTION sp_GetAllValidSessionRequests()
RETURNS SETOF session_request_rows
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT v.* FROM session_request_rows v
  WHERE v.expiry_flag <> 1 OR v.expiry > localtimestamp
  ORDER BY v.id
$$;

-- Delete: by id when p_id is above 0; otherwise every request of the MAC and
-- type, for type 2 only the one with that session number.
CREATE OR REPLACE FUNCTION sp_DeleteSessionRequest(p_id bigint, p_mac text, p_type smallint,
                                                   p_session_no bigint)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  DELETE FROM session_requests r
  WHERE (p_id > 0 AND r.id = p_id)
     OR (coalesce(p_id, 0) <= 0 AND r.mac = norm_mac(p_mac) AND r.request_type = p_type
         AND (p_type <> 2 OR r.session_no = p_session_no))
$$;

-- Expiry: requests whose expiry time has passed go, in any state.
CREATE OR REPLACE FUNCTION sp_CheckForExpiredSessions()
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  DELETE FROM session_requests r WHERE r.expiry_flag = 1 AND r.expiry <= localtimestamp
$$;

-- ---------------------------------------------------------------- latest messages

-- The newest 1000 stored alarms of one city and CSID (NULL: all), oldest
-- of them first, so that the newest is the list's last line (the console
-- keeps the end of the list in view), in the column order the console reads.
-- Newest is by alarm time (none: oldest), then by id. Each case is a
-- statement of its own, planned when it first runs, so a call plans and runs
-- only its own case (one plan of all cases would be a generic one, in which
-- the cases not taken are still started on every call): the calls with both
-- or neither read 1000 entries of an index that holds that order
-- (alarm_history_latest, alarm_history_city_latest), whatever the history's
-- size; only city or only CSID (no caller of the receiver) has no index of
-- its own.
CREATE OR REPLACE FUNCTION latest_messages(p_city integer, p_csid integer)
RETURNS TABLE (alarm_time timestamp, account varchar, csid integer, city integer, mac varchar,
               automation_text varchar, source varchar, rx_line smallint,
               description varchar, extra_text varchar)
LANGUAGE plpgsql STABLE SET search_path = zarn, pg_temp
AS $$
BEGIN
  IF p_city IS NULL AND p_csid IS NULL THEN
    RETURN QUERY
      SELECT n.alarm_time, n.account, n.csid, n.city, n.mac, n.automation_text, n.source,
             n.rx_line, n.description, n.extra_text
      FROM (SELECT h.* FROM alarm_history h
            ORDER BY h.alarm_time DESC NULLS LAST, h.id DESC
            LIMIT 1000) n
      ORDER BY n.alarm_time ASC NULLS FIRST, n.id ASC;
  ELSIF p_city IS NOT NULL AND p_csid IS NOT NULL THEN
    RETURN QUERY
      SELECT n.alarm_time, n.account, n.csid, n.city, n.mac, n.automation_text, n.source,
             n.rx_line, n.description, n.extra_text
      FROM (SELECT h.* FROM alarm_history h
            WHERE h.city = p_city AND h.csid = p_csid
            ORDER BY h.alarm_time DESC NULLS LAST, h.id DESC
            LIMIT 1000) n
      ORDER BY n.alarm_time ASC NULLS FIRST, n.id ASC;
  ELSE
    RETURN QUERY
      SELECT n.alarm_time, n.account, n.csid, n.city, n.mac, n.automation_text, n.source,
             n.rx_line, n.description, n.extra_text
      FROM (SELECT h.* FROM alarm_history h
            WHERE (p_city IS NULL OR h.city = p_city) AND (p_csid IS NULL OR h.csid = p_csid)
            ORDER BY h.alarm_time DESC NULLS LAST, h.id DESC
            LIMIT 1000) n
      ORDER BY n.alarm_time ASC NULLS FIRST, n.id ASC;
  END IF;
END
$$;

CREATE OR REPLACE FUNCTION sp_GetLatestMessages()
RETURNS TABLE (alarm_time timestamp, account varchar, csid integer, city integer, mac varchar,
               automation_text varchar, source varchar, rx_line smallint,
               description varchar, extra_text varchar)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT * FROM latest_messages(NULL, NULL) $$;

CREATE OR REPLACE FUNCTION sp_GetLatestMessages2(p_city integer, p_csid integer)
RETURNS TABLE (alarm_time timestamp, account varchar, csid integer, city integer, mac varchar,
               automation_text varchar, source varchar, rx_line smallint,
               description varchar, extra_text varchar)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$ SELECT * FROM latest_messages(p_city, p_csid) $$;

-- The supervisor's list: its own city and CSID, or every alarm when either
-- is 0.
CREATE OR REPLACE FUNCTION sp_GetLatestMessagesSupervisor(p_city integer, p_csid integer)
RETURNS TABLE (alarm_time timestamp, account varchar, csid integer, city integer, mac varchar,
               automation_text varchar, source varchar, rx_line smallint,
               description varchar, extra_text varchar)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT * FROM latest_messages(CASE WHEN p_city <> 0 AND p_csid <> 0 THEN p_city END,
                                CASE WHEN p_city <> 0 AND p_csid <> 0 THEN p_csid END)
$$;

-- ---------------------------------------------------------------- stored files

-- A stored file by site id and name; NULL when none is stored.
CREATE OR REPLACE FUNCTION sp_GetFile(p_id bigint, p_name text, OUT p_content varchar)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT (SELECT f.content FROM stored_files f WHERE f.site_id = p_id AND f.name = p_name)
$$;

-- Stores or replaces a file. A content longer than the column fails the
-- call, so nothing is ever stored cut.
CREATE OR REPLACE FUNCTION sp_SaveFile(p_id bigint, p_name text, p_type text, p_content text)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  INSERT INTO stored_files (site_id, name, file_type, content, updated)
  VALUES (p_id, p_name, p_type, p_content, localtimestamp)
  ON CONFLICT (site_id, name) DO UPDATE
     SET file_type = excluded.file_type, content = excluded.content, updated = localtimestamp
$$;
