'use strict';
// Each user keeps to their own rows, proven through the REST layer with two real users.
const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBackend, sql, unique } = require('./helpers');

const backend = sharedBackend();

async function conversation(user) {
  const p = await user.call('POST', 'savrun_projects', '', { name: 'Web', path: `/srv/${unique('p')}`, device_id: 'equipo-1' });
  assert.equal(p.status, 201, JSON.stringify(p.body));
  const project = p.body[0];
  const t = await user.call('POST', 'savrun_threads', '', { project_id: project.id, title: 'Hilo A' });
  assert.equal(t.status, 201, JSON.stringify(t.body));
  const thread = t.body[0];
  const m = await user.call('POST', 'savrun_messages', '', { thread_id: thread.id, kind: 'user', content: 'hola' });
  assert.equal(m.status, 201, JSON.stringify(m.body));
  const s = await user.call('POST', 'savrun_subtasks', '', {
    thread_id: thread.id, plan_id: '7a0c3c1e-6d1e-4d8f-9a55-0a1b2c3d4e5f', local_id: 't1', position: 1, title: 'Tarea', agent: 'claude',
  });
  assert.equal(s.status, 201, JSON.stringify(s.body));
  return { project, thread, subtask: s.body[0] };
}

test('another user reads none of the thread and cannot write a message into it', async () => {
  const a = await backend.user('ana');
  const b = await backend.user('beto');
  const { thread } = await conversation(a);

  const read = await b.call('GET', 'savrun_threads', `select=*&id=eq.${thread.id}`);
  assert.equal(read.status, 200);
  assert.deepEqual(read.body, []);
  const messages = await b.call('GET', 'savrun_messages', `select=*&thread_id=eq.${thread.id}`);
  assert.deepEqual(messages.body, []);

  const write = await b.call('POST', 'savrun_messages', '', { thread_id: thread.id, kind: 'user', content: 'intruso' });
  assert.equal(write.status, 403);
  assert.equal(write.body.code, '42501');
  assert.match(write.body.message, /row-level security policy for table "savrun_messages"/);

  // Naming the owner explicitly changes nothing.
  const forged = await b.call('POST', 'savrun_messages', '', { thread_id: thread.id, kind: 'user', content: 'x', user_id: a.id });
  assert.equal(forged.status, 403);

  const mine = await a.call('GET', 'savrun_messages', `select=content&thread_id=eq.${thread.id}`);
  assert.deepEqual(mine.body, [{ content: 'hola' }]);
});

test('a run that names a subtask of another thread is refused by the policy, not by a key', async () => {
  const a = await backend.user('ana');
  const first = await conversation(a);
  const t2 = await a.call('POST', 'savrun_threads', '', { project_id: first.project.id, title: 'Otro hilo' });
  const other = t2.body[0];

  const run = await a.call('POST', 'savrun_runs', '', {
    project_id: first.project.id, thread_id: other.id, subtask_id: first.subtask.id, agent: 'claude', ok: true,
  });
  assert.equal(run.status, 403, JSON.stringify(run.body));
  assert.equal(run.body.code, '42501');

  const b = await backend.user('beto');
  const probe = await b.call('POST', 'savrun_runs', '', { project_id: first.project.id, agent: 'claude', ok: true });
  assert.equal(probe.status, 403, 'another user\'s project id must not be usable to probe');
  assert.equal(probe.body.code, '42501');

  const good = await a.call('POST', 'savrun_runs', '', {
    project_id: first.project.id, thread_id: first.thread.id, subtask_id: first.subtask.id, agent: 'claude', ok: true,
  });
  assert.equal(good.status, 201, JSON.stringify(good.body));
});

