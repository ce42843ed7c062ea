#!/usr/bin/node
// A stand-in for the backend vendor's command-line tool, copied by a test
// into the tools folder as "supabase". What it does comes from "fake.json"
// beside it (the tool's environment is cut down, so a file is the only way
// in):
//   {"start": "ok" | "fail" | "hang", "lines": ["..."],
//    "status": "<text printed by status -o json>", "statusExit": 0}
// "start" talks to the engine named by DOCKER_HOST with real Engine API
// calls: it creates (or finds) the project's network and database container,
// published on 0.0.0.0 for the proxy to bind to the loopback address, and
// starts it. Its lines carry carriage returns and colour escapes as the real
// tool's progress does. "hang" also starts a child that never ends.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');

const here = path.dirname(fs.realpathSync(process.argv[1]));
let config = {};
try { config = JSON.parse(fs.readFileSync(path.join(here, 'fake.json'), 'utf8')); } catch (_) { /* defaults */ }
const args = process.argv.slice(2);
const project = 'savrun-local';
const network = `supabase_network_${project}`;

function api(method, target, body) {
  const socketPath = (process.env.DOCKER_HOST || '').replace(/^unix:\/\//, '');
  return new Promise((resolve, reject) => {
    const text = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request({ socketPath, method, path: `/v1.41${target}`,
      headers: text ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } : {} }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => {
        const raw = Buffer.concat(parts).toString('utf8');
        resolve({ status: res.statusCode, body: raw ? JSON.parse(raw) : null });
      });
    });
    req.on('error', reject);
    if (text) req.write(text);
    req.end();
  });
}

async function start() {
  for (const line of config.lines || []) process.stdout.write(line);
  process.stdout.write('\x1b[32mStarting database...\x1b[0m\r\n');
  process.stderr.write('Pulling images...\r50%\r100%\n');
  if (config.start === 'fail') process.exit(1);
  if (config.start === 'hang') {
    spawn('/bin/sleep', ['1000'], { stdio: 'ignore' });
    setInterval(() => {}, 1000);
    return;
  }
  const filters = encodeURIComponent(JSON.stringify({ label: [`com.supabase.cli.project=${project}`] }));
  const nets = await api('GET', '/networks');
  if (!(nets.body || []).some((n) => n.Name === network)) {
    await api('POST', '/networks/create', { Name: network, Driver: 'bridge', Labels: { 'com.supabase.cli.project': project } });
  }
  const listed = await api('GET', `/containers/json?all=1&filters=${filters}`);
  let db = (listed.body || []).find((c) => (c.Names || []).includes(`/supabase_db_${project}`));
  if (!db) {
    const created = await api('POST', `/containers/create?name=supabase_db_${project}`, {
      Image: 'public.ecr.aws/supabase/postgres:17.4.1',
      Labels: { 'com.supabase.cli.project': project },
      HostConfig: { NetworkMode: network, PortBindings: { '5432/tcp': [{ HostIp: '0.0.0.0', HostPort: '55322' }] } },
    });
    if (created.status !== 201) {
      process.stderr.write(`create refused: ${JSON.stringify(created.body)}\n`);
      process.exit(1);
    }
    db = { Id: created.body.Id };
  }
  const started = await api('POST', `/containers/${db.Id}/start`);
  if (started.status >= 400) {
    process.stderr.write(`start refused: ${JSON.stringify(started.body)}\n`);
    process.exit(1);
  }
  process.stdout.write('Started supabase local development setup.\n');
}

if (args[0] === '--version') {
  process.stdout.write('2.102.0\n');
} else if (args[0] === 'start') {
  start().catch((err) => { process.stderr.write(`${err.message}\n`); process.exit(1); });
} else if (args[0] === 'status') {
  process.stdout.write(config.status !== undefined ? config.status
    : JSON.stringify({ API_URL: 'http://127.0.0.1:55321', PUBLISHABLE_KEY: 'sb_publishable_FakeLocalKey_abcdefghijklmnop' }));
  process.exit(config.statusExit || 0);
} else {
  process.stderr.write(`unknown command: ${args.join(' ')}\n`);
  process.exit(1);
}
