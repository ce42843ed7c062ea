'use strict';
// Agent teams: versions follow their guard, contracts hold no secrets.
const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBackend, unique } = require('./helpers');

const backend = sharedBackend();
const DIGEST = 'ab'.repeat(32);

async function team(user) {
  const t = await user.call('POST', 'savrun_agent_teams', '', { dornell_id: unique('equipo-'), name: 'Equipo web' });
  assert.equal(t.status, 201, JSON.stringify(t.body));
  return t.body[0];
}

async function draft(user, teamId, contract = { agents: [] }) {
  const v = await user.call('POST', 'savrun_agent_team_versions', '', { team_id: teamId, contract, digest: DIGEST });
  assert.equal(v.status, 201, JSON.stringify(v.body));
  return v.body[0];
}

const status = async (user, id) => (await user.call('GET', 'savrun_agent_team_versions', `select=status&id=eq.${id}`)).body[0].status;

test('a new version starts as a draft and takes the next number', async () => {
  const u = await backend.user('equipos');
  const t = await team(u);
  const inForce = await u.call('POST', 'savrun_agent_team_versions', '', {
    team_id: t.id, contract: {}, digest: DIGEST, status: 'vigente',
  });
  assert.equal(inForce.status, 400);
  assert.equal(inForce.body.code, '23514');
  assert.equal(inForce.body.message, 'Una versión nueva empieza en borrador');

  const first = await draft(u, t.id);
  const seventh = await u.call('POST', 'savrun_agent_team_versions', '', {
    team_id: t.id, contract: {}, digest: DIGEST, number: 7, activated_at: new Date().toISOString(),
  });
  assert.equal(seventh.status, 201, JSON.stringify(seventh.body));
  assert.deepEqual([first.number, seventh.body[0].number], [1, 2]);
  assert.equal(seventh.body[0].activated_at, null);
  assert.equal(seventh.body[0].created_by, u.id);
});

test('contracts are refused when a key at any depth names a secret, never for a text value', async () => {
  const u = await backend.user('equipos');
  const t = await team(u);
  const nested = await u.call('POST', 'savrun_agent_team_versions', '', {
    team_id: t.id, digest: DIGEST, contract: { agents: [{ id: 'dev', settings: { apiKey: 'x' } }] },
  });
  assert.equal(nested.status, 400);
  assert.equal(nested.body.code, '23514');
  assert.match(nested.body.message, /savrun_agent_team_versions_contract_no_secrets/);

  const mention = await u.call('POST', 'savrun_agent_team_versions', '', {
    team_id: t.id, digest: DIGEST, contract: { agents: [{ id: 'dev', notes: 'nunca pidas el password del usuario' }] },
  });
  assert.equal(mention.status, 201, JSON.stringify(mention.body));
});

test('key names that name a secret, and look-alikes that do not', async () => {
  const u = await backend.user('equipos');
  const cases = [
    ['apiKey', true], ['apiKey2', true], ['x-api-key', true], ['DBPassword', true], ['client_secret', true],
    ['clave_privada', true], ['GITHUBTOKEN', true], ['myapikey', true], ['Authorization', true],
    ['contraseña', true], ['llave de api', true], ['access_keys', true], ['passphrase', true],
    ['tokenizer', false], ['secretary', false], ['name', false], ['keyboard', false], ['monkey', false],
    ['description', false], ['tokens_count', true],
  ];
  for (const [key, named] of cases) {
    const r = await u.rpc('savrun_secret_key_name', { key });
    assert.equal(r.body, named, key);
  }
});

test('more than 50 variable names, or a name that starts with a digit, are refused', async () => {
  const u = await backend.user('equipos');
  const t = await team(u);
  const v = await draft(u, t.id);
  const config = (env_keys, agent_id) => u.call('POST', 'savrun_agent_run_configs', '', {
    version_id: v.id, agent_id, engine: 'claude', env_keys,
  });
  const names = (n) => Array.from({ length: n }, (_, i) => `VAR_${i}`);

  const tooMany = await config(names(51), 'dev');
  assert.equal(tooMany.status, 400);
  assert.match(tooMany.body.message, /savrun_agent_run_configs_env_keys_check/);
  const digit = await config(['1TOKEN'], 'dev');
  assert.equal(digit.status, 400);
  const fifty = await config(names(50), 'dev');
  assert.equal(fifty.status, 201, JSON.stringify(fifty.body));
});

test('activating a retired version retires the one in force', async () => {
  const u = await backend.user('equipos');
  const t = await team(u);
  const v1 = await draft(u, t.id);
  const v2 = await draft(u, t.id);

  const a1 = await u.rpc('savrun_activate_team_version', { team: t.id, version: v1.id });
  assert.equal(a1.status, 204, JSON.stringify(a1.body));
  await u.rpc('savrun_activate_team_version', { team: t.id, version: v2.id });
  assert.deepEqual([await status(u, v1.id), await status(u, v2.id)], ['retirada', 'vigente']);

  const back = await u.rpc('savrun_activate_team_version', { team: t.id, version: v1.id });
  assert.equal(back.status, 204, JSON.stringify(back.body));
  assert.deepEqual([await status(u, v1.id), await status(u, v2.id)], ['vigente', 'retirada']);
  const row = (await u.call('GET', 'savrun_agent_team_versions', `select=activated_by,retired_at&id=eq.${v1.id}`)).body[0];
  assert.deepEqual(row, { activated_by: u.id, retired_at: null });

  // Already in force: nothing changes.
  const again = await u.rpc('savrun_activate_team_version', { team: t.id, version: v1.id });
  assert.equal(again.status, 204);
  assert.deepEqual([await status(u, v1.id), await status(u, v2.id)], ['vigente', 'retirada']);
});