test('deleting a thread keeps its runs, with the thread and subtask cleared', async () => {
  const a = await backend.user('ana');
  const { project, thread, subtask } = await conversation(a);
  const run = await a.call('POST', 'savrun_runs', '', {
    project_id: project.id, thread_id: thread.id, subtask_id: subtask.id, agent: 'codex', ok: false, failure: 'timeout',
  });
  assert.equal(run.status, 201, JSON.stringify(run.body));

  const del = await a.call('DELETE', 'savrun_threads', `id=eq.${thread.id}`);
  assert.equal(del.status, 200, JSON.stringify(del.body));
  assert.equal(del.body.length, 1);

  const kept = await a.call('GET', 'savrun_runs', `select=id,project_id,thread_id,subtask_id,failure&id=eq.${run.body[0].id}`);
  assert.deepEqual(kept.body, [{ id: run.body[0].id, project_id: project.id, thread_id: null, subtask_id: null, failure: 'timeout' }]);
});

test('the API roles get no TRUNCATE and the anonymous role nothing at all', async () => {
  const r = await sql(`
    select c.relname,
           has_table_privilege('authenticated', c.oid, 'TRUNCATE') as auth_truncate,
           has_table_privilege('authenticated', c.oid, 'REFERENCES') as auth_references,
           has_table_privilege('authenticated', c.oid, 'TRIGGER') as auth_trigger,
           has_table_privilege('anon', c.oid, 'SELECT,INSERT,UPDATE,DELETE,TRUNCATE') as anon_any,
           c.relrowsecurity or c.relkind = 'v' as guarded
    from pg_class c
    where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'v') and c.relname like 'savrun\\_%'
    order by 1`);
  assert.ok(r.rows.length >= 20);
  for (const row of r.rows) {
    assert.deepEqual(
      { ...row },
      { relname: row.relname, auth_truncate: false, auth_references: false, auth_trigger: false, anon_any: false, guarded: true },
    );
  }
});

test('an anonymous caller is refused with 401 and a missing key by the gateway', async () => {
  const anon = await backend.rest(null, 'GET', 'savrun_projects', 'select=id&limit=1');
  assert.equal(anon.status, 401);
  assert.equal(anon.body.code, '42501');
  const noKey = await fetch(`${backend.url}/rest/v1/savrun_projects?select=id&limit=1`);
  assert.equal(noKey.status, 401);
});

test('a light message counts its steps without the ones that only speak, and the steps come on demand', async () => {
  const a = await backend.user('ana');
  const { thread } = await conversation(a);
  const steps = [{ kind: 'tool' }, { kind: 'say' }, { kind: 'edit' }, { kind: 'say' }, { kind: 'tool' }];
  const m = await a.call('POST', 'savrun_messages', '', {
    thread_id: thread.id, kind: 'agent', agent: 'claude', content: 'listo', meta: { work: { secs: 4, steps }, tone: 'ok' },
  });
  const light = await a.call('GET', 'savrun_messages_light', `select=meta&id=eq.${m.body[0].id}`);
  assert.deepEqual(light.body, [{ meta: { work: { secs: 4, stepCount: 3, omitted: true }, tone: 'ok' } }]);
  const got = await a.rpc('savrun_message_steps', { p_message_id: m.body[0].id });
  assert.equal(got.status, 200);
  assert.deepEqual(got.body, steps);

  const b = await backend.user('beto');
  const other = await b.rpc('savrun_message_steps', { p_message_id: m.body[0].id });
  assert.deepEqual(other.body, [], 'another user gets no steps');
});

test('the checks of messages and private results refuse what the schema forbids', async () => {
  const a = await backend.user('ana');
  const { project, thread } = await conversation(a);
  const note = await a.call('POST', 'savrun_messages', '', { thread_id: thread.id, kind: 'note', content: 'x' });
  assert.equal(note.status, 400);
  assert.equal(note.body.code, '23514');

  const big = await a.call('POST', 'savrun_artifacts', '', { project_id: project.id, title: 'grande', content: 'x'.repeat(2000001) });
  assert.equal(big.status, 400);
  assert.equal(big.body.code, '23514');
  const fits = await a.call('POST', 'savrun_artifacts', 'select=id', { project_id: project.id, title: 'justo', content: 'x'.repeat(2000000) });
  assert.equal(fits.status, 201, JSON.stringify(fits.body));
});
