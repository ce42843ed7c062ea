#!/usr/bin/env node
'use strict';
// Stand-in for a backend of the Supabase kind, for tests only: a loopback HTTP server
// with the gateway's key check, the authentication service (/auth/v1/) and the REST
// layer (/rest/v1/) over a real PostgreSQL that holds db/schema.sql.
//
//   node server.js --pg "<libpq connection string>" [--port N] [--jwt-secret S]
//
// Once listening it prints one JSON line on standard output:
//   {"url", "anonKey", "serviceKey", "publishableKey", "jwtSecret"}
// Test-only endpoints (no key needed): GET/DELETE /__test/mailbox[?email=],
// GET/POST /__test/settings, POST /__test/oauth, GET/DELETE /__test/rest (the
// last 1,000 REST requests, "METHOD /rest/v1/table?query").
const http = require('node:http');
const crypto = require('node:crypto');
const { Pool } = require('pg');
const jwt = require('./jwt');
const rest = require('./rest');
const { AuthService } = require('./auth');

function parseArgs(argv) {
  const args = { port: 0, pg: process.env.SAVRUN_TEST_PG, secret: null };
  for (let i = 0; i < argv.length; i += 1) {
    const next = () => {
      i += 1;
      if (i >= argv.length) throw new Error(`missing value after ${argv[i - 1]}`);
      return argv[i];
    };
    if (argv[i] === '--pg') args.pg = next();
    else if (argv[i] === '--port') args.port = Number(next());
    else if (argv[i] === '--jwt-secret') args.secret = next();
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.pg) throw new Error('no database: pass --pg "<connection string>" or set SAVRUN_TEST_PG');
  return args;
}

// "host=/tmp/x port=5432 user=postgres dbname=postgres" → pg client options.
function parseConninfo(text) {
  const out = {};
  const re = /(\w+)\s*=\s*('(?:[^'\\]|\\.)*'|\S+)/g;
  let m;
  while ((m = re.exec(text)) !== null) {
    let v = m[2];
    if (v.startsWith("'")) v = v.slice(1, -1).replace(/\\(.)/g, '$1');
    out[m[1]] = v;
  }
  return {
    host: out.host, port: out.port ? Number(out.port) : undefined, user: out.user,
    database: out.dbname, password: out.password,
  };
}

