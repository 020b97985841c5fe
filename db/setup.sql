-- The setup program's database script: creates or updates the receiver's
-- login, then creates or brings up to date its database (create.sql).
-- Run as a superuser with psql, three psql variables and one environment
-- variable:
--   PwdParam=<SCRAM-SHA-256 verifier of the login's password> \
--   psql -X -w -v ON_ERROR_STOP=1 -v VerVar=3.2.6.15 -v DB=PCZarn \
--        -v UserParam=OrvalinkApp --dbname=postgres --file=db/setup.sql
-- PwdParam holds a verifier, never the password itself, so neither psql's
-- output nor the server's statement log can show the password. Every value
-- is quoted where it is used (:'v' as a literal, :"v" as a name).

\set ON_ERROR_STOP on
SET client_min_messages = warning;

\getenv PwdParam PwdParam
SELECT :'PwdParam' LIKE 'SCRAM-SHA-256$%' AS verifier_given \gset
\if :verifier_given
\else
  DO $$ BEGIN RAISE EXCEPTION 'PwdParam does not hold a SCRAM-SHA-256 verifier'; END $$;
\endif

SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'UserParam', :'PwdParam')
WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'UserParam') \gexec
SELECT format('ALTER ROLE %I LOGIN PASSWORD %L', :'UserParam', :'PwdParam') \gexec
\unset PwdParam

\set dbname :DB
\set app_login :UserParam
\ir create.sql

-- The version of the setup program that last ran this script.
\connect :"DB"
SET client_min_messages = warning;
INSERT INTO zarn.db_version (version, version_text)
SELECT v.version, left(:'VerVar', 20)
FROM (SELECT version, version_text FROM zarn.db_version ORDER BY installed DESC LIMIT 1) v
WHERE v.version_text IS DISTINCT FROM left(:'VerVar', 20);
