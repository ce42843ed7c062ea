'use strict';
// The REST side of the stand-in answers the query shapes and errors the application
// relies on, in the real layer's form (see tests/fakes/supabase/CONFORMANCE.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBackend, ownBackend, sql, unique } = require('./helpers');

const backend = sharedBackend();

const PROBES = [
  ['savrun_projects', 'select=id,routing_rules,user_id,device_id&limit=1'],
  ['savrun_threads', 'select=id,team&limit=1'],
  ['savrun_subtasks', 'select=id,effort&limit=1'],
  ['savrun_artifacts', 'select=id&limit=1'],
  ['savrun_agent_teams', 'select=id,dornell_id&limit=1'],
  ['savrun_agent_team_versions', 'select=id,status,digest&limit=1'],
  ['savrun_agent_run_configs', 'select=id,engine,env_keys&limit=1'],
];

test('the schema probes pass on a current schema, even on empty tables', async () => {
  const u = await backend.user('sonda');
  for (const [table, query] of PROBES) {
    const r = await u.call('GET', table, query);
    assert.equal(r.status, 200, `${table}: ${JSON.stringify(r.body)}`);
    assert.deepEqual(r.body, []);
  }
});

test('a backend without the schema answers the first probe 404 PGRST205 from the schema cache', async () => {
  const bare = await ownBackend({ schema: false });
  try {
    const u = await bare.user('sonda');
    const r = await u.call('GET', ...PROBES[0]);
    assert.equal(r.status, 404);
    assert.deepEqual(r.body, {
      code: 'PGRST205', details: null, hint: null,
      message: "Could not find the table 'public.savrun_projects' in the schema cache",
    });
    // The connection test probes with the key alone.
    const keyOnly = await bare.rest(null, 'GET', 'savrun_projects', 'select=id&limit=1');
    assert.equal(keyOnly.status, 404);
  } finally {
    await bare.stop();
  }
});

test('an outdated schema answers 400 42703 "... does not exist" for a missing column', async () => {
  const old = await ownBackend({
    prepare: (db) => sql('alter table public.savrun_projects drop column device_id cascade', [], db),
  });
  try {
    const u = await old.user('sonda');
    const r = await u.call('GET', ...PROBES[0]);
    assert.equal(r.status, 400);
    assert.equal(r.body.code, '42703');
    assert.equal(r.body.message, 'column savrun_projects.device_id does not exist');
  } finally {
    await old.stop();
  }
});

async function fixture(u) {
  const project = (await u.call('POST', 'savrun_projects', '', { name: 'P', path: `/srv/${unique('p')}`, device_id: 'e1' })).body[0];
  const thread = (await u.call('POST', 'savrun_threads', '', { project_id: project.id })).body[0];
  const rows = [
    { thread_id: thread.id, kind: 'user', content: 'uno', meta: {} },
    { thread_id: thread.id, kind: 'agent', content: 'dos', meta: { subtaskId: 's1', juntaResumen: { key: 'k1' } } },
    { thread_id: thread.id, kind: 'system', content: 'tres', meta: { request: { status: 'pendiente' } } },
    { thread_id: thread.id, kind: 'system', content: 'cuatro', meta: { request: { status: 'respondida' }, juntaPendientes: { revision: 2, tasks: ['a'] } } },
    { thread_id: thread.id, kind: 'handoff', content: 'cinco', meta: { work: { steps: [{ kind: 'say' }] } } },
  ];
  const messages = [];
  for (const row of rows) messages.push((await u.call('POST', 'savrun_messages', '', row)).body[0]);
  return { project, thread, messages };
}

