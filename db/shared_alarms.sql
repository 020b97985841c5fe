-- The shared-alarm procedures. Their states and moves are the table in
-- create.sql; each function below does one move of it. Same rules as
-- procedures.sql (SECURITY DEFINER, fixed search_path, static SQL, no
-- notices).

-- The 24 columns every shared-alarm read gives, in the receiver's order; its
-- row type is what the reads return.
CREATE OR REPLACE VIEW shared_alarm_rows AS
  SELECT s.id, s.account, s.csid, s.city, s.mac, s.body, s.record_flag, s.flags,
         s.stored_message, s.stored_length, s.automation_text, s.rx_line, s.source,
         s.description, s.extra_text, s.message_type, s.prefix_length, s.alarm_time,
         s.due_time, s.event_data, s.origin, s.peer_ip, s.local_ip, s.connection_kind
  FROM shared_alarms s;

-- Save: a new row (state as given, due time now + delay), or -2 when an
-- unfinished row of the same alarm exists.
CREATE OR REPLACE FUNCTION sp_SaveSharedAlarmNoDupeSQLNow2(OUT p_id bigint,
    p_acct text, p_csid integer, p_city integer, p_auto_text text, p_rx_line smallint,
    p_source text, p_time timestamp, p_desc text, p_mac text, p_extra text,
    p_type integer, p_delay integer, p_seq integer, p_record_flag integer, p_body bytea,
    p_stored bytea, p_flags integer, p_stored_len integer, p_prefix_len integer,
    p_event bytea, p_origin smallint, p_peer_ip text, p_local_ip text, p_kind integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
BEGIN
  INSERT INTO shared_alarms (account, csid, city, automation_text, rx_line, source,
      alarm_time, description, mac, extra_text, message_type, delay_secs, sequence_no,
      record_flag, body, stored_message, flags, stored_length, prefix_length, event_data,
      origin, peer_ip, local_ip, connection_kind, due_time, closed)
  VALUES (upper(left(p_acct, 4)), p_csid, p_city, left(p_auto_text, 30), p_rx_line,
      left(p_source, 2), p_time, left(p_desc, 50), norm_mac(p_mac), left(p_extra, 60),
      p_type, p_delay, p_seq, p_record_flag, p_body, p_stored, p_flags, p_stored_len,
      p_prefix_len, p_event, p_origin, left(p_peer_ip, 20), left(p_local_ip, 20), p_kind,
      localtimestamp + make_interval(secs => greatest(p_delay, 0)), p_record_flag = 3)
  ON CONFLICT (city, csid, account, sequence_no, message_type) WHERE record_flag <> 3
  DO NOTHING
  RETURNING id INTO p_id;
  IF p_id IS NULL THEN
    p_id := -2;
  END IF;
END
$$;

-- Match: the newest row of the alarm, whatever its state.
CREATE OR REPLACE FUNCTION sp_GetSharedAlarmMatch(p_city integer, p_csid integer,
                                                  p_acct text, p_seq integer)
RETURNS SETOF shared_alarm_rows
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  SELECT v.* FROM shared_alarm_rows v
  WHERE v.id = (SELECT max(s.id) FROM shared_alarms s
                WHERE s.city = p_city AND s.csid = p_csid
                  AND s.account = upper(left(p_acct, 4)) AND s.sequence_no = p_seq)
$$;

-- Ping pick-up: the oldest row of the MAC whose reply was not taken; it is
-- taken now (0x0010) and the row is finished when the automation had it
-- delivered (0x0004), else sent. Returned as stored after the pick-up.
CREATE OR REPLACE FUNCTION sp_GetSharedAlarmForPing(p_mac text)
RETURNS SETOF shared_alarm_rows
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  WITH picked AS (
    SELECT s.id FROM shared_alarms s
    WHERE s.mac = norm_mac(p_mac) AND s.flags & 16 = 0
    ORDER BY s.id LIMIT 1
    FOR UPDATE SKIP LOCKED),
  taken AS (
    UPDATE shared_alarms s
    SET flags = s.flags | 16,
        record_flag = CASE WHEN s.flags & 4 <> 0 THEN 3 ELSE greatest(s.record_flag, 2) END,
        closed = s.flags & 4 <> 0 OR s.record_flag = 3
    FROM picked WHERE s.id = picked.id
    RETURNING s.*)
  SELECT t.id, t.account, t.csid, t.city, t.mac, t.body, t.record_flag, t.flags,
         t.stored_message, t.stored_length, t.automation_text, t.rx_line, t.source,
         t.description, t.extra_text, t.message_type, t.prefix_length, t.alarm_time,
         t.due_time, t.event_data, t.origin, t.peer_ip, t.local_ip, t.connection_kind
  FROM taken t
$$;

-- Ready read: the receiver's new delayed rows whose due time has come and
-- whose reply was not taken by a ping; each is handed out once (-> sent,
-- with the due bit 0x0200), oldest due first.
CREATE OR REPLACE FUNCTION sp_GetNextReadyToSendSharedAlarm(p_city integer, p_csid integer)
RETURNS SETOF shared_alarm_rows
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  WITH picked AS (
    SELECT s.id FROM shared_alarms s
    WHERE s.city = p_city AND s.csid = p_csid AND s.record_flag = 1
      AND s.flags & 256 <> 0 AND s.flags & 16 = 0 AND s.due_time <= localtimestamp
    FOR UPDATE SKIP LOCKED),
  sent AS (
    UPDATE shared_alarms s SET record_flag = 2, flags = s.flags | 512
    FROM picked WHERE s.id = picked.id
    RETURNING s.*)
  SELECT t.id, t.account, t.csid, t.city, t.mac, t.body, t.record_flag, t.flags,
         t.stored_message, t.stored_length, t.automation_text, t.rx_line, t.source,
         t.description, t.extra_text, t.message_type, t.prefix_length, t.alarm_time,
         t.due_time, t.event_data, t.origin, t.peer_ip, t.local_ip, t.connection_kind
  FROM sent t ORDER BY t.due_time, t.id
$$;

-- Status update: the receiver's flag word (a reply already taken stays
-- taken); a new row is sent from now on. An unknown id changes nothing.
CREATE OR REPLACE FUNCTION sp_UpdateSharedMessageStatus(p_id bigint, p_flags integer)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  UPDATE shared_alarms s
  SET flags = p_flags | (s.flags & 16), record_flag = greatest(s.record_flag, 2)
  WHERE s.id = p_id
$$;

-- Close: the flag word, and the row is finished.
CREATE OR REPLACE FUNCTION sp_UpdateSharedMessageStatusClose(p_id bigint, p_flags integer)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  UPDATE shared_alarms s
  SET flags = p_flags | (s.flags & 16), record_flag = 3, closed = true
  WHERE s.id = p_id
$$;

-- Expiry: rows whose due time is more than a day past go, in any state.
CREATE OR REPLACE FUNCTION sp_CheckForExpiredSharedMessages()
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  DELETE FROM shared_alarms s WHERE s.due_time < localtimestamp - interval '1 day'
$$;
