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