test('filters, JSON paths, logic trees, order and limit select what the real layer selects', async () => {
  const u = await backend.user('filtros');
  const { thread, messages } = await fixture(u);
  const t = `thread_id=eq.${thread.id}`;
  const contents = async (query) => {
    const r = await u.call('GET', 'savrun_messages', query);
    assert.equal(r.status, 200, `${query}: ${JSON.stringify(r.body)}`);
    return r.body.map((m) => m.content);
  };
  const cases = [
    [`select=content&${t}&order=created_at.asc`, ['uno', 'dos', 'tres', 'cuatro', 'cinco']],
    [`select=content&${t}&kind=eq.system&meta->request->>status=eq.pendiente`, ['tres']],
    [`select=content&${t}&kind=eq.system&meta->request->>status=neq.pendiente`, ['cuatro']],
    [`select=content&${t}&meta->request=not.is.null&order=created_at.asc`, ['tres', 'cuatro']],
    [`select=content&${t}&meta->>subtaskId=eq.s1`, ['dos']],
    [`select=content&${t}&meta->juntaResumen->>key=not.is.null`, ['dos']],
    [`select=content&${t}&meta->juntaPendientes->>revision=eq.2`, ['cuatro']],
    [`select=content&${t}&kind=in.(user,handoff)&order=created_at.desc`, ['cinco', 'uno']],
    [`select=content&${t}&kind=not.in.(user,handoff,system)`, ['dos']],
    [`select=content&${t}&content=ilike.*O*&order=content.asc`, ['cinco', 'cuatro', 'dos', 'uno']],
    [`select=content&${t}&content=like.*O*`, []],
    [`select=content&${t}&or=(content.eq.uno,and(kind.eq.system,content.like.c*))&order=content.asc`, ['cuatro', 'uno']],
    [`select=content&${t}&created_at=gte.${encodeURIComponent(messages[3].created_at)}&order=created_at.asc`, ['cuatro', 'cinco']],
    [`select=content&${t}&created_at=lt.${encodeURIComponent(messages[1].created_at)}`, ['uno']],
    [`select=content&${t}&order=created_at.desc,id.desc&limit=2`, ['cinco', 'cuatro']],
    [`select=content&${t}&order=created_at.asc&limit=2&offset=1`, ['dos', 'tres']],
    [`select=content&${t}&or=(created_at.lt.${encodeURIComponent(messages[2].created_at)},and(created_at.eq.${encodeURIComponent(messages[2].created_at)},id.lt.${messages[2].id}))&order=created_at.asc`, ['uno', 'dos']],
  ];
  for (const [query, expected] of cases) assert.deepEqual(await contents(query), expected, query);

  const paths = await u.call('GET', 'savrun_messages', `select=id,tasks:meta->juntaPendientes->tasks,steps:meta->work->steps&id=eq.${messages[3].id}`);
  assert.deepEqual(paths.body, [{ id: messages[3].id, tasks: ['a'], steps: null }]);
  const unaliased = await u.call('GET', 'savrun_messages', `select=meta->work->steps&id=eq.${messages[4].id}`);
  assert.deepEqual(unaliased.body, [{ steps: [{ kind: 'say' }] }]);
  const arrow2 = await u.call('GET', 'savrun_messages', `select=status:meta->request->>status&id=eq.${messages[2].id}`);
  assert.deepEqual(arrow2.body, [{ status: 'pendiente' }]);
  const empty = await u.call('GET', 'savrun_subtasks', `select=*&${t}&handoff=neq.`);
  assert.deepEqual(empty.body, []);
});

test('count=exact answers a Content-Range of the rows and the total', async () => {
  const u = await backend.user('cuenta');
  const { thread } = await fixture(u);
  const all = await u.call('GET', 'savrun_messages', `select=id&thread_id=eq.${thread.id}`, undefined, { count: true });
  assert.equal(all.status, 200);
  assert.equal(all.headers.get('content-range'), '0-4/5');
  const some = await u.call('GET', 'savrun_messages', `select=id&thread_id=eq.${thread.id}&limit=2`, undefined, { count: true });
  assert.equal(some.status, 206);
  assert.equal(some.headers.get('content-range'), '0-1/5');
  const none = await u.call('GET', 'savrun_messages', 'select=id&kind=eq.decision', undefined, { count: true });
  assert.equal(none.headers.get('content-range'), '*/0');
  const noCount = await u.call('GET', 'savrun_messages', `select=id&thread_id=eq.${thread.id}`);
  assert.equal(noCount.headers.get('content-range'), '0-4/*');
});

test('writes answer their rows; upserts merge on the named columns; PATCH and DELETE answer what they touched', async () => {
  const u = await backend.user('escribe');
  const { thread } = await fixture(u);
  const team = (await u.call('POST', 'savrun_agent_teams', '', { dornell_id: unique('t-'), name: 'T' })).body[0];
  const version = (await u.call('POST', 'savrun_agent_team_versions', '', { team_id: team.id, contract: {}, digest: 'c'.repeat(64) })).body[0];
  const list = [{ version_id: version.id, agent_id: 'dev', engine: 'claude' }, { version_id: version.id, agent_id: 'qa', engine: 'codex' }];
  const first = await u.call('POST', 'savrun_agent_run_configs', 'on_conflict=version_id,agent_id', list);
  assert.equal(first.status, 201, JSON.stringify(first.body));
  const merged = await u.call('POST', 'savrun_agent_run_configs', 'on_conflict=version_id,agent_id',
    [{ version_id: version.id, agent_id: 'dev', engine: 'ollama' }]);
  assert.equal(merged.status, 201, JSON.stringify(merged.body));
  assert.equal(merged.body[0].id, first.body[0].id);
  assert.equal(merged.body[0].engine, 'ollama');

  const pruned = await u.call('DELETE', 'savrun_agent_run_configs', `version_id=eq.${version.id}&agent_id=not.in.(dev)`);
  assert.deepEqual(pruned.body.map((c) => c.agent_id), ['qa']);

  const dup = await u.call('POST', 'savrun_agent_run_configs', '', { version_id: version.id, agent_id: 'dev', engine: 'claude' });
  assert.equal(dup.status, 409);
  assert.equal(dup.body.code, '23505');
  assert.match(dup.body.message, /^duplicate key value violates unique constraint "savrun_agent_run_configs_version_agent"$/);

  const patched = await u.call('PATCH', 'savrun_threads', `id=eq.${thread.id}&select=id,title`, { title: 'Nuevo título' });
  assert.deepEqual(patched.body, [{ id: thread.id, title: 'Nuevo título' }]);
  const noMatch = await u.call('PATCH', 'savrun_threads', 'id=eq.00000000-0000-4000-8000-000000000000', { title: 'x' });
  assert.equal(noMatch.status, 200);
  assert.deepEqual(noMatch.body, []);
  const guard = await u.call('PATCH', 'savrun_threads', '', { title: 'todo' });
  assert.equal(guard.status, 400, 'a write without a filter is refused');

  const juntaList = 'id,project_id,title,mode,source,started_at,duration_s,participants,device_id,created_at,chat_key:metrics->>chat_key';
  const j = await u.call('POST', 'savrun_juntas', `select=${juntaList}`, {
    project_id: thread.project_id, mode: 'archivo', title: 'Junta', metrics: { chat_key: 'abc' }, transcript: [{ t: 1 }],
  });
  assert.equal(j.status, 201, JSON.stringify(j.body));
  assert.equal(j.body[0].chat_key, 'abc');
  assert.equal('transcript' in j.body[0], false);
});