function send(res, status, body, headers = {}) {
  const text = body == null ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  const h = { ...headers };
  if (text !== '') h['Content-Type'] = 'application/json; charset=utf-8';
  h['Content-Length'] = Buffer.byteLength(text);
  res.writeHead(status, h);
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// Routes of the authentication service that the gateway lets through without a key.
const OPEN_AUTH = new Set(['/auth/v1/verify', '/auth/v1/callback', '/auth/v1/authorize']);

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const secret = args.secret ?? crypto.randomBytes(32).toString('base64url');
  const pgOptions = parseConninfo(args.pg);
  const adminPool = new Pool({ ...pgOptions, max: 4 });
  const restPool = new Pool({ ...pgOptions, user: 'authenticator', max: 10 });
  for (const pool of [adminPool, restPool]) pool.on('error', () => {});

  const now = Math.floor(Date.now() / 1000);
  const tenYears = 10 * 365 * 24 * 3600;
  const anonKey = jwt.sign({ iss: 'savrun-standin', role: 'anon', iat: now, exp: now + tenYears }, secret);
  const serviceKey = jwt.sign({ iss: 'savrun-standin', role: 'service_role', iat: now, exp: now + tenYears }, secret);
  const publishableKey = `sb_publishable_${crypto.randomBytes(24).toString('base64url').slice(0, 31)}`;
  const keyRoles = new Map([[anonKey, 'anon'], [publishableKey, 'anon'], [serviceKey, 'service_role']]);

  let auth = null;
  const log = process.env.SAVRUN_STANDIN_LOG === '1';
  const restRequests = [];

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    const qs = req.url.includes('?') ? req.url.slice(req.url.indexOf('?') + 1) : '';
    try {
      const raw = await readBody(req);
      if (log) process.stderr.write(`${req.method} ${req.url} ${raw.slice(0, 300)}\n`);
      let body;
      if (raw.trim() !== '') {
        try {
          body = JSON.parse(raw);
        } catch (e) {
          if (path.startsWith('/rest/')) {
            return send(res, 400, { code: 'PGRST102', details: null, hint: null, message: 'Empty or invalid json' });
          }
          return send(res, 400, { code: 400, error_code: 'bad_json', msg: `Could not parse request body as JSON: ${e.message}` });
        }
      }

      if (path.startsWith('/__test/')) return testEndpoint(req.method, path, url, body, res);

      const isRest = path.startsWith('/rest/v1/');
      const isAuth = path.startsWith('/auth/v1/');
      if (isRest) {
        restRequests.push(`${req.method} ${path}${qs ? `?${qs}` : ''}`);
        if (restRequests.length > 1000) restRequests.shift();
      }
      if (!isRest && !isAuth) return send(res, 404, { message: 'no Route matched with those values' });

      if (!(isAuth && OPEN_AUTH.has(path))) {
        const key = req.headers.apikey ?? url.searchParams.get('apikey');
        if (!key) return send(res, 401, { message: 'No API key found in request' });
        if (!keyRoles.has(key)) {
          return send(res, 401, { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' });
        }
      }

      if (isAuth) {
        const a = await auth.handle(req.method, path, url.searchParams, req.headers, body);
        return send(res, a.status, a.body, a.headers ?? {});
      }

      const caller = restCaller(req.headers);
      if (caller.failure) return send(res, caller.failure.status, caller.failure.body, caller.failure.headers);
      const r = await rest.handle(restPool, caller, req.method, path, qs, req.headers, body);
      return send(res, r.status, r.body, r.headers ?? {});
    } catch (err) {
      process.stderr.write(`stand-in: ${req.method} ${req.url}: ${err.stack ?? err}\n`);
      return send(res, 500, { code: 'XX000', details: null, hint: null, message: String(err.message ?? err) });
    }
  });

  // The role and claims the REST layer runs a request with.
  function restCaller(headers) {
    const m = /^Bearer (.+)$/i.exec(headers.authorization ?? '');
    const token = m ? m[1].trim() : null;
    if (!token || token === publishableKey) {
      const role = keyRoles.get(headers.apikey) ?? 'anon';
      return { role, claims: { role } };
    }
    const v = jwt.verify(token, secret);
    if (v.error) {
      return {
        failure: {
          status: 401,
          headers: { 'WWW-Authenticate': `Bearer error="invalid_token", error_description="${v.error}"` },
          body: { code: v.expired ? 'PGRST303' : 'PGRST301', details: null, hint: null, message: v.error },
        },
      };
    }
    const role = v.claims.role;
    if (!['anon', 'authenticated', 'service_role'].includes(role)) {
      return { failure: { status: 401, body: { code: 'PGRST301', details: null, hint: null, message: `role "${role}" is not allowed` } } };
    }
    return { role, claims: v.claims };
  }

  function testEndpoint(method, path, url, body, res) {
    if (path === '/__test/rest' && method === 'GET') return send(res, 200, restRequests);
    if (path === '/__test/rest' && method === 'DELETE') {
      restRequests.length = 0;
      return send(res, 204, null);
    }
    if (path === '/__test/mailbox' && method === 'GET') {
      const email = (url.searchParams.get('email') ?? '').trim().toLowerCase();
      return send(res, 200, auth.mailbox.filter((m) => !email || m.to === email));
    }
    if (path === '/__test/mailbox' && method === 'DELETE') {
      auth.mailbox.length = 0;
      return send(res, 204, null);
    }
    if (path === '/__test/settings' && method === 'GET') return send(res, 200, auth.settings);
    if (path === '/__test/settings' && method === 'POST') {
      const b = body ?? {};
      for (const [k, v] of Object.entries(b)) {
        if (!(k in auth.settings)) return send(res, 400, { message: `unknown setting ${k}` });
        auth.settings[k] = k === 'external' ? { ...auth.settings.external, ...v } : v;
      }
      return send(res, 200, auth.settings);
    }
    if (path === '/__test/oauth' && method === 'POST') {
      const b = body ?? {};
      if (typeof b.provider !== 'string') return send(res, 400, { message: 'provider is required' });
      const { provider, ...who } = b;
      auth.oauth[provider] = who;
      return send(res, 200, auth.oauth[provider]);
    }
    return send(res, 404, { message: 'no such test endpoint' });
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(args.port, '127.0.0.1', resolve);
  });
  const baseUrl = `http://127.0.0.1:${server.address().port}`;
  auth = new AuthService({ pool: adminPool, secret, baseUrl });

  const stop = () => {
    server.close();
    Promise.allSettled([adminPool.end(), restPool.end()]).then(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);

  process.stdout.write(`${JSON.stringify({ url: baseUrl, anonKey, serviceKey, publishableKey, jwtSecret: secret })}\n`);
}

main().catch((err) => {
  process.stderr.write(`stand-in: ${err.stack ?? err}\n`);
  process.exit(1);
});
