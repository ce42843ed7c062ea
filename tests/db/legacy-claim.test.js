'use strict';
// Rows written before accounts existed go only to the backend's single user, or to the
// owner an operator recorded; on a shared backend nobody else can take them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ownBackend, sql } = require('./helpers');

// Two ownerless projects with a conversation, a decision and a meeting, as older
// single-user versions wrote them.
async function legacyRows(database) {
  await sql(`
    insert into public.savrun_projects (id, name, path) values
      ('10000000-0000-4000-8000-000000000001', 'Web', '/srv/web'),
      ('10000000-0000-4000-8000-000000000002', 'Api', '/srv/api');
    insert into public.savrun_threads (id, project_id, title) values
      ('20000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000001', 'Hilo viejo');
    insert into public.savrun_messages (thread_id, kind, content) values
      ('20000000-0000-4000-8000-000000000001', 'user', 'mensaje viejo');
    insert into public.savrun_decisions (project_id, code, title, proposed_by) values
      ('10000000-0000-4000-8000-000000000001', 'D-1', 'Decisión vieja', 'claude');
    insert into public.savrun_memory (project_id, kind, text) values
      ('10000000-0000-4000-8000-000000000001', 'hecho', 'memoria vieja');
    insert into public.savrun_runs (project_id, thread_id, agent, ok) values
      ('10000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000001', 'claude', true);
  `, [], database);
}

// Each case gets a backend of its own: whether it has one user or several is the point.
function onLegacyBackend(fn) {
  return async () => {
    const backend = await ownBackend({ prepare: legacyRows });
    try {
      await fn(backend);
    } finally {
      await backend.stop();
    }
  };
}

const ownerless = async (database) => (await sql(`
  select (select count(*) from public.savrun_projects where user_id is null)::int
       + (select count(*) from public.savrun_threads where user_id is null)::int
       + (select count(*) from public.savrun_messages where user_id is null)::int
       + (select count(*) from public.savrun_decisions where user_id is null)::int
       + (select count(*) from public.savrun_memory where user_id is null)::int
       + (select count(*) from public.savrun_runs where user_id is null)::int as n`, [], database)).rows[0].n;

test('the only user of the backend sees the legacy paths and claims them with everything under them', onLegacyBackend(async (backend) => {
  const ana = await backend.user('ana');
  const paths = await ana.rpc('savrun_legacy_paths');
  assert.deepEqual(paths.body, ['/srv/api', '/srv/web']);

  const claimed = await ana.rpc('savrun_claim_legacy', { device: 'equipo-1', paths: ['/srv/web'] });
  assert.equal(claimed.body, 1);
  assert.equal(await ownerless(backend.database), 1, 'only the project /srv/api stays ownerless');
  const mine = await ana.call('GET', 'savrun_messages', 'select=content');
  assert.deepEqual(mine.body, [{ content: 'mensaje viejo' }]);
  const project = await ana.call('GET', 'savrun_projects', 'select=path,device_id');
  assert.deepEqual(project.body, [{ path: '/srv/web', device_id: 'equipo-1' }]);

  // A second user later on finds nothing to see or take.
  const beto = await backend.user('beto');
  assert.deepEqual((await beto.rpc('savrun_legacy_paths')).body, []);
  assert.equal((await beto.rpc('savrun_claim_legacy', { device: 'equipo-2', paths: ['/srv/api'] })).body, 0);
  // The recorded owner may still claim from another machine.
  assert.deepEqual((await ana.rpc('savrun_legacy_paths')).body, ['/srv/api']);
}));

test('on a backend with several users nobody sees or takes the legacy rows', onLegacyBackend(async (backend) => {
  const ana = await backend.user('ana');
  const beto = await backend.user('beto');
  for (const u of [ana, beto]) {
    assert.deepEqual((await u.rpc('savrun_legacy_paths')).body, []);
    assert.equal((await u.rpc('savrun_claim_legacy', { device: 'equipo', paths: ['/srv/web', '/srv/api'] })).body, 0);
  }
  assert.equal(await ownerless(backend.database), 7);
  const owner = await sql('select count(*)::int as n from public.savrun_legacy_owner', [], backend.database);
  assert.equal(owner.rows[0].n, 0);
}));