test('errors keep the real layer\'s codes and texts', async () => {
  const u = await backend.user('errores');
  const badColumn = await u.call('POST', 'savrun_projects', '', { name: 'x', path: '/x', nope: 1 });
  assert.equal(badColumn.status, 400);
  assert.deepEqual(badColumn.body, {
    code: 'PGRST204', details: null, hint: null,
    message: "Could not find the 'nope' column of 'savrun_projects' in the schema cache",
  });
  const noFunction = await u.rpc('savrun_nada', { a: 1 });
  assert.equal(noFunction.status, 404);
  assert.equal(noFunction.body.code, 'PGRST202');
  assert.equal(noFunction.body.message, 'Could not find the function public.savrun_nada(a) in the schema cache');
  const wrongArgs = await u.rpc('savrun_message_steps', { id: 'x' });
  assert.equal(wrongArgs.body.code, 'PGRST202');
  const raised = await u.rpc('savrun_org_accept', { invite: '00000000-0000-4000-8000-000000000000' });
  assert.equal(raised.status, 400);
  assert.deepEqual(raised.body, { code: 'P0001', details: null, hint: null, message: 'Invitación no encontrada' });
  const notFound = await u.rpc('savrun_activate_team_version', {
    team: '00000000-0000-4000-8000-000000000000', version: '00000000-0000-4000-8000-000000000000',
  });
  assert.equal(notFound.body.code, 'P0002');
  assert.equal(notFound.body.message, 'Equipo no encontrado');
  const badJson = await fetch(`${backend.url}/rest/v1/savrun_projects`, {
    method: 'POST', headers: { apikey: backend.anonKey, Authorization: `Bearer ${u.token}`, 'Content-Type': 'application/json' }, body: '{',
  });
  assert.equal(badJson.status, 400);
  assert.equal((await badJson.json()).code, 'PGRST102');
  for (const query of ['select=id,savrun_threads(title)', 'name=zz.1', 'or=(name.eq.1']) {
    const unsupported = await u.call('GET', 'savrun_projects', query);
    assert.equal(unsupported.status, 400, query);
    assert.equal(unsupported.body.code, 'PGRST100', query);
  }
  const expired = await backend.rest('x.y.z', 'GET', 'savrun_projects', 'select=id');
  assert.equal(expired.status, 401);
  assert.equal(expired.body.code, 'PGRST301');
});

test('functions answer arrays, scalars, rows or nothing as they are declared', async () => {
  const u = await backend.user('funciones');
  const set = await u.rpc('savrun_buscar', { buscar: 'nada que encontrar' });
  assert.deepEqual(set.body, []);
  const scalar = await u.rpc('savrun_org_create', { org_name: 'Org' });
  assert.match(scalar.body, /^[0-9a-f-]{36}$/);
  const array = await u.rpc('savrun_legacy_paths', {});
  assert.deepEqual(array.body, []);
  const team = (await u.call('POST', 'savrun_agent_teams', '', { dornell_id: unique('t-'), name: 'T' })).body[0];
  const row = await u.rpc('savrun_add_team_version_with_configs', { team: team.id, contract: {}, digest: 'd'.repeat(64), configs: [] });
  assert.equal(row.body.team_id, team.id);
  const nothing = await u.rpc('savrun_activate_team_version', { team: team.id, version: row.body.id });
  assert.equal(nothing.status, 204);
  assert.equal(nothing.body, null);
});
