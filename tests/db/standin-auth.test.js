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

test('a second e-mailed code within the hosted minimum interval is refused as the service refuses it', async () => {
  // No setting: the stand-in keeps the hosted service's 60 seconds.
  const address = email('fede');
  assert.equal((await backend.auth('POST', 'otp', { email: address, create_user: true })).status, 200);
  const second = await backend.auth('POST', 'otp', { email: address, create_user: true });
  assert.equal(second.status, 429);
  assert.equal(second.body.error_code, 'over_email_send_rate_limit');
  assert.match(second.body.msg, /^For security purposes, you can only request this after (60|59) seconds\.$/);
  assert.equal((await backend.mailbox(address)).length, 1, 'the refused code is not mailed');
  // Another address has a timer of its own.
  assert.equal((await backend.auth('POST', 'otp', { email: email('fede2'), create_user: true })).status, 200);

  await backend.settings({ otp_interval: 0 });
  try {
    assert.equal((await backend.auth('POST', 'otp', { email: address, create_user: true })).status, 200);
  } finally {
    await backend.settings({ otp_interval: 60 });
  }
});

test('signing up an address that has an account, with confirmation required, answers a disguised user', async () => {
  const address = email('hugo');
  const real = await backend.auth('POST', 'signup', { email: address, password: 'secreto-6' });
  assert.equal(real.status, 200);
  await backend.settings({ autoconfirm: false });
  try {
    const again = await backend.auth('POST', 'signup', { email: address, password: 'otra-clave-6', data: { name: 'X' } });
    assert.equal(again.status, 200, JSON.stringify(again.body));
    assert.equal(again.body.access_token, undefined, 'no session');
    assert.equal(again.body.email, address.toLowerCase());
    assert.notEqual(again.body.id, real.body.user.id, 'the real account is not told');
    assert.deepEqual(again.body.identities, []);
    assert.equal((await backend.mailbox(address)).length, 0, 'nothing is mailed');
    const signIn = await backend.auth('POST', 'token?grant_type=password', { email: address, password: 'secreto-6' });
    assert.equal(signIn.status, 200, 'the account and its password are untouched');
  } finally {
    await backend.settings({ autoconfirm: true });
  }
});

test('an e-mail change takes effect only once it is confirmed', async () => {
  const old = email('ines');
  const wanted = email('ines-nueva').toLowerCase();
  const s = await backend.auth('POST', 'signup', { email: old, password: 'secreto-7' });
  const asked = await backend.auth('PUT', 'user', { email: wanted }, s.body.access_token);
  assert.equal(asked.status, 200, JSON.stringify(asked.body));
  assert.equal(asked.body.email, old.toLowerCase(), 'the address is unchanged until confirmed');
  assert.equal(asked.body.new_email, wanted);
  assert.equal((await backend.auth('POST', 'token?grant_type=password', { email: wanted, password: 'secreto-7' })).status, 400);
  assert.equal((await backend.auth('POST', 'token?grant_type=password', { email: old, password: 'secreto-7' })).status, 200);

  // Both addresses confirm, as the hosted service asks by default.
  const toNew = await backend.mailbox(wanted);
  const toOld = (await backend.mailbox(old)).filter((m) => m.kind === 'email_change');
  assert.equal(toNew.length, 1);
  assert.equal(toNew[0].kind, 'email_change');
  assert.equal(toOld.length, 1);
  const wrong = await backend.auth('POST', 'verify', { type: 'email_change', email: wanted, token: '000000x' });
  assert.equal(wrong.status, 403);
  const first = await backend.auth('POST', 'verify', { type: 'email_change', email: wanted, token: toNew[0].code });
  assert.equal(first.status, 200);
  assert.match(first.body.msg, /proceed to confirm link sent to the other email/);
  assert.equal((await backend.auth('POST', 'token?grant_type=password', { email: wanted, password: 'secreto-7' })).status, 400);
  const last = await backend.auth('POST', 'verify', { type: 'email_change', email: old, token: toOld[0].code });
  assert.equal(last.status, 200, JSON.stringify(last.body));
  assert.equal(last.body.user.email, wanted);
  assert.equal(last.body.user.new_email, undefined);
  assert.equal((await backend.auth('POST', 'token?grant_type=password', { email: wanted, password: 'secreto-7' })).status, 200);
  assert.equal((await backend.auth('POST', 'token?grant_type=password', { email: old, password: 'secreto-7' })).status, 400);

  // With the single confirmation, the new address alone is enough; an
  // address of another account is refused at once.
  await backend.settings({ secure_email_change: false });
  try {
    const other = email('juan');
    await backend.auth('POST', 'signup', { email: other, password: 'secreto-8' });
    const s2 = await backend.auth('POST', 'token?grant_type=password', { email: wanted, password: 'secreto-7' });
    const refused = await backend.auth('PUT', 'user', { email: other }, s2.body.access_token);
    assert.equal(refused.status, 422);
    assert.equal(refused.body.error_code, 'email_exists');
    const third = email('ines-otra').toLowerCase();
    const single = await backend.auth('PUT', 'user', { email: third }, s2.body.access_token);
    assert.equal(single.status, 200);
    const [mail] = await backend.mailbox(third);
    const done = await backend.auth('POST', 'verify', { type: 'email_change', email: third, token: mail.code });
    assert.equal(done.status, 200);
    assert.equal(done.body.user.email, third);
  } finally {
    await backend.settings({ secure_email_change: true });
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
