-- Creates or brings up to date the receiver's database: the owner role, the
-- schema "zarn" with every table the stored procedures use, and the
-- procedures themselves. Safe to run again on an existing database.
--
-- Run as a superuser, with two psql variables:
--   psql -v dbname=PCZarn -v app_login=OrvalinkApp -f db/create.sql
-- The receiver's login must already exist (the caller creates it and sets its
-- password); it gets CONNECT on the database, USAGE on the schema and EXECUTE
-- on the procedures, nothing else. Objects belong to the role
-- "<app_login>_owner", which cannot log in.

\set ON_ERROR_STOP on
SET client_min_messages = warning;

\set owner_role :app_login '_owner'

SELECT format('CREATE ROLE %I NOLOGIN', :'owner_role')
WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'owner_role') \gexec
-- sp_TestConnect2 reads the replication views.
SELECT format('GRANT pg_monitor TO %I', :'owner_role') \gexec

SELECT format('CREATE DATABASE %I OWNER %I ENCODING ''UTF8'' TEMPLATE template0',
              :'dbname', :'owner_role')
WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'dbname') \gexec

\connect :"dbname"
SET client_min_messages = warning;

SELECT format('REVOKE ALL ON DATABASE %I FROM PUBLIC', :'dbname') \gexec
SELECT format('GRANT CONNECT ON DATABASE %I TO %I', :'dbname', :'app_login') \gexec
REVOKE CREATE ON SCHEMA public FROM PUBLIC;

CREATE SCHEMA IF NOT EXISTS zarn AUTHORIZATION :"owner_role";
GRANT USAGE ON SCHEMA zarn TO :"app_login";

-- The receiver's sessions find the procedures without qualifying them, and a
-- hung call ends by itself.
SELECT format('ALTER ROLE %I IN DATABASE %I SET search_path = zarn', :'app_login', :'dbname') \gexec
SELECT format('ALTER ROLE %I IN DATABASE %I SET statement_timeout = ''30s''',
              :'app_login', :'dbname') \gexec

SET ROLE :"owner_role";
SET search_path = zarn;

\ir tables.sql
\ir procedures.sql
-- The change stamps of the subscriber rows and their reader
-- (subscriber_changes.sql).
\ir subscriber_changes.sql

-- Shared alarms (table shared_alarms, functions in shared_alarms.sql). A row
-- holds one delayed (0x201) or update (0x401) alarm; `flags` is the alarm's
-- flag word as the receiver last stored it, `record_flag` its state:
--   1 new       saved; waits (a delayed alarm until its due time).
--   2 sent      in this receiver's automation process.
--   3 finished  the automation is done with it and its reply was taken.
-- Due time: save time (server clock) + delay seconds.
--   save             -> 1, or 3 with flags 0x000C (update alarm, manual
--                       mode); -2 and nothing stored when a row not
--                       finished has the same city, CSID, account, sequence
--                       and type (the duplicate).
--   ready read       1 -> 2: delayed (0x0100), not complete (0x0010), due,
--                       the receiver's city and CSID; the row gets 0x0200.
--   status update    stores the flags; 1 -> 2.
--   close            stores the flags; -> 3, closed.
--   ping pick-up     the oldest row of the MAC whose reply was not taken
--                       (0x0010 clear) gets 0x0010, and -> 3 when it is
--                       delivered (0x0004), else -> 2; one pick-up per row.
--   match            the newest row of city, CSID, account, sequence, any
--                       state (a finished one answers an abort with 2).
--   expiry           rows whose due time is more than a day past go, in
--                       any state.
\ir shared_alarms.sql
\ir qos.sql
\ir history.sql

-- Session requests (table session_requests, functions in sessions.sql): a
-- command waiting for one communicator. `state`:
--   0 pending    saved; the communicator's next ping or supervision message
--                   takes it.
--   1 delivered  handed out once by the read of one; the command-queue list
--                   still shows it until it expires or is deleted.
-- A request with expiry_flag 1 expires at `expiry` (the receiver's local
-- time); the expiry procedure deletes it in any state, and no read gives an
-- expired one. Deletes go by id, or by MAC and type (type 2: with its
-- session number).
-- Stored files (stored_files): one content per site id and name, at most
-- 8000 characters; the latest messages read alarm_history.
\ir sessions.sql

-- Supervision edges (columns of subscribers, functions in supervision.sql).
-- A row is overdue when its interval is above 0, it was heard at least once
-- and last_heard + interval (its `due`) lies before the database's now.
--   comm fail   overdue, comm_fail_reported 0 -> reported once; the row gets
--                  supervision_state 1 and comm_fail_reported 1.
--   check-in    supervision_state 0; a communicator also gets
--                  comm_fail_reported 0 (its restoral is the check-in's
--                  restore code), a site keeps it for its restoral query.
--   registration  a communicator's counts as heard: last_heard now,
--                  supervision_state 0 and comm_fail_reported 0.
--   restoral    (sites and partner) comm_fail_reported 1 and
--                  supervision_state 0 -> reported once; comm_fail_reported 0.
-- Communicators are status 1, sites status 101; the partner receiver is the
-- site last heard from the partner's address. A list query gives at most
-- 10000 rows a call; the rest follow on the next call.
\ir supervision.sql

RESET ROLE;

-- Only the receiver's login may run the procedures; PUBLIC gets nothing.
SELECT format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', p.oid::regprocedure)
FROM pg_proc p WHERE p.pronamespace = 'zarn'::regnamespace \gexec
SELECT format('GRANT EXECUTE ON FUNCTION %s TO %I', p.oid::regprocedure, :'app_login')
FROM pg_proc p WHERE p.pronamespace = 'zarn'::regnamespace AND p.proname LIKE 'sp\_%' \gexec
