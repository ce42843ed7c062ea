'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { root, sql, psqlFile, createDatabase, unique } = require('./helpers');

const schemaPath = path.join(root, 'db/schema.sql');

function schemaDump(database) {
  const out = execFileSync('pg_dump', ['--schema-only', `${process.env.SAVRUN_TEST_PG} dbname=${database}`],
    { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  // pg_dump 15.18 writes a random \restrict / \unrestrict token pair into every dump.
  return out.split('\n').filter((l) => !/^\\(un)?restrict /.test(l)).join('\n');
}

async function allRows(database) {
  const tables = await sql(
    `select tablename from pg_tables where schemaname = 'public' and tablename like 'savrun\\_%' order by 1`,
    [], database);
  const rows = {};
  for (const { tablename } of tables.rows) {
    const r = await sql(`select coalesce(json_agg(t order by t::text), '[]') as rows from public.${tablename} t`, [], database);
    rows[tablename] = r.rows[0].rows;
  }
  return rows;
}

// One row in every table, written from the operator's console (no session), plus
// a project from before accounts.
const FIXTURE = `
insert into auth.users (id, email, email_confirmed_at) values
  ('00000000-0000-4000-8000-000000000001', 'ana@example.test', now()),
  ('00000000-0000-4000-8000-000000000002', 'beto@example.test', now());
insert into public.savrun_projects (id, name, path, user_id, device_id) values
  ('10000000-0000-4000-8000-000000000001', 'Savrun', '/srv/savrun', '00000000-0000-4000-8000-000000000001', 'equipo-1');
insert into public.savrun_projects (id, name, path) values
  ('10000000-0000-4000-8000-000000000002', 'Viejo', '/srv/viejo');
insert into public.savrun_threads (id, project_id, title, user_id) values
  ('20000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000001', 'Hilo', '00000000-0000-4000-8000-000000000001');
insert into public.savrun_messages (thread_id, kind, content, meta, user_id) values
  ('20000000-0000-4000-8000-000000000001', 'user', 'hola', '{"work":{"steps":[{"kind":"say"}]}}', '00000000-0000-4000-8000-000000000001');
insert into public.savrun_subtasks (id, thread_id, plan_id, local_id, position, title, agent, user_id) values
  ('30000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000001', gen_random_uuid(), 't1', 1, 'Tarea', 'claude', '00000000-0000-4000-8000-000000000001');
insert into public.savrun_runs (project_id, thread_id, subtask_id, agent, ok, user_id) values
  ('10000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000001', '30000000-0000-4000-8000-000000000001', 'claude', true, '00000000-0000-4000-8000-000000000001');
insert into public.savrun_decisions (project_id, thread_id, code, title, proposed_by, user_id) values
  ('10000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000001', 'D-1', 'Usar Postgres', 'claude', '00000000-0000-4000-8000-000000000001');
insert into public.savrun_memory (project_id, kind, text, user_id) values
  ('10000000-0000-4000-8000-000000000001', 'hecho', 'El proyecto usa C++', '00000000-0000-4000-8000-000000000001');
insert into public.savrun_artifacts (project_id, title, content, user_id) values
  ('10000000-0000-4000-8000-000000000001', 'Informe', 'contenido', '00000000-0000-4000-8000-000000000001');
insert into public.savrun_juntas (project_id, mode, user_id) values
  ('10000000-0000-4000-8000-000000000001', 'vivo', '00000000-0000-4000-8000-000000000001');
insert into public.savrun_orgs (id, name, created_by) values
  ('40000000-0000-4000-8000-000000000001', 'Equipo', '00000000-0000-4000-8000-000000000001');
insert into public.savrun_org_members (org_id, user_id, role) values
  ('40000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001', 'admin');
insert into public.savrun_org_invites (org_id, email, role) values
  ('40000000-0000-4000-8000-000000000001', 'beto@example.test', 'member');
insert into public.savrun_org_skills (org_id, slug, name, files) values
  ('40000000-0000-4000-8000-000000000001', 'revisar', 'Revisar', '[]');
insert into public.savrun_org_mcp (org_id, name, transport) values
  ('40000000-0000-4000-8000-000000000001', 'docs', 'http');
insert into public.savrun_org_connectors (org_id, connector) values
  ('40000000-0000-4000-8000-000000000001', 'jira');
insert into public.savrun_agent_teams (id, user_id, dornell_id, name) values
  ('50000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001', 'equipo-web', 'Equipo web');
insert into public.savrun_agent_team_versions (id, user_id, team_id, contract, digest) values
  ('60000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001', '50000000-0000-4000-8000-000000000001', '{"agents":[]}', repeat('a', 64));
insert into public.savrun_agent_run_configs (user_id, version_id, agent_id, engine) values
  ('00000000-0000-4000-8000-000000000001', '60000000-0000-4000-8000-000000000001', 'dev', 'claude');
insert into public.savrun_legacy_owner (user_id) values ('00000000-0000-4000-8000-000000000001');
`;

test('running the script again leaves the same catalog and keeps every row', async () => {
  const database = unique('twice_');
  await createDatabase(database);
  // As the local backend applies it: one transaction, stop at the first error.
  psqlFile(schemaPath, database, ['-1']);
  await sql(FIXTURE, [], database);
  const dumpBefore = schemaDump(database);
  const rowsBefore = await allRows(database);
  for (const [table, rows] of Object.entries(rowsBefore)) {
    assert.ok(rows.length > 0, `fixture left ${table} empty`);
  }

  psqlFile(schemaPath, database, ['-1']);

  assert.equal(schemaDump(database), dumpBefore);
  assert.deepEqual(await allRows(database), rowsBefore);
});

test('every object the script creates in public is named savrun_', async () => {
  const database = unique('names_');
  await createDatabase(database);
  psqlFile(schemaPath, database, ['-1']);
  const r = await sql(`
    select 'relation' as kind, c.relname as name from pg_class c
      where c.relnamespace = 'public'::regnamespace and c.relname not like 'savrun\\_%' and c.relname not like 'idx\\_savrun\\_%'
    union all
    select 'function', p.proname from pg_proc p
      where p.pronamespace = 'public'::regnamespace and p.proname not like 'savrun\\_%'
    union all
    select 'policy', polname from pg_policy where polname not like 'savrun\\_%'`, [], database);
  assert.deepEqual(r.rows, []);
});

test('the script is kept byte-exact with CRLF line ends, and its version label is the first 6 bytes of its SHA-256', (t) => {
  const bytes = fs.readFileSync(schemaPath);
  const text = bytes.toString('utf8');
  assert.match(text.split('\r\n')[0], /^-- Savrun: esquema de memoria y conversaciones/);
  assert.ok(text.endsWith('\r\n'));
  assert.equal((text.match(/(?<!\r)\n/g) ?? []).length, 0, 'a line ends without CR');

  const label = crypto.createHash('sha256').update(bytes).digest().subarray(0, 6).toString('hex');
  const independent = execFileSync('sha256sum', [schemaPath], { encoding: 'utf8' }).slice(0, 12);
  assert.match(label, /^[0-9a-f]{12}$/);
  assert.equal(label, independent);
  t.diagnostic(`schema version label ${label}`);

  let eol;
  try {
    eol = execFileSync('git', ['-C', root, 'ls-files', '--eol', 'db/schema.sql'], { encoding: 'utf8' }).trim();
  } catch {
    t.skip('not inside a git work tree');
    return;
  }
  // Stored and checked out with CRLF, never converted: the repository's bytes are the program's.
  assert.match(eol, /^i\/crlf\s+w\/crlf\s+attr\/-text\s+db\/schema\.sql$/);
});

// The first version of the tables, before accounts, as older builds created them.
const FIRST_VERSION = `
create table public.savrun_projects (
  id uuid primary key default gen_random_uuid(), name text not null, path text not null unique,
  brief text not null default '', verify_commands text[] not null default '{}',
  created_at timestamptz not null default now(), updated_at timestamptz not null default now());
create table public.savrun_threads (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.savrun_projects (id) on delete cascade,
  title text not null default 'Nuevo hilo',
  created_at timestamptz not null default now(), updated_at timestamptz not null default now());
create table public.savrun_messages (
  id uuid primary key default gen_random_uuid(),
  thread_id uuid not null references public.savrun_threads (id) on delete cascade,
  kind text not null check (kind in ('user', 'route', 'agent', 'decision', 'handoff', 'system')),
  agent text, content text not null default '', meta jsonb not null default '{}',
  created_at timestamptz not null default now());
create table public.savrun_subtasks (
  id uuid primary key default gen_random_uuid(),
  thread_id uuid not null references public.savrun_threads (id) on delete cascade,
  plan_id uuid not null, local_id text not null, position int not null, title text not null,
  kind text not null default 'otro', agent text not null, done_by text, reason text not null default '',
  instructions text not null default '', depends_on text[] not null default '{}', edits boolean not null default true,
  status text not null default 'pending', handoff text not null default '',
  created_at timestamptz not null default now(), updated_at timestamptz not null default now());
create table public.savrun_runs (
  id uuid primary key default gen_random_uuid(),
  project_id uuid references public.savrun_projects (id) on delete cascade,
  thread_id uuid references public.savrun_threads (id) on delete set null,
  subtask_id uuid references public.savrun_subtasks (id) on delete set null,
  agent text not null, model text, ok boolean not null, failure text,
  duration_ms int not null default 0, context_tokens int not null default 0,
  created_at timestamptz not null default now(),
  constraint savrun_runs_reference_shape check (subtask_id is null or thread_id is not null));
create table public.savrun_decisions (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.savrun_projects (id) on delete cascade,
  thread_id uuid references public.savrun_threads (id) on delete set null,
  code text not null, title text not null, why text not null default '', alternatives text not null default '',
  proposed_by text not null, approved_by text not null default '', status text not null default 'vigente',
  created_at timestamptz not null default now(), updated_at timestamptz not null default now(),
  unique (project_id, code));
create table public.savrun_memory (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.savrun_projects (id) on delete cascade,
  kind text not null, text text not null, source text not null default '', agent text,
  pinned boolean not null default false, tokens int not null default 0,
  created_at timestamptz not null default now());

insert into public.savrun_projects (id, name, path) values ('10000000-0000-4000-8000-000000000001', 'Web', '/srv/web');
insert into public.savrun_threads (id, project_id) values
  ('20000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000001'),
  ('20000000-0000-4000-8000-000000000002', '10000000-0000-4000-8000-000000000001');
insert into public.savrun_messages (thread_id, kind, content) values ('20000000-0000-4000-8000-000000000001', 'user', 'hola');
insert into public.savrun_subtasks (id, thread_id, plan_id, local_id, position, title, agent) values
  ('30000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000001', gen_random_uuid(), 't1', 1, 'T', 'claude');
-- One run names a subtask of another thread: the script repairs it.
insert into public.savrun_runs (id, project_id, thread_id, subtask_id, agent, ok) values
  ('40000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000002', '30000000-0000-4000-8000-000000000001', 'claude', true),
  ('40000000-0000-4000-8000-000000000002', '10000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000001', '30000000-0000-4000-8000-000000000001', 'codex', true);
insert into public.savrun_decisions (project_id, thread_id, code, title, proposed_by) values
  ('10000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000001', 'D-1', 'Decisión', 'claude');
insert into public.savrun_memory (project_id, kind, text) values ('10000000-0000-4000-8000-000000000001', 'hecho', 'memoria');
`;

test('a database of the first version is brought up to date without losing rows, then claimed by its only user', async () => {
  const database = unique('upgrade_');
  await createDatabase(database);
  await sql(FIRST_VERSION, [], database);

  psqlFile(schemaPath, database, ['-1']);
  const dump = schemaDump(database);
  psqlFile(schemaPath, database, ['-1']);
  assert.equal(schemaDump(database), dump);

  const runs = await sql('select id, thread_id, subtask_id, user_id from public.savrun_runs order by id', [], database);
  assert.deepEqual(runs.rows, [
    { id: '40000000-0000-4000-8000-000000000001', thread_id: '20000000-0000-4000-8000-000000000002', subtask_id: null, user_id: null },
    { id: '40000000-0000-4000-8000-000000000002', thread_id: '20000000-0000-4000-8000-000000000001', subtask_id: '30000000-0000-4000-8000-000000000001', user_id: null },
  ]);
  const thread = await sql(`select team, agent_team_id from public.savrun_threads where id = '20000000-0000-4000-8000-000000000001'`, [], database);
  assert.deepEqual(thread.rows, [{ team: [], agent_team_id: null }]);

  const uid = '00000000-0000-4000-8000-0000000000aa';
  await sql(`insert into auth.users (id, email, email_confirmed_at) values ($1, 'sola@example.test', now())`, [uid], database);
  const claimed = await sql(`
    begin;
    set local role authenticated;
    select set_config('request.jwt.claims', '{"sub":"${uid}","role":"authenticated"}', true);
    select public.savrun_claim_legacy('equipo-1', array['/srv/web']) as n;
    commit;`, [], database);
  assert.equal(claimed[3].rows[0].n, 1);
  const owners = await sql(`
    select (select count(*) from public.savrun_projects where user_id = $1)::int as projects,
           (select count(*) from public.savrun_threads where user_id = $1)::int as threads,
           (select count(*) from public.savrun_messages where user_id = $1)::int as messages,
           (select count(*) from public.savrun_subtasks where user_id = $1)::int as subtasks,
           (select count(*) from public.savrun_runs where user_id = $1)::int as runs,
           (select count(*) from public.savrun_decisions where user_id = $1)::int as decisions,
           (select count(*) from public.savrun_memory where user_id = $1)::int as memory`, [uid], database);
  assert.deepEqual(owners.rows[0], { projects: 1, threads: 2, messages: 1, subtasks: 1, runs: 2, decisions: 1, memory: 1 });
});
