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
