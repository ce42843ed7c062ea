'use strict';
// Shared fixtures of the backend tests: the stand-in that with-backend.sh started,
// extra stand-ins over databases of their own, users with real sessions, and calls
// shaped the way the application's REST executor sends them.
const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const path = require('node:path');
const { createRequire } = require('node:module');

const root = path.resolve(__dirname, '../..');
const standinDir = path.join(root, 'tests/fakes/supabase');
const { Client } = createRequire(path.join(standinDir, 'package.json'))('pg');

function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through tests/db/run.sh`);
  return value;
}

const unique = (prefix) => `${prefix}${crypto.randomBytes(5).toString('hex')}`;

// A superuser connection to a database of the test cluster (the operator's console).
async function sql(text, params = [], database = null) {
  const conninfo = requireEnv('SAVRUN_TEST_PG') + (database ? ` dbname=${database}` : '');
  const opts = {};
  for (const m of conninfo.matchAll(/(\w+)=(\S+)/g)) opts[m[1]] = m[2];
  const client = new Client({ host: opts.host, port: Number(opts.port), user: opts.user, database: opts.dbname });
  await client.connect();
  try {
    return await client.query(text, params);
  } finally {
    await client.end();
  }
}

function psqlFile(file, database, extra = []) {
  const conninfo = `${requireEnv('SAVRUN_TEST_PG')} dbname=${database}`;
  execFileSync('psql', [conninfo, '-X', '-q', '-v', 'ON_ERROR_STOP=1', ...extra, '-f', file], { stdio: 'pipe' });
}

async function createDatabase(name) {
  await sql(`create database ${name}`);
  psqlFile(path.join(standinDir, 'prelude.sql'), name);
}

class Backend {
  constructor({ url, anonKey, serviceKey, publishableKey }) {
    this.url = url;
    this.anonKey = anonKey;
    this.serviceKey = serviceKey;
    this.publishableKey = publishableKey;
  }

  async http(method, urlPath, { body, headers = {} } = {}) {
    const init = { method, headers: { apikey: this.anonKey, ...headers }, redirect: 'manual' };
    if (body !== undefined) {
      init.body = JSON.stringify(body);
      init.headers['Content-Type'] = 'application/json';
    }
    const res = await fetch(`${this.url}${urlPath}`, init);
    const text = await res.text();
    let json = null;
    if (text.trim() !== '') {
      try {
        json = JSON.parse(text);
      } catch {
        json = text;
      }
    }
    return { status: res.status, body: json, headers: res.headers };
  }

  auth(method, authPath, body, bearer) {
    const headers = bearer ? { Authorization: `Bearer ${bearer}` } : {};
    return this.http(method, `/auth/v1/${authPath}`, { body, headers });
  }

  // As the application's REST executor: every write asks for its rows back, a POST
  // with on_conflict merges duplicates, the count flag asks for an exact count.
  rest(token, method, table, query = '', body = undefined, { count = false } = {}) {
    let prefer = 'return=representation';
    if (count) prefer = 'return=representation,count=exact';
    else if (method === 'POST' && query.split('&').some((p) => p.startsWith('on_conflict='))) {
      prefer = 'return=representation,resolution=merge-duplicates';
    }
    const headers = { Prefer: prefer };
    if (token) headers.Authorization = `Bearer ${token}`;
    const q = query ? `?${query}` : '';
    return this.http(method, `/rest/v1/${table}${q}`, { body, headers });
  }

  async mailbox(email) {
    const r = await this.http('GET', `/__test/mailbox?email=${encodeURIComponent(email)}`);
    return r.body;
  }

  settings(changes) {
    return this.http('POST', '/__test/settings', { body: changes });
  }

  // A confirmed user with a live session.
  async user(label = 'user', { name } = {}) {
    const email = `${unique(label)}@example.test`;
    const password = `pw-${crypto.randomBytes(6).toString('hex')}`;
    const created = await this.auth('POST', 'admin/users',
      { email, password, email_confirm: true, user_metadata: { name: name ?? label } }, this.serviceKey);
    if (created.status !== 200) throw new Error(`admin/users: ${JSON.stringify(created.body)}`);
    const s = await this.auth('POST', 'token?grant_type=password', { email, password });
    if (s.status !== 200) throw new Error(`sign-in: ${JSON.stringify(s.body)}`);
    const backend = this;
    return {
      id: s.body.user.id,
      email,
      password,
      token: s.body.access_token,
      session: s.body,
      call(method, table, query, body, opts) {
        return backend.rest(this.token, method, table, query, body, opts);
      },
      rpc(fn, args = {}) {
        return backend.rest(this.token, 'POST', `rpc/${fn}`, '', args);
      },
    };
  }
}

function sharedBackend() {
  return new Backend({
    url: requireEnv('SAVRUN_TEST_BACKEND_URL'),
    anonKey: requireEnv('SAVRUN_TEST_ANON_KEY'),
    serviceKey: requireEnv('SAVRUN_TEST_SERVICE_KEY'),
    publishableKey: requireEnv('SAVRUN_TEST_PUBLISHABLE_KEY'),
  });
}

// Another stand-in over a database of its own. stop() ends it.
async function ownBackend({ schema = true, prepare = null } = {}) {
  const database = unique('t_');
  await createDatabase(database);
  if (schema) psqlFile(path.join(root, 'db/schema.sql'), database, ['-1']);
  if (prepare) await prepare(database);
  // The database is ready: the stand-in only has to serve it.
  const args = ['--database', database, '--no-schema'];
  const child = spawn(requireEnv('SAVRUN_TEST_SPAWN_BACKEND'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let errText = '';
  child.stderr.on('data', (d) => { errText += d; });
  const ready = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve(JSON.parse(out.slice(0, nl)));
    });
    child.on('exit', (code) => reject(new Error(`stand-in exited with ${code}: ${errText}`)));
  });
  const backend = new Backend(ready);
  backend.database = database;
  backend.stop = () => new Promise((resolve) => {
    child.removeAllListeners('exit');
    child.on('exit', resolve);
    child.kill('SIGTERM');
  });
  return backend;
}

module.exports = { root, standinDir, sql, psqlFile, createDatabase, unique, Backend, sharedBackend, ownBackend };
