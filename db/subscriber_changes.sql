-- The changes of the subscriber rows that the MAC look-ups read, for the
-- receiver's table of every subscriber in memory. Same rules as
-- procedures.sql. Included by create.sql after tables.sql.
--
-- Every insert of a row, and every update of a column the look-ups read
-- (not a check-in: the last-heard time a look-up gives is the one of the
-- row's last change), stamps the row with the writing transaction's id
-- (change_xid); a deleted row, and the old MAC of a row whose MAC changed,
-- leave a removal stamped the same way. A reader asks for what it has not
-- seen: the rows and removals whose transaction was not yet visible in the
-- snapshot of its last read. Transaction ids, not a counter, because a
-- change that took its number first may commit last: a counter read up to
-- its highest value would skip it, a snapshot never does.

ALTER TABLE subscribers ADD COLUMN IF NOT EXISTS change_xid xid8 NOT NULL DEFAULT '0';
CREATE INDEX IF NOT EXISTS subscribers_change ON subscribers (change_xid);
-- Without statistics of the column, the planner takes a read of the few
-- rows changed since for a third of the table and scans all of it.
ANALYZE subscribers;

-- Removals are kept a day: a reader whose last read is older reads every
-- row again instead.
CREATE TABLE IF NOT EXISTS subscriber_removals (
  mac         varchar(12) NOT NULL,
  change_xid  xid8 NOT NULL DEFAULT pg_current_xact_id(),
  removed_at  timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX IF NOT EXISTS subscriber_removals_change ON subscriber_removals (change_xid);
CREATE INDEX IF NOT EXISTS subscriber_removals_at ON subscriber_removals (removed_at);

CREATE OR REPLACE FUNCTION stamp_subscriber_change() RETURNS trigger
LANGUAGE plpgsql SET search_path = zarn, pg_temp
AS $$
BEGIN
  NEW.change_xid := pg_current_xact_id();
  RETURN NEW;
END
$$;

CREATE OR REPLACE FUNCTION note_subscriber_removal() RETURNS trigger
LANGUAGE plpgsql SET search_path = zarn, pg_temp
AS $$
BEGIN
  INSERT INTO subscriber_removals (mac) VALUES (OLD.mac);
  RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION prune_subscriber_removals() RETURNS trigger
LANGUAGE plpgsql SET search_path = zarn, pg_temp
AS $$
BEGIN
  DELETE FROM subscriber_removals r WHERE r.removed_at < localtimestamp - interval '1 day';
  RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER subscribers_stamp_insert BEFORE INSERT ON subscribers
  FOR EACH ROW EXECUTE FUNCTION stamp_subscriber_change();
CREATE OR REPLACE TRIGGER subscribers_stamp_update
  BEFORE UPDATE OF mac, csid, city, account, status, supervision_secs, lookup_value, key_data,
                   key_blob ON subscribers
  FOR EACH ROW
  WHEN ((OLD.mac, OLD.csid, OLD.city, OLD.account, OLD.status, OLD.supervision_secs,
         OLD.lookup_value, OLD.key_data, OLD.key_blob)
        IS DISTINCT FROM
        (NEW.mac, NEW.csid, NEW.city, NEW.account, NEW.status, NEW.supervision_secs,
         NEW.lookup_value, NEW.key_data, NEW.key_blob))
  EXECUTE FUNCTION stamp_subscriber_change();
CREATE OR REPLACE TRIGGER subscribers_removed AFTER DELETE ON subscribers
  FOR EACH ROW EXECUTE FUNCTION note_subscriber_removal();
CREATE OR REPLACE TRIGGER subscribers_mac_moved AFTER UPDATE OF mac ON subscribers
  FOR EACH ROW WHEN (OLD.mac IS DISTINCT FROM NEW.mac)
  EXECUTE FUNCTION note_subscriber_removal();
CREATE OR REPLACE TRIGGER subscribers_removals_pruned AFTER DELETE ON subscribers
  FOR EACH STATEMENT EXECUTE FUNCTION prune_subscriber_removals();

-- One page of changes. p_since is the snapshot (text) of an earlier call's
-- first row, or NULL for every row. Rows, in this order:
--   kind 0, once: `snapshot`, the snapshot of this call, to pass as
--     p_since next time (the first page's, when a read takes several);
--   kind 1, on the first page (p_after_id 0) of a read with p_since: the
--     MACs removed since, in `mac`;
--   kind 2: at most p_limit rows of id above p_after_id changed since (all
--     rows without p_since), in id order, with the columns of
--     sp_GetMACRecordAll that the look-ups use. A row changed twice may
--     come twice; a row that comes again is newer.
-- Custom plans, so that a read of few changes takes the change index. A
-- lock wait ends after 2 s (SQLSTATE 55P03): the table is held by another
-- session, so none of its rows changes meanwhile, and the reader keeps what
-- it has read (data/SubscriberSync.h).
CREATE OR REPLACE FUNCTION sp_GetSubscriberChanges(p_since text, p_after_id bigint,
                                                   p_limit integer)
RETURNS TABLE (kind smallint, snapshot text, id bigint, mac varchar, csid integer,
               city integer, account varchar, status integer, last_heard timestamp,
               supervision_secs integer, lookup_value integer, key_data bytea, key_blob bytea)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = zarn, pg_temp
SET plan_cache_mode = force_custom_plan
SET lock_timeout = '2s'
AS $$
DECLARE
  v_since pg_snapshot := p_since::pg_snapshot;
BEGIN
  RETURN QUERY SELECT 0::smallint, pg_current_snapshot()::text, NULL::bigint, NULL::varchar,
                      NULL::integer, NULL::integer, NULL::varchar, NULL::integer,
                      NULL::timestamp, NULL::integer, NULL::integer, NULL::bytea, NULL::bytea;
  IF v_since IS NULL THEN
    RETURN QUERY
      SELECT 2::smallint, NULL::text, s.id, s.mac, s.csid, s.city, s.account, s.status,
             s.last_heard, s.supervision_secs, s.lookup_value, s.key_data, s.key_blob
      FROM subscribers s WHERE s.id > p_after_id ORDER BY s.id LIMIT p_limit;
    RETURN;
  END IF;
  IF p_after_id <= 0 THEN
    RETURN QUERY
      SELECT 1::smallint, NULL::text, NULL::bigint, r.mac, NULL::integer, NULL::integer,
             NULL::varchar, NULL::integer, NULL::timestamp, NULL::integer, NULL::integer,
             NULL::bytea, NULL::bytea
      FROM subscriber_removals r
      WHERE r.change_xid >= pg_snapshot_xmin(v_since)
        AND NOT pg_visible_in_snapshot(r.change_xid, v_since);
  END IF;
  RETURN QUERY
    SELECT 2::smallint, NULL::text, s.id, s.mac, s.csid, s.city, s.account, s.status,
           s.last_heard, s.supervision_secs, s.lookup_value, s.key_data, s.key_blob
    FROM subscribers s
    WHERE s.change_xid >= pg_snapshot_xmin(v_since)
      AND NOT pg_visible_in_snapshot(s.change_xid, v_since)
      AND s.id > p_after_id
    ORDER BY s.id LIMIT p_limit;
END
$$;
