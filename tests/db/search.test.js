'use strict';
// History search through savrun_buscar, with the caller's rights.
const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBackend, unique } = require('./helpers');

const backend = sharedBackend();

async function history(user) {
  const p = (await user.call('POST', 'savrun_projects', '', { name: 'P', path: `/srv/${unique('p')}`, device_id: 'e1' })).body[0];
  const t = (await user.call('POST', 'savrun_threads', '', { project_id: p.id, title: 'Migración de facturas' })).body[0];
  return { project: p, thread: t };
}

const search = (user, args) => user.rpc('savrun_buscar', args);

test('a search of one character finds nothing', async () => {
  const u = await backend.user('busca');
  const { thread } = await history(u);
  await u.call('POST', 'savrun_messages', '', { thread_id: thread.id, kind: 'user', content: 'a b c facturas' });
  for (const buscar of ['a', ' a ', '']) {
    const r = await search(u, { buscar });
    assert.equal(r.status, 200);
    assert.deepEqual(r.body, [], JSON.stringify(buscar));
  }
});

test('at most 100 rows come back, and at least one', async () => {
  const u = await backend.user('busca');
  const { thread } = await history(u);
  const rows = Array.from({ length: 120 }, (_, i) => ({ thread_id: thread.id, kind: 'agent', content: `informe trimestral número ${i}` }));
  const added = await u.call('POST', 'savrun_messages', 'select=id', rows);
  assert.equal(added.body.length, 120);

  const many = await search(u, { buscar: 'trimestral', max_filas: 500 });
  assert.equal(many.body.length, 100);
  const none = await search(u, { buscar: 'trimestral', max_filas: 0 });
  assert.equal(none.body.length, 1);
  const byDefault = await search(u, { buscar: 'trimestral' });
  assert.equal(byDefault.body.length, 40);
});

test('routing notes and system notices are never found', async () => {
  const u = await backend.user('busca');
  const { thread } = await history(u);
  const ids = {};
  for (const kind of ['route', 'system', 'user', 'handoff']) {
    const m = await u.call('POST', 'savrun_messages', '', { thread_id: thread.id, kind, content: `despliegue del servidor (${kind})` });
    ids[kind] = m.body[0].id;
  }
  const r = await search(u, { buscar: 'despliegue', tipos: ['mensaje'] });
  assert.deepEqual(r.body.map((h) => h.id).sort(), [ids.user, ids.handoff].sort());
  assert.ok(r.body.every((h) => h.titulo === 'Migración de facturas' && h.thread_id === thread.id));
});

test('a word preceded by "-" excludes the texts that contain it', async () => {
  const u = await backend.user('busca');
  const { project } = await history(u);
  await u.call('POST', 'savrun_memory', '', [
    { project_id: project.id, kind: 'hecho', text: 'la palabra clave del proyecto' },
    { project_id: project.id, kind: 'hecho', text: 'otra palabra distinta' },
  ]);
  const r = await search(u, { buscar: 'palabra -otra' });
  assert.deepEqual(r.body.map((h) => [h.tipo, h.thread_id]), [['memoria', null]]);
  assert.match(r.body[0].fragmento, /\uE000palabra\uE001/);
  assert.match(r.body[0].fragmento, /clave/);
  // A word the Spanish configuration keeps ("clave") and one it drops ("otra") both exclude.
  const other = await search(u, { buscar: 'palabra -clave' });
  assert.deepEqual(other.body.map((h) => h.fragmento.replace(/[\uE000\uE001]/g, '')), ['otra palabra distinta']);
  const quoted = await search(u, { buscar: '"palabra distinta" -proyecto' });
  assert.equal(quoted.body.length, 1);
});

test('each user finds only their own history, by kind and project', async () => {
  const a = await backend.user('ana');
  const b = await backend.user('beto');
  const ha = await history(a);
  await a.call('POST', 'savrun_decisions', '', { project_id: ha.project.id, code: 'D-1', title: 'Usar colas de facturas', proposed_by: 'claude' });
  await a.call('POST', 'savrun_artifacts', '', { project_id: ha.project.id, title: 'Resumen', content: 'facturas pendientes' });
  const hb = await history(b);

  const mine = await search(a, { buscar: 'facturas' });
  assert.deepEqual(mine.body.map((h) => h.tipo).sort(), ['decision', 'hilo', 'resultado']);
  const decision = mine.body.find((h) => h.tipo === 'decision');
  assert.equal(decision.titulo, 'D-1 · Usar colas de facturas');

  const theirs = await search(b, { buscar: 'facturas' });
  assert.deepEqual(theirs.body.map((h) => [h.tipo, h.id]), [['hilo', hb.thread.id]]);

  const onlyResults = await search(a, { buscar: 'facturas', tipos: ['resultado'], proyecto: ha.project.id });
  assert.deepEqual(onlyResults.body.map((h) => h.tipo), ['resultado']);
  const otherProject = await search(a, { buscar: 'facturas', proyecto: hb.project.id });
  assert.deepEqual(otherProject.body, []);
});