test('an owner written by the operator beforehand may claim on a shared backend, and only that owner', onLegacyBackend(async (backend) => {
  const ana = await backend.user('ana');
  const beto = await backend.user('beto');
  await sql('insert into public.savrun_legacy_owner (user_id) values ($1)', [beto.id], backend.database);

  assert.deepEqual((await ana.rpc('savrun_legacy_paths')).body, []);
  assert.equal((await ana.rpc('savrun_claim_legacy', { device: 'e', paths: ['/srv/web'] })).body, 0);
  assert.deepEqual((await beto.rpc('savrun_legacy_paths')).body, ['/srv/api', '/srv/web']);
  assert.equal((await beto.rpc('savrun_claim_legacy', { device: 'e', paths: ['/srv/web', '/srv/api', '/srv/otro'] })).body, 2);
  assert.equal(await ownerless(backend.database), 0);
}));

test('the claim refuses a missing device or session, and names of folders that are not legacy', onLegacyBackend(async (backend) => {
  const ana = await backend.user('ana');
  assert.equal((await ana.rpc('savrun_claim_legacy', { device: '', paths: ['/srv/web'] })).body, 0);
  assert.equal((await ana.rpc('savrun_claim_legacy', { device: 'e', paths: ['/srv/nada'] })).body, 0);
  const owner = await sql('select count(*)::int as n from public.savrun_legacy_owner', [], backend.database);
  assert.equal(owner.rows[0].n, 0, 'a claim of nothing records no owner');
  const anon = await backend.rest(null, 'POST', 'rpc/savrun_claim_legacy', '', { device: 'e', paths: ['/srv/web'] });
  assert.equal(anon.status, 401);
}));

test('a project added after sign-in for the same folder merges into the legacy one', onLegacyBackend(async (backend) => {
  const ana = await backend.user('ana');
  const dup = (await ana.call('POST', 'savrun_projects', '', { name: 'Web nuevo', path: '/srv/web', device_id: 'equipo-1' })).body[0];
  const thread = (await ana.call('POST', 'savrun_threads', '', { project_id: dup.id, title: 'Hilo nuevo' })).body[0];
  await ana.call('POST', 'savrun_decisions', '', [
    { project_id: dup.id, code: 'D-1', title: 'Repetida', proposed_by: 'codex' },
    { project_id: dup.id, code: 'D-2', title: 'Nueva', proposed_by: 'codex', thread_id: thread.id },
  ]);
  const junta = await ana.call('POST', 'savrun_juntas', '', { project_id: dup.id, mode: 'vivo', title: 'Junta' });
  assert.equal(junta.status, 201, JSON.stringify(junta.body));

  const claimed = await ana.rpc('savrun_claim_legacy', { device: 'equipo-1', paths: ['/srv/web'] });
  assert.equal(claimed.status, 200, JSON.stringify(claimed.body));
  assert.equal(claimed.body, 1);

  const projects = await ana.call('GET', 'savrun_projects', 'select=id,name');
  assert.deepEqual(projects.body, [{ id: '10000000-0000-4000-8000-000000000001', name: 'Web' }]);
  const decisions = await ana.call('GET', 'savrun_decisions', 'select=code,title&order=code.asc');
  assert.deepEqual(decisions.body, [{ code: 'D-1', title: 'Decisión vieja' }, { code: 'D-2', title: 'Nueva' }]);
  const threads = await ana.call('GET', 'savrun_threads', 'select=title,project_id&order=title.asc');
  assert.deepEqual(threads.body.map((t) => [t.title, t.project_id]), [
    ['Hilo nuevo', '10000000-0000-4000-8000-000000000001'], ['Hilo viejo', '10000000-0000-4000-8000-000000000001'],
  ]);
  const juntas = await ana.call('GET', 'savrun_juntas', 'select=title,project_id');
  assert.deepEqual(juntas.body, [{ title: 'Junta', project_id: '10000000-0000-4000-8000-000000000001' }]);
}));
