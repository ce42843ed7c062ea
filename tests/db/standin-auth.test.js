'use strict';
// The authentication side of the stand-in: the paths, bodies and answers the
// application's account commands use.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { ownBackend, unique } = require('./helpers');

let backend;
before(async () => {
  backend = await ownBackend();
});
after(async () => {
  await backend.stop();
});

const email = (label) => `${unique(label)}@example.test`;
const lastCode = async (address) => {
  const mail = await backend.mailbox(address);
  assert.ok(mail.length > 0, `no mail for ${address}`);
  return mail[mail.length - 1].code;
};

test('health and settings need the gateway key', async () => {
  const health = await backend.auth('GET', 'health');
  assert.equal(health.status, 200);
  const pub = await backend.http('GET', '/auth/v1/health', { headers: { apikey: backend.publishableKey } });
  assert.equal(pub.status, 200);
  const wrong = await backend.http('GET', '/auth/v1/health', { headers: { apikey: 'sb_publishable_otro' } });
  assert.equal(wrong.status, 401);
  const settings = await backend.auth('GET', 'settings');
  assert.equal(settings.body.external.google, false);
  await backend.settings({ external: { google: true } });
  assert.equal((await backend.auth('GET', 'settings')).body.external.google, true);
  await backend.settings({ external: { google: false } });
});

test('sign-up with immediate session, then password sign-in and its refusals', async () => {
  const address = email('Ana');
  const stored = address.toLowerCase();
  const up = await backend.auth('POST', 'signup', { email: `  ${address.toUpperCase()}`, password: 'secreto-1', data: { name: 'Ana' } });
  assert.equal(up.status, 200, JSON.stringify(up.body));
  assert.equal(typeof up.body.access_token, 'string');
  assert.equal(up.body.user.email, stored);
  assert.equal(up.body.user.user_metadata.name, 'Ana');
  assert.ok(Math.abs(Date.parse(up.body.user.email_confirmed_at) - Date.parse(up.body.user.last_sign_in_at)) < 16000);

  const again = await backend.auth('POST', 'signup', { email: address, password: 'secreto-1' });
  assert.equal(again.status, 422);
  assert.match(again.body.msg, /already registered/);

  const inOk = await backend.auth('POST', 'token?grant_type=password', { email: stored, password: 'secreto-1' });
  assert.equal(inOk.status, 200);
  assert.equal(inOk.body.user.id, up.body.user.id);
  assert.ok(inOk.body.expires_at > Date.now() / 1000);
  const bad = await backend.auth('POST', 'token?grant_type=password', { email: address, password: 'otra' });
  assert.equal(bad.status, 400);
  assert.equal(bad.body.msg, 'Invalid login credentials');
  const weak = await backend.auth('POST', 'signup', { email: email('debil'), password: '123' });
  assert.equal(weak.status, 422);
  assert.match(weak.body.msg, /^Password should be/);
});

test('sign-up that needs confirmation, confirmed with the e-mailed code', async () => {
  await backend.settings({ autoconfirm: false });
  try {
    const address = email('beto');
    const up = await backend.auth('POST', 'signup', { email: address, password: 'secreto-2', data: { name: 'Beto' } });
    assert.equal(up.status, 200);
    assert.equal(up.body.access_token, undefined);
    const early = await backend.auth('POST', 'token?grant_type=password', { email: address, password: 'secreto-2' });
    assert.equal(early.body.msg, 'Email not confirmed');

    const wrong = await backend.auth('POST', 'verify', { type: 'email', email: address, token: '000000x' });
    assert.equal(wrong.status, 403);
    assert.equal(wrong.body.msg, 'Token has expired or is invalid');
    const ok = await backend.auth('POST', 'verify', { type: 'email', email: address, token: await lastCode(address) });
    assert.equal(ok.status, 200, JSON.stringify(ok.body));
    assert.equal(typeof ok.body.refresh_token, 'string');
    const reused = await backend.auth('POST', 'verify', { type: 'email', email: address, token: await lastCode(address) });
    assert.equal(reused.status, 403, 'a code serves once');
  } finally {
    await backend.settings({ autoconfirm: true });
  }
});

test('e-mailed code sign-in creates the account when asked, and the password is set afterwards', async () => {
  const address = email('carla');
  const otp = await backend.auth('POST', 'otp', { email: address, create_user: true });
  assert.equal(otp.status, 200);
  const session = await backend.auth('POST', 'verify', { type: 'email', email: address, token: await lastCode(address) });
  assert.equal(session.status, 200);
  const token = session.body.access_token;

  const set = await backend.auth('PUT', 'user', { password: 'nueva-clave-1' }, token);
  assert.equal(set.status, 200, JSON.stringify(set.body));
  const same = await backend.auth('PUT', 'user', { password: 'nueva-clave-1' }, token);
  assert.equal(same.status, 422);
  const signIn = await backend.auth('POST', 'token?grant_type=password', { email: address, password: 'nueva-clave-1' });
  assert.equal(signIn.status, 200);

  const others = await backend.auth('POST', 'logout?scope=others', undefined, signIn.body.access_token);
  assert.equal(others.status, 204);
  const oldRefresh = await backend.auth('POST', 'token?grant_type=refresh_token', { refresh_token: session.body.refresh_token });
  assert.equal(oldRefresh.status, 400, 'the other session ended');
  const kept = await backend.auth('POST', 'token?grant_type=refresh_token', { refresh_token: signIn.body.refresh_token });
  assert.equal(kept.status, 200);

  const unknown = await backend.auth('POST', 'otp', { email: email('nadie'), create_user: false });
  assert.equal(unknown.status, 422);
});