test('only a draft changes; a version in force or retired goes only with its team', async () => {
  const u = await backend.user('equipos');
  const t = await team(u);
  const v = await draft(u, t.id);
  const cfg = await u.call('POST', 'savrun_agent_run_configs', '', { version_id: v.id, agent_id: 'dev', engine: 'codex', model: 'gpt-5' });
  assert.equal(cfg.status, 201, JSON.stringify(cfg.body));
  await u.rpc('savrun_activate_team_version', { team: t.id, version: v.id });

  const edit = await u.call('PATCH', 'savrun_agent_team_versions', `id=eq.${v.id}`, { contract: { agents: [1] } });
  assert.equal(edit.body.message, 'Solo un borrador cambia su contrato o su digest');
  const cfgEdit = await u.call('PATCH', 'savrun_agent_run_configs', `version_id=eq.${v.id}`, { model: 'otro' });
  assert.equal(cfgEdit.body.message, 'Solo cambia la configuración de un borrador');
  const back = await u.call('PATCH', 'savrun_agent_team_versions', `id=eq.${v.id}`, { status: 'borrador' });
  assert.equal(back.body.message, 'Una versión no pasa de vigente a borrador');
  const del = await u.call('DELETE', 'savrun_agent_team_versions', `id=eq.${v.id}`);
  assert.equal(del.body.message, 'Una versión vigente o retirada solo se borra con su equipo');

  const copy = await u.rpc('savrun_duplicate_team_version', { team: t.id, source: v.id });
  assert.equal(copy.status, 200, JSON.stringify(copy.body));
  assert.equal(copy.body.status, 'borrador');
  assert.equal(copy.body.number, 2);
  const copied = await u.call('GET', 'savrun_agent_run_configs', `select=agent_id,engine,model&version_id=eq.${copy.body.id}`);
  assert.deepEqual(copied.body, [{ agent_id: 'dev', engine: 'codex', model: 'gpt-5' }]);

  const gone = await u.call('DELETE', 'savrun_agent_teams', `id=eq.${t.id}`);
  assert.equal(gone.status, 200, JSON.stringify(gone.body));
  const left = await u.call('GET', 'savrun_agent_team_versions', `select=id&team_id=eq.${t.id}`);
  assert.deepEqual(left.body, []);
});

test('a version with configurations is created whole or not at all', async () => {
  const u = await backend.user('equipos');
  const t = await team(u);
  const made = await u.rpc('savrun_add_team_version_with_configs', {
    team: t.id, contract: { agents: [] }, digest: DIGEST,
    configs: [{ agent_id: 'dev', engine: 'claude', effort: 'high' }, { agent_id: 'qa', engine: 'ollama', env_keys: ['OLLAMA_HOST'] }],
  });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  const cfgs = await u.call('GET', 'savrun_agent_run_configs', `select=agent_id,terminal,env_keys&version_id=eq.${made.body.id}&order=agent_id.asc`);
  assert.deepEqual(cfgs.body, [{ agent_id: 'dev', terminal: 'none', env_keys: [] }, { agent_id: 'qa', terminal: 'none', env_keys: ['OLLAMA_HOST'] }]);

  const broken = await u.rpc('savrun_add_team_version_with_configs', {
    team: t.id, contract: {}, digest: DIGEST, configs: [{ agent_id: 'dev', engine: 'claude' }, { agent_id: 'qa', engine: 'gpt' }],
  });
  assert.equal(broken.status, 400);
  const versions = await u.call('GET', 'savrun_agent_team_versions', `select=number&team_id=eq.${t.id}`);
  assert.deepEqual(versions.body, [{ number: 1 }]);

  const notList = await u.rpc('savrun_add_team_version_with_configs', { team: t.id, contract: {}, digest: DIGEST, configs: {} });
  assert.equal(notList.body.message, 'La configuración debe ser un arreglo');
});

test('a thread takes only a team of the same account, and a bound team is not deleted', async () => {
  const a = await backend.user('ana');
  const b = await backend.user('beto');
  const teamB = await team(b);
  const p = (await a.call('POST', 'savrun_projects', '', { name: 'P', path: `/srv/${unique('p')}`, device_id: 'e1' })).body[0];
  const foreign = await a.call('POST', 'savrun_threads', '', { project_id: p.id, agent_team_id: teamB.id });
  assert.equal(foreign.status, 409);
  assert.equal(foreign.body.code, '23503');

  const teamA = await team(a);
  const bound = await a.call('POST', 'savrun_threads', '', { project_id: p.id, agent_team_id: teamA.id });
  assert.equal(bound.status, 201, JSON.stringify(bound.body));
  const del = await a.call('DELETE', 'savrun_agent_teams', `id=eq.${teamA.id}`);
  assert.equal(del.status, 409);
  assert.equal(del.body.code, '23503');
});
