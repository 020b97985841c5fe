-- The quality-of-service procedures. Same rules as procedures.sql
-- (SECURITY DEFINER, fixed search_path, static SQL, no notices).

-- One QOS report header; the report data is kept as received.
CREATE OR REPLACE FUNCTION sp_SaveQOSHeader2(OUT p_id bigint, p_report bytea,
    p_received timestamp, p_sub_id bigint, p_acct text, p_csid integer, p_city integer,
    p_mac text, p_type smallint, p_n0 bigint, p_n4 bigint, p_n8 bigint, p_time12 timestamp,
    p_time16 timestamp, p_n20 bigint, p_n24 bigint, p_n28 bigint, p_n32 bigint,
    p_n36 bigint, p_n40 bigint, p_text1 text, p_text2 text, p_n44 bigint, p_text3 text)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  INSERT INTO qos_headers (report, received, subscriber_id, account, csid, city, mac,
      qos_type, n0, n4, n8, time12, time16, n20, n24, n28, n32, n36, n40, text1, text2,
      n44, text3)
  VALUES (p_report, p_received, p_sub_id, upper(left(p_acct, 4)), p_csid, p_city,
      norm_mac(p_mac), p_type, p_n0, p_n4, p_n8, p_time12, p_time16, p_n20, p_n24, p_n28,
      p_n32, p_n36, p_n40, left(p_text1, 20), left(p_text2, 15), p_n44, left(p_text3, 35))
  RETURNING id
$$;

-- One cell of a report; values in the receiver's parameter order.
CREATE OR REPLACE FUNCTION sp_SaveQOSCellInfo2(OUT p_id bigint, p_index smallint,
    p_header bigint, v1 bigint, v2 bigint, v3 bigint, v4 bigint, v5 bigint, v6 bigint,
    v7 bigint, v8 bigint, v9 bigint, v10 bigint, v11 bigint, v12 bigint, v13 bigint)
LANGUAGE sql SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
  INSERT INTO qos_cells (header_id, cell_index, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10,
                         v11, v12, v13)
  VALUES (p_header, p_index, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13)
  RETURNING id
$$;

-- The QOS summary: the newest 100 reports of the subscriber id when it is
-- above 0, else of the MAC when one is given, else of city, CSID and account
-- (a NULL account matches nothing). One branch a search, so the MAC and the
-- account searches use their indexes. Column 2 is the MAC text as bytes;
-- then, by the report's positions: line voltage (number 0), battery voltage
-- (4), receiver level (8), minimum and maximum signal (20, 24), the QOS
-- type, the five-bar indicator (28) and the radio technology (32).
CREATE OR REPLACE FUNCTION sp_GetQOSSummaryBySubIdOrMAC(p_sub_id bigint, p_mac text,
    p_city integer, p_csid integer, p_acct text)
RETURNS TABLE (sub_id bigint, mac_bytes bytea, report_time timestamp, line_voltage bigint,
               battery_voltage bigint, receiver_level bigint, min_signal bigint,
               max_signal bigint, message_type bigint, five_bars bigint,
               radio_technology bigint)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
AS $$
DECLARE
  v_ids bigint[];
BEGIN
  IF p_sub_id > 0 THEN
    v_ids := ARRAY(SELECT h.id FROM qos_headers h WHERE h.subscriber_id = p_sub_id
                   ORDER BY h.received DESC, h.id DESC LIMIT 100);
  ELSIF p_mac IS NOT NULL THEN
    v_ids := ARRAY(SELECT h.id FROM qos_headers h WHERE h.mac = norm_mac(p_mac)
                   ORDER BY h.received DESC, h.id DESC LIMIT 100);
  ELSE
    v_ids := ARRAY(SELECT h.id FROM qos_headers h
                   WHERE h.city = p_city AND h.csid = p_csid
                     AND h.account = upper(left(p_acct, 4))
                   ORDER BY h.received DESC, h.id DESC LIMIT 100);
  END IF;
  RETURN QUERY
  SELECT h.subscriber_id, convert_to(h.mac, 'UTF8'), h.received, h.n0, h.n4, h.n8, h.n20,
         h.n24, h.qos_type::bigint, h.n28, h.n32
  FROM unnest(v_ids) WITH ORDINALITY AS picked(id, pos)
  JOIN qos_headers h ON h.id = picked.id
  ORDER BY picked.pos;
END
$$;