test('refresh rotates the token; using a rotated one again ends the session', async () => {
  const address = email('dora');
  const s = await backend.auth('POST', 'signup', { email: address, password: 'secreto-3' });
  const r1 = await backend.auth('POST', 'token?grant_type=refresh_token', { refresh_token: s.body.refresh_token });
  assert.equal(r1.status, 200);
  assert.notEqual(r1.body.refresh_token, s.body.refresh_token);
  assert.equal(r1.body.user.id, s.body.user.id);

  const reuse = await backend.auth('POST', 'token?grant_type=refresh_token', { refresh_token: s.body.refresh_token });
  assert.equal(reuse.status, 400);
  assert.equal(reuse.body.msg, 'Invalid Refresh Token: Already Used');
  const revoked = await backend.auth('POST', 'token?grant_type=refresh_token', { refresh_token: r1.body.refresh_token });
  assert.equal(revoked.status, 400, 'the whole session was revoked');
});

test('sign-out ends the session: its refresh token no longer works', async () => {
  const s = await backend.auth('POST', 'signup', { email: email('eli'), password: 'secreto-4' });
  const out = await backend.auth('POST', 'logout?scope=local', undefined, s.body.access_token);
  assert.equal(out.status, 204);
  assert.equal(out.body, null);
  const after = await backend.auth('POST', 'token?grant_type=refresh_token', { refresh_token: s.body.refresh_token });
  assert.equal(after.status, 400);
  assert.match(after.body.msg, /Refresh Token Not Found/);
  const user = await backend.auth('PUT', 'user', { password: 'otra-clave-9' }, s.body.access_token);
  assert.equal(user.status, 403);
});

test('OAuth with PKCE: authorize redirects with a code that one verifier exchanges once', async () => {
  const verifier = crypto.randomBytes(32).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  const redirect = 'http://127.0.0.1:41217/auth/callback';
  const authorizeUrl = (provider) => `/auth/v1/authorize?provider=${provider}&redirect_to=${encodeURIComponent(redirect)}`
    + `&code_challenge=${challenge}&code_challenge_method=s256`;

  const disabled = await backend.http('GET', authorizeUrl('github'));
  assert.equal(disabled.status, 400);
  assert.match(disabled.body.msg, /provider is not enabled/i);

  await backend.settings({ external: { github: true } });
  const who = email('gh');
  await backend.http('POST', '/__test/oauth', { body: { provider: 'github', email: who, name: 'Gabi' } });
  const res = await backend.http('GET', authorizeUrl('github'));
  assert.equal(res.status, 302);
  const location = new URL(res.headers.get('location'));
  assert.equal(`${location.origin}${location.pathname}`, redirect);
  const code = location.searchParams.get('code');

  const wrong = await backend.auth('POST', 'token?grant_type=pkce', { auth_code: code, code_verifier: 'x'.repeat(43) });
  assert.equal(wrong.status, 400);
  const res2 = await backend.http('GET', authorizeUrl('github'));
  const code2 = new URL(res2.headers.get('location')).searchParams.get('code');
  const ok = await backend.auth('POST', 'token?grant_type=pkce', { auth_code: code2, code_verifier: verifier });
  assert.equal(ok.status, 200, JSON.stringify(ok.body));
  assert.equal(ok.body.user.email, who);
  assert.equal(ok.body.user.user_metadata.full_name, 'Gabi');
  const twice = await backend.auth('POST', 'token?grant_type=pkce', { auth_code: code2, code_verifier: verifier });
  assert.equal(twice.status, 404);

  await backend.http('POST', '/__test/oauth', { body: { provider: 'github', error: 'access_denied', error_description: 'User denied' } });
  const denied = await backend.http('GET', authorizeUrl('github'));
  const back = new URL(denied.headers.get('location'));
  assert.equal(back.searchParams.get('error_description'), 'User denied');
  assert.equal(back.searchParams.get('code'), null);
});

test('the rate limit of e-mailed codes answers the service\'s "for security purposes" text', async () => {
  await backend.settings({ otp_interval: 60 });
  try {
    const address = email('fede');
    assert.equal((await backend.auth('POST', 'otp', { email: address, create_user: true })).status, 200);
    const second = await backend.auth('POST', 'otp', { email: address, create_user: true });
    assert.equal(second.status, 429);
    assert.match(second.body.msg, /^For security purposes/);
  } finally {
    await backend.settings({ otp_interval: 0 });
  }
});

test('a session token opens the REST layer as the user; an expired one is refused', async () => {
  await backend.settings({ jwt_exp: 2 });
  try {
    const s = await backend.auth('POST', 'signup', { email: email('gus'), password: 'secreto-5' });
    const fresh = await backend.rest(s.body.access_token, 'GET', 'savrun_projects', 'select=id');
    assert.equal(fresh.status, 200);
    await new Promise((r) => setTimeout(r, 2100));
    const stale = await backend.rest(s.body.access_token, 'GET', 'savrun_projects', 'select=id');
    assert.equal(stale.status, 401);
    assert.equal(stale.body.code, 'PGRST303');
    assert.equal(stale.body.message, 'JWT expired');
  } finally {
    await backend.settings({ jwt_exp: 3600 });
  }
});
